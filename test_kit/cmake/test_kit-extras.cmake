# find_package(test_kit): the kit's functions, over the sources installed beside this file.
include("${test_kit_DIR}/test_kit.cmake")
