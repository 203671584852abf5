# What every package of this tree does alike, in the one-tree build (superbuild/) and when
# colcon builds it on its own. The one-tree build includes this file before any package;
# under colcon the axlebus package installs it, and find_package(axlebus) brings it along.
#
#   axlebus_package([DEPENDS package ...])
#       C++17 and the warnings (AXLEBUS_WARNINGS) for the package's code; under colcon also
#       find_package(... REQUIRED) of each package named, ours and ROS 2's alike. The one tree
#       has them all as targets already.
#   axlebus_link(target PUBLIC|PRIVATE name ...)
#       links each name as the build at hand spells it. Our libraries are written as the
#       installed targets (base_kit::base_kit_node); in the one tree, or where the package
#       builds the library itself, the plain target. ROS 2 packages are written by package
#       name (rclcpp, geometry_msgs): in the one tree ros2_lite's rclcpp and the generated
#       <package>_interfaces libraries, under colcon ament_target_dependencies.
#   axlebus_package_end([PROGRAMS target ...] [LIBRARIES target ...] [EXPORT_DEPENDS package ...]
#                       [CONFIG] [LAUNCH] [SYSTEMD] [CONFIG_EXTRAS file ...])
#       the package's test/ (and in the one tree its bench/) folders; under colcon the install
#       rules (programs to lib/<package> as "ros2 run" finds them, libraries with include/ and
#       their export, config/, launch/ and systemd/ to share/<package>) and ament_package().
include_guard(GLOBAL)

macro(axlebus_package)
  cmake_parse_arguments(_axlebus_package "" "" "DEPENDS" ${ARGN})
  if(NOT AXLEBUS_SUPERBUILD)
    set(CMAKE_CXX_STANDARD 17)
    set(CMAKE_CXX_STANDARD_REQUIRED ON)
    # Static libraries of one package are linked into shared ones of another.
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    set(AXLEBUS_WARNINGS -Wall -Wextra)
    add_compile_options(${AXLEBUS_WARNINGS})
    find_package(ament_cmake REQUIRED)
    foreach(_axlebus_dependency ${_axlebus_package_DEPENDS})
      find_package(${_axlebus_dependency} REQUIRED)
    endforeach()
  endif()
endmacro()

function(axlebus_link target scope)
  set(libraries "")
  set(ros_packages "")
  foreach(name ${ARGN})
    string(REGEX REPLACE "^.*::" "" plain "${name}")
    if(TARGET ${plain} AND NOT TARGET ${name})
      list(APPEND libraries ${plain})  # built in this tree or this package
    elseif(TARGET ${name})
      list(APPEND libraries ${name})
    elseif(AXLEBUS_SUPERBUILD AND TARGET ${name}_interfaces)
      list(APPEND libraries ${name}_interfaces)
    elseif(AXLEBUS_SUPERBUILD)
      message(FATAL_ERROR "${target}: nothing in the tree to link for ${name}")
    else()
      list(APPEND ros_packages ${name})
    endif()
  endforeach()
  target_link_libraries(${target} ${scope} ${libraries})
  if(ros_packages)
    ament_target_dependencies(${target} ${scope} ${ros_packages})
  endif()
endfunction()

macro(axlebus_package_end)
  cmake_parse_arguments(_axlebus_end "CONFIG;LAUNCH;SYSTEMD" "" "PROGRAMS;LIBRARIES;EXPORT_DEPENDS;CONFIG_EXTRAS" ${ARGN})
  if(BUILD_TESTING AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test/CMakeLists.txt)
    add_subdirectory(test)
  endif()
  if(AXLEBUS_SUPERBUILD)
    if(BUILD_TESTING AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench/CMakeLists.txt)
      add_subdirectory(bench)
    endif()
  else()
    if(_axlebus_end_PROGRAMS)
      install(TARGETS ${_axlebus_end_PROGRAMS} RUNTIME DESTINATION lib/${PROJECT_NAME})
    endif()
    if(_axlebus_end_LIBRARIES)
      install(DIRECTORY include/ DESTINATION include)
      install(TARGETS ${_axlebus_end_LIBRARIES} EXPORT export_${PROJECT_NAME}
        LIBRARY DESTINATION lib ARCHIVE DESTINATION lib RUNTIME DESTINATION bin)
      ament_export_targets(export_${PROJECT_NAME} HAS_LIBRARY_TARGET)
    endif()
    if(_axlebus_end_EXPORT_DEPENDS)
      ament_export_dependencies(${_axlebus_end_EXPORT_DEPENDS})
    endif()
    if(_axlebus_end_CONFIG)
      install(DIRECTORY config DESTINATION share/${PROJECT_NAME})
    endif()
    # ros2 launch finds launch files in share/<package>/launch.
    if(_axlebus_end_LAUNCH)
      install(DIRECTORY launch DESTINATION share/${PROJECT_NAME})
    endif()
    # Unit files for systemd, to copy to /etc/systemd/system.
    if(_axlebus_end_SYSTEMD)
      install(DIRECTORY systemd DESTINATION share/${PROJECT_NAME})
    endif()
    ament_package(CONFIG_EXTRAS ${_axlebus_end_CONFIG_EXTRAS})
  endif()
endmacro()
