# Prints the tests' time scale in thousandths, read from
# QUILLMERE_TEST_TIME_SCALE as CTest reads it, for the tests' scripts:
#   cmake -P tests/support/time_scale_permille.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../ctest_time_scale.cmake)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${QM_SCALE_PERMILLE})
