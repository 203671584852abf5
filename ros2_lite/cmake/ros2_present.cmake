# Whether ROS 2 itself is there for the programs, which then must not find ros2_lite's
# stand-in packages.
#
#   ros2_lite_ros2_present(<var>)   sets <var> to why ROS 2 counts as present, or to ""
#
# Present: ROS_DISTRO is set (a ROS 2 setup file was sourced; colcon also leaves ros2_lite
# out of the programs' dependencies then, see their package.xml), or an rclcpp that is not
# this stand-in can be found. The second case also runs the stand-ins already installed by
# an earlier build, stopped early by ROS2_LITE_PROBE.
#
# Stand-in configuration files an earlier build installed into this install prefix are
# removed then: with --merge-install that prefix is every package's, and they would be
# found before the real packages.
set(ROS2_LITE_STAND_INS rclcpp builtin_interfaces std_msgs geometry_msgs nav_msgs std_srvs rmw_dds_common rcl_interfaces
  rosidl_default_generators rosidl_default_runtime)

function(ros2_lite_ros2_present var)
  set(why "")
  if(NOT "$ENV{ROS_DISTRO}" STREQUAL "")
    set(why "ROS_DISTRO is $ENV{ROS_DISTRO}")
  else()
    set(ROS2_LITE_PROBE TRUE)
    find_package(rclcpp CONFIG QUIET)
    if(rclcpp_FOUND AND NOT rclcpp_ROS2_LITE)
      set(why "rclcpp of ROS 2 is in ${rclcpp_DIR}")
    endif()
  endif()
  if(why)
    ros2_lite_remove_stand_ins(${CMAKE_INSTALL_PREFIX} removed)
    if(removed)
      set(why "${why} (removed what an earlier build installed: ${removed})")
    endif()
  endif()
  set(${var} "${why}" PARENT_SCOPE)
endfunction()

# Removes from <prefix> the stand-ins an earlier build installed (only files that say they
# are ros2_lite's), with ros2_lite's own CMake package and tool; <var> names them.
function(ros2_lite_remove_stand_ins prefix var)
  set(removed "")
  foreach(package ${ROS2_LITE_STAND_INS})
    set(config ${prefix}/share/${package}/cmake/${package}Config.cmake)
    if(EXISTS ${config})
      file(STRINGS ${config} ours REGEX "^set\\(${package}_ROS2_LITE TRUE\\)$")
      if(ours)
        file(REMOVE_RECURSE ${prefix}/share/${package})
        list(APPEND removed ${package})
      endif()
    endif()
  endforeach()
  if(removed)
    file(REMOVE_RECURSE ${prefix}/share/ros2_lite/cmake
      ${prefix}/share/ament_index/resource_index/packages/ros2_lite ${prefix}/bin/ros2lite)
  endif()
  list(JOIN removed ", " removed)
  set(${var} "${removed}" PARENT_SCOPE)
endfunction()
