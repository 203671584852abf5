# The user-space bus hub and the simulated drives as static libraries: drive_sim_hub and
# drive_sim_core. drive_sim builds them for its programs. axlebus's tests build them too,
# from this file: they run the library against simulated drives, and since drive_sim
# depends on axlebus, under colcon axlebus cannot depend on drive_sim.
#
# They link the library target axlebus where the including project builds it (the one-tree
# build, the axlebus package), else the installed axlebus::axlebus.
get_filename_component(_drive_sim_dir ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(TARGET axlebus)
  set(_drive_sim_axlebus axlebus)
else()
  set(_drive_sim_axlebus axlebus::axlebus)
endif()
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)

# The user-space bus hub, linked by tests and tools that host a bus in-process.
add_library(drive_sim_hub STATIC ${_drive_sim_dir}/src/can_hub.cpp ${_drive_sim_dir}/src/frame_text.cpp)
target_include_directories(drive_sim_hub PUBLIC
  $<BUILD_INTERFACE:${_drive_sim_dir}/include> $<INSTALL_INTERFACE:include>)
target_link_libraries(drive_sim_hub PUBLIC Threads::Threads ${_drive_sim_axlebus})

# Simulated drives, linked by tests that put drives on an in-process bus.
add_library(drive_sim_core STATIC ${_drive_sim_dir}/src/make.cpp ${_drive_sim_dir}/src/sim_node.cpp
  ${_drive_sim_dir}/src/drive_sim.cpp ${_drive_sim_dir}/src/pdo_decoder.cpp)
target_include_directories(drive_sim_core PUBLIC
  $<BUILD_INTERFACE:${_drive_sim_dir}/include> $<INSTALL_INTERFACE:include>)
target_link_libraries(drive_sim_core PUBLIC drive_sim_hub ${_drive_sim_axlebus} fmt::fmt)
