# The test kit (child processes, bus peers, simulated drives in their own process, the ROS
# tool, process statistics) and one way to declare a test program, for every package's tests.
#
# The kit runs the library against the user-space bus hub of drive_sim, which depends on
# axlebus; and it is built into each package's tests with the folders where that package's
# programs are. So the test_kit package builds nothing itself: under colcon it installs this
# file with the kit's sources (as libgtest-dev ships GoogleTest's), and find_package(test_kit)
# gives a package's tests the functions below. The one-tree build includes this file before
# any package and builds the kit once, in the test_kit folder.
#
#   axlebus_test_kit([PACKAGES pkg ...])
#       defines the library test_kit. Under colcon PACKAGES names the packages whose installed
#       programs the tests start (they are also test dependencies in package.xml).
#   axlebus_add_gtest(target SOURCES ... [LIBRARIES ...] [PROGRAMS ...] [DEFINITIONS ...]
#                     [ENV NAME=value ...] [CASE_TIMEOUT s] [TIMEOUT s] [DISCOVERY_TIMEOUT s]
#                     [RUN_SERIAL])
#       a GoogleTest program. One tree: one CTest test per case (gtest_discover_tests) with
#       CASE_TIMEOUT each. colcon: ament_add_gtest, one test for the program with TIMEOUT.
#       PROGRAMS are the programs it starts; those of this package are built before it and
#       are found in their build folders.
include_guard(GLOBAL)

get_filename_component(AXLEBUS_TEST_KIT_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

if(NOT AXLEBUS_SUPERBUILD)
  find_package(ament_cmake_gtest REQUIRED)
endif()

function(axlebus_test_kit)
  if(TARGET test_kit OR (AXLEBUS_SUPERBUILD AND NOT PROJECT_NAME STREQUAL "test_kit"))
    return()  # made once per package; in the one tree once, by the test_kit folder
  endif()
  cmake_parse_arguments(ARG "" "" "PACKAGES" ${ARGN})
  set(kit ${AXLEBUS_TEST_KIT_DIR})
  add_library(test_kit STATIC ${kit}/src/child_process.cpp ${kit}/src/bus_peer.cpp ${kit}/src/sim_process.cpp
    ${kit}/src/ros_tool.cpp ${kit}/src/proc_stats.cpp ${kit}/src/refused_start.cpp ${kit}/src/kernel_can.cpp
    ${kit}/src/two_hosts.cpp ${kit}/src/reference_loop.cpp
    ${kit}/src/bus_load.cpp)
  target_include_directories(test_kit PUBLIC ${kit}/include)
  target_compile_options(test_kit PRIVATE ${AXLEBUS_WARNINGS})
  if(AXLEBUS_SUPERBUILD)
    target_compile_definitions(test_kit PRIVATE
      AXLEBUS_DEFAULT_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    target_link_libraries(test_kit PUBLIC axlebus drive_sim_hub GTest::gtest)
    return()
  endif()

  ament_find_gtest()
  if(TARGET axlebus)
    set(axlebus axlebus)
  else()
    find_package(axlebus REQUIRED)
    set(axlebus axlebus::axlebus)
  endif()
  if(TARGET drive_sim_hub)
    set(hub drive_sim_hub)
  else()
    find_package(drive_sim REQUIRED)
    set(hub drive_sim::drive_sim_hub)
  endif()
  target_link_libraries(test_kit PUBLIC ${axlebus} ${hub} ${GTEST_LIBRARIES})
  target_include_directories(test_kit SYSTEM PUBLIC ${GTEST_INCLUDE_DIRS})

  # Where the tests look for programs, in order: this package's build folders (added by
  # axlebus_add_gtest), then each named package's install prefix, as "ros2 run" finds
  # lib/<package>/<program>, and its bin/ (the ros2lite tool).
  foreach(package ${ARG_PACKAGES})
    find_package(${package} QUIET)
    if(NOT ${package}_FOUND)
      # ros2_lite where ROS 2 is sourced: its ros2lite tool is not there.
      message(STATUS "${PROJECT_NAME} tests: no package ${package}, so tests that start its programs will fail")
      continue()
    endif()
    get_filename_component(prefix "${${package}_DIR}/../../.." ABSOLUTE)
    set_property(TARGET test_kit APPEND PROPERTY AXLEBUS_PACKAGE_BIN_DIRS
      ${prefix}/lib/${package} ${prefix}/bin)
  endforeach()
  set(own $<TARGET_PROPERTY:test_kit,AXLEBUS_BIN_DIRS>)
  set(others $<TARGET_PROPERTY:test_kit,AXLEBUS_PACKAGE_BIN_DIRS>)
  target_compile_definitions(test_kit PRIVATE
    AXLEBUS_DEFAULT_BIN_DIR="$<JOIN:$<REMOVE_DUPLICATES:${own};${others}>,:>")
endfunction()

function(axlebus_add_gtest target)
  cmake_parse_arguments(ARG "RUN_SERIAL" "CASE_TIMEOUT;TIMEOUT;DISCOVERY_TIMEOUT"
    "SOURCES;LIBRARIES;PROGRAMS;DEFINITIONS;ENV" ${ARGN})
  if(AXLEBUS_SUPERBUILD)
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
  else()
    ament_add_gtest(${target} ${ARG_SOURCES} TIMEOUT ${ARG_TIMEOUT} ENV ${ARG_ENV})
    # ament_add_gtest links with the plain signature, so this does too.
    target_link_libraries(${target} ${ARG_LIBRARIES})
  endif()
  target_compile_options(${target} PRIVATE ${AXLEBUS_WARNINGS})
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  # The kit's header-only parts (case names) also serve tests that link none of it.
  target_include_directories(${target} PRIVATE ${AXLEBUS_TEST_KIT_DIR}/include)

  set(local_programs "")
  foreach(program ${ARG_PROGRAMS})
    if(TARGET ${program})
      list(APPEND local_programs ${program})
    endif()
  endforeach()
  if(local_programs)
    add_dependencies(${target} ${local_programs})
  endif()

  if(AXLEBUS_SUPERBUILD)
    set(properties "")
    if(ARG_CASE_TIMEOUT)
      list(APPEND properties TIMEOUT ${ARG_CASE_TIMEOUT})
    endif()
    if(ARG_RUN_SERIAL)
      list(APPEND properties RUN_SERIAL TRUE)
    endif()
    set(discovery "")
    if(ARG_DISCOVERY_TIMEOUT)
      set(discovery DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT})
    endif()
    include(GoogleTest)
    # The environment stays one argument: its entries are separated by ";".
    # NO_PRETTY_VALUES: a case is named by its readable name alone, not name and printed value.
    gtest_discover_tests(${target} ${discovery} NO_PRETTY_VALUES PROPERTIES ${properties} ENVIRONMENT "${ARG_ENV}")
  else()
    if(ARG_RUN_SERIAL)
      set_tests_properties(${target} PROPERTIES RUN_SERIAL TRUE)
    endif()
    foreach(program ${local_programs} ${target})
      get_target_property(dir ${program} RUNTIME_OUTPUT_DIRECTORY)
      if(NOT dir)
        get_target_property(dir ${program} BINARY_DIR)
      endif()
      if(TARGET test_kit)  # tests that start no program have no kit
        set_property(TARGET test_kit APPEND PROPERTY AXLEBUS_BIN_DIRS ${dir})
      endif()
    endforeach()
  endif()
endfunction()
