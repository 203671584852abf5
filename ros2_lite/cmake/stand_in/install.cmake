# Installs ros2_lite under colcon, where ROS 2 is absent: its headers and library, the
# ros2lite tool on PATH (bin/, beside where ROS 2 has ros2), and the stand-in packages.
set(interface_packages builtin_interfaces std_msgs geometry_msgs nav_msgs std_srvs rmw_dds_common rcl_interfaces)

# colcon configures a build folder again only when a CMake file changed, so a build after
# a ROS 2 setup file was sourced may reach this install step configured without ROS 2.
# It then installs nothing, removes what an earlier build installed, and touches the cache,
# so that the next build configures again and sees ROS 2.
install(CODE "
if(NOT \"\$ENV{ROS_DISTRO}\" STREQUAL \"\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/cmake/ros2_present.cmake\")
  ros2_lite_remove_stand_ins(\"\${CMAKE_INSTALL_PREFIX}\" removed)
  file(TOUCH \"${CMAKE_BINARY_DIR}/CMakeCache.txt\")
  message(STATUS \"ros2_lite: not installed, ROS_DISTRO is \$ENV{ROS_DISTRO} since this folder was configured \"
    \"(removed: \${removed}); the next build configures it again\")
  return()
endif()")
set(stand_in ${CMAKE_CURRENT_LIST_DIR})
set(configs ${CMAKE_CURRENT_BINARY_DIR}/stand_in)

install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION include)
install(TARGETS ros2lite RUNTIME DESTINATION bin)

set(targets ros2_lite)
foreach(package ${interface_packages})
  list(APPEND targets ${package}_interfaces)
  # Headers where ROS 2 has them: include/<package>/<package>/msg/....
  install(DIRECTORY ${ROS2_LITE_GEN_DIR}/cpp/${package} ${ROS2_LITE_GEN_DIR}/ts/${package}
    ${ROS2_LITE_GEN_DIR}/c/${package} ${ROS2_LITE_GEN_DIR}/tsc/${package} DESTINATION include/${package})
  # The .msg/.srv files and the .idl files made of them, in share/<package>/msg/ and srv/.
  get_property(files GLOBAL PROPERTY ROS2_LITE_FILES_${package})
  get_property(dependencies GLOBAL PROPERTY ROS2_LITE_DEPENDENCIES_${package})
  set(idl_files "")
  foreach(file ${files})
    get_filename_component(ns ${file} DIRECTORY)
    string(REGEX REPLACE "\\.(msg|srv)$" ".idl" idl ${file})
    list(APPEND idl_files ${idl})
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/interfaces/${package}/${file} ${ROS2_LITE_GEN_DIR}/idl/${package}/${idl}
      DESTINATION share/${package}/${ns})
  endforeach()
  set(interface_files ${files})
  configure_file(${stand_in}/interfacesConfig.cmake.in ${configs}/${package}Config.cmake @ONLY)
  install(FILES ${configs}/${package}Config.cmake DESTINATION share/${package}/cmake)
endforeach()

install(TARGETS ${targets} EXPORT ros2_lite_targets ARCHIVE DESTINATION lib)
install(EXPORT ros2_lite_targets NAMESPACE ros2_lite:: DESTINATION share/ros2_lite/cmake)
configure_file(${stand_in}/common.cmake.in ${configs}/ros2_lite_stand_in.cmake COPYONLY)
install(FILES ${configs}/ros2_lite_stand_in.cmake DESTINATION share/ros2_lite/cmake)
foreach(package rclcpp rosidl_default_generators rosidl_default_runtime)
  configure_file(${stand_in}/${package}Config.cmake.in ${configs}/${package}Config.cmake @ONLY)
  install(FILES ${configs}/${package}Config.cmake DESTINATION share/${package}/cmake)
endforeach()
