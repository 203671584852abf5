# Generates the C++ message and service types of one interface package with Debian's
# rosidl generators (adapter, generator_cpp, typesupport_introspection_cpp), the same
# structs a ROS 2 workspace gets, and builds their introspection type support.
#
#   ros2_lite_interfaces(<package> FILES msg/A.msg srv/B.srv ... [DEPENDENCIES pkg ...])
#
# Defines the library target <package>_interfaces. Generation runs when CMake configures
# and again whenever one of the files changes.

set(ROS2_LITE_GEN_DIR ${CMAKE_BINARY_DIR}/ros2_lite_gen CACHE INTERNAL "")
set(ROS2_LITE_PYTHON /usr/bin/python3 CACHE INTERNAL "")

function(_ros2_lite_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
endfunction()

function(ros2_lite_interfaces package)
  cmake_parse_arguments(ARG "" "" "FILES;DEPENDENCIES" ${ARGN})
  set(gen ${ROS2_LITE_GEN_DIR})
  set(work ${gen}/args/${package})
  file(MAKE_DIRECTORY ${work})

  set(tuples "")
  set(idl_tuples "")
  foreach(f ${ARG_FILES})
    set_property(GLOBAL APPEND PROPERTY ROS2_LITE_ALL_INTERFACES "${package}:${f}")
    set_property(GLOBAL APPEND PROPERTY ROS2_LITE_ALL_PACKAGES "${package}")
    list(APPEND tuples "\"${CMAKE_CURRENT_SOURCE_DIR}:${f}\"")
    string(REGEX REPLACE "\\.(msg|srv)$" ".idl" idl "${f}")
    list(APPEND idl_tuples "\"${gen}/idl/${package}:${idl}\"")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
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

  foreach(generator rosidl_generator_cpp rosidl_typesupport_introspection_cpp)
    if(generator STREQUAL rosidl_generator_cpp)
      set(out ${gen}/cpp/${package})
    else()
      set(out ${gen}/ts/${package})
    endif()
    file(WRITE ${work}/${generator}.json "{\"package_name\": \"${package}\", \"output_dir\": \"${out}\", \
\"template_dir\": \"/usr/share/${generator}/resource\", \"idl_tuples\": [${idl_tuples}], \
\"ros_interface_dependencies\": [${deps}], \"target_dependencies\": []}")
    _ros2_lite_run("${generator} for ${package}"
      ${ROS2_LITE_PYTHON} /usr/libexec/rosidl/${generator} --generator-arguments-file ${work}/${generator}.json)
  endforeach()

  file(GLOB_RECURSE sources ${gen}/ts/${package}/*.cpp)
  add_library(${package}_interfaces STATIC ${sources})
  target_compile_options(${package}_interfaces PRIVATE -w)  # generated code, not ours to mend
  target_include_directories(${package}_interfaces SYSTEM PUBLIC
    ${gen}/cpp ${gen}/ts
    /usr/include/rosidl_runtime_cpp /usr/include/rosidl_runtime_c /usr/include/rosidl_typesupport_interface
    /usr/include/rosidl_typesupport_introspection_cpp /usr/include/rosidl_typesupport_introspection_c
    /usr/include/rcutils)
  target_link_libraries(${package}_interfaces PUBLIC rosidl_typesupport_introspection_cpp rosidl_runtime_c)
  foreach(dep ${ARG_DEPENDENCIES})
    target_link_libraries(${package}_interfaces PUBLIC ${dep}_interfaces)
  endforeach()
endfunction()

# The table of every interface type generated so far (call after the last package).
function(ros2_lite_registry output)
  get_property(all GLOBAL PROPERTY ROS2_LITE_ALL_INTERFACES)
  _ros2_lite_run("interface registry" ${ROS2_LITE_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/registry.py ${output} ${all})
endfunction()
