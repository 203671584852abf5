# Generates the C++ message and service types of one interface package with Debian's
# rosidl generators (adapter, generator_cpp, typesupport_introspection_cpp), the same
# structs a ROS 2 workspace gets, and builds their introspection type support. With
# ROS2_LITE_C_TYPES on it generates the C types and their introspection as well, as every
# interface package of ROS 2 has them (rosidl_generate_interfaces of a package that
# depends on one of these builds C code against them).
#
#   ros2_lite_interfaces(<package> FILES msg/A.msg srv/B.srv ... [DEPENDENCIES pkg ...]
#                        [BASE_DIR dir])
#
# Defines the library target <package>_interfaces. The files are relative to BASE_DIR (by
# default the current source folder). Generation runs when CMake configures and again
# whenever one of the files changes. The generated .idl files are in
# ${ROS2_LITE_GEN_DIR}/idl/<package>/; the files and dependencies of each package are kept
# in the global properties ROS2_LITE_FILES_<package> and ROS2_LITE_DEPENDENCIES_<package>.

set(ROS2_LITE_GEN_DIR ${CMAKE_BINARY_DIR}/ros2_lite_gen CACHE INTERNAL "")
set(ROS2_LITE_PYTHON /usr/bin/python3 CACHE INTERNAL "")

function(_ros2_lite_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
endfunction()

function(ros2_lite_interfaces package)
  cmake_parse_arguments(ARG "" "BASE_DIR" "FILES;DEPENDENCIES" ${ARGN})
  if(NOT ARG_BASE_DIR)
    set(ARG_BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set_property(GLOBAL PROPERTY ROS2_LITE_FILES_${package} ${ARG_FILES})
  set_property(GLOBAL PROPERTY ROS2_LITE_DEPENDENCIES_${package} ${ARG_DEPENDENCIES})
  set(gen ${ROS2_LITE_GEN_DIR})
  set(work ${gen}/args/${package})
  file(MAKE_DIRECTORY ${work})

  set(tuples "")
  set(idl_tuples "")
  foreach(f ${ARG_FILES})
    set_property(GLOBAL APPEND PROPERTY ROS2_LITE_ALL_INTERFACES "${package}:${f}")
    set_property(GLOBAL APPEND PROPERTY ROS2_LITE_ALL_PACKAGES "${package}")
    list(APPEND tuples "\"${ARG_BASE_DIR}:${f}\"")
    string(REGEX REPLACE "\\.(msg|srv)$" ".idl" idl "${f}")
    list(APPEND idl_tuples "\"${gen}/idl/${package}:${idl}\"")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_BASE_DIR}/${f})
  endforeach()
  list(JOIN tuples ", " tuples)
  list(JOIN idl_tuples ", " idl_tuples)
  file(WRITE ${work}/adapter.json "{\"package_name\": \"${package}\", \"non_idl_tuples\": [${tuples}]}")
  _ros2_lite_run("rosidl_adapter for ${package}"
    ${ROS2_LITE_PYTHON} -m rosidl_adapter --package-name ${package} --arguments-file ${work}/adapter.json
    --output-dir ${gen}/idl/${package} --output-file ${work}/${package}.idls)

  set(deps "")
  foreach(dep ${ARG_DEPENDENCIES})
    file(GLOB_RECURSE dep_idls ${gen}/idl/${dep}/*.idl)
    foreach(d ${dep_idls})
      list(APPEND deps "\"${dep}:${d}\"")
    endforeach()
  endforeach()
  list(JOIN deps ", " deps)

  set(generators rosidl_generator_cpp rosidl_typesupport_introspection_cpp)
  set(out_rosidl_generator_cpp cpp)
  set(out_rosidl_typesupport_introspection_cpp ts)
  if(ROS2_LITE_C_TYPES)
    list(APPEND generators rosidl_generator_c rosidl_typesupport_introspection_c)
    set(out_rosidl_generator_c c)
    set(out_rosidl_typesupport_introspection_c tsc)
  endif()
  foreach(generator ${generators})
    set(out ${gen}/${out_${generator}}/${package})
    file(WRITE ${work}/${generator}.json "{\"package_name\": \"${package}\", \"output_dir\": \"${out}\", \
\"template_dir\": \"/usr/share/${generator}/resource\", \"idl_tuples\": [${idl_tuples}], \
\"ros_interface_dependencies\": [${deps}], \"target_dependencies\": []}")
    _ros2_lite_run("${generator} for ${package}"
      ${ROS2_LITE_PYTHON} /usr/libexec/rosidl/${generator} --generator-arguments-file ${work}/${generator}.json)
  endforeach()

  file(GLOB_RECURSE sources ${gen}/ts/${package}/*.cpp)
  if(ROS2_LITE_C_TYPES)
    # The headers the C generators' CMake code writes beside what they generate.
    set(PROJECT_NAME ${package})
    string(TOUPPER ${package} PROJECT_NAME_UPPER)
    configure_file(/usr/share/rosidl_generator_c/resource/rosidl_generator_c__visibility_control.h.in
      ${gen}/c/${package}/msg/rosidl_generator_c__visibility_control.h @ONLY)
    configure_file(
      /usr/share/rosidl_typesupport_introspection_c/resource/rosidl_typesupport_introspection_c__visibility_control.h.in
      ${gen}/tsc/${package}/msg/rosidl_typesupport_introspection_c__visibility_control.h @ONLY)
    file(GLOB_RECURSE c_sources ${gen}/c/${package}/*.c ${gen}/tsc/${package}/*.c)
    list(APPEND sources ${c_sources})
  endif()
  add_library(${package}_interfaces STATIC ${sources})
  target_compile_options(${package}_interfaces PRIVATE -w)  # generated code, not ours to mend
  # Installed (under colcon), a package's headers are in include/<package>/, as in ROS 2.
  target_include_directories(${package}_interfaces SYSTEM PUBLIC
    $<BUILD_INTERFACE:${gen}/cpp> $<BUILD_INTERFACE:${gen}/ts> $<INSTALL_INTERFACE:include/${package}>
    /usr/include/rosidl_runtime_cpp /usr/include/rosidl_runtime_c /usr/include/rosidl_typesupport_interface
    /usr/include/rosidl_typesupport_introspection_cpp /usr/include/rosidl_typesupport_introspection_c
    /usr/include/rcutils)
  target_link_libraries(${package}_interfaces PUBLIC rosidl_typesupport_introspection_cpp rosidl_runtime_c)
  if(ROS2_LITE_C_TYPES)
    target_include_directories(${package}_interfaces SYSTEM PUBLIC
      $<BUILD_INTERFACE:${gen}/c> $<BUILD_INTERFACE:${gen}/tsc>)
    target_link_libraries(${package}_interfaces PUBLIC rosidl_typesupport_introspection_c)
  endif()
  foreach(dep ${ARG_DEPENDENCIES})
    target_link_libraries(${package}_interfaces PUBLIC ${dep}_interfaces)
  endforeach()
endfunction()

# The table of every interface type generated so far (call after the last package).
function(ros2_lite_registry output)
  get_property(all GLOBAL PROPERTY ROS2_LITE_ALL_INTERFACES)
  _ros2_lite_run("interface registry" ${ROS2_LITE_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/registry.py ${output} ${all})
endfunction()
