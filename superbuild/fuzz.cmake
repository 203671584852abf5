# The fuzz build: clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer.
# Everything is instrumented for coverage; only the fuzz targets link libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "AXLEBUS_FUZZ needs clang (CXX=clang++), not ${CMAKE_CXX_COMPILER_ID}")
endif()
set(AXLEBUS_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(-fsanitize=fuzzer-no-link ${AXLEBUS_SANITIZERS})
add_link_options(${AXLEBUS_SANITIZERS})
add_custom_target(axlebus_fuzzers)
# Helpers the targets share (an input file in memory for readers that take a path).
set(AXLEBUS_FUZZ_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/fuzz_support)

# axlebus_add_fuzzer(NAME LIBRARIES ...): builds NAME_fuzz.cpp of the calling folder into
# bin/NAME_fuzz. Its seed corpus is corpus/NAME/ beside it, its dictionary NAME.dict if any.
function(axlebus_add_fuzzer name)
  cmake_parse_arguments(FUZZ "" "" "LIBRARIES" ${ARGN})
  add_executable(${name}_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cpp)
  target_link_libraries(${name}_fuzz PRIVATE ${FUZZ_LIBRARIES})
  target_include_directories(${name}_fuzz PRIVATE ${AXLEBUS_FUZZ_SUPPORT})
  target_compile_options(${name}_fuzz PRIVATE ${AXLEBUS_WARNINGS})
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  add_dependencies(axlebus_fuzzers ${name}_fuzz)
endfunction()
