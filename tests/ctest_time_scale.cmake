# Read by CTest, not by CMake: each test's TIMEOUT, as the build wrote it,
# stretches by QUILLMERE_TEST_TIME_SCALE in the environment CTest runs in,
# the same factor the tests' own deadlines take (test::scaled,
# web/test/timeScale.ts). The build's own factor (a sanitizer build's) is in
# the written limits already. CTest reads this file before any test is
# added, so every later set_tests_properties, the GoogleTest entries' too,
# goes through the wrapper below.
if(QM_CTEST_TIME_SCALE_READ)
  return()
endif()
set(QM_CTEST_TIME_SCALE_READ TRUE)

# The factor in thousandths: a positive number with up to three decimals,
# else 1, as the tests read it.
set(QM_SCALE_PERMILLE 1000)
if("$ENV{QUILLMERE_TEST_TIME_SCALE}" MATCHES "^ *([0-9]*)(\\.([0-9]*))? *$")
  set(whole "0${CMAKE_MATCH_1}")
  string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 thousandths)
  math(EXPR permille "${whole} * 1000 + 1${thousandths} - 1000")
  if(permille GREATER 0)
    set(QM_SCALE_PERMILLE ${permille})
  endif()
endif()

function(set_tests_properties)
  set(code "_set_tests_properties(")
  set(in_properties FALSE)
  set(is_key TRUE)
  set(scale_value FALSE)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE ${last})
    set(arg "${ARGV${i}}")
    if(scale_value AND arg MATCHES "^[0-9]+$")
      math(EXPR arg "(${arg} * ${QM_SCALE_PERMILLE} + 999) / 1000")
    endif()
    set(scale_value FALSE)
    if(in_properties)
      if(is_key AND arg STREQUAL "TIMEOUT")
        set(scale_value TRUE)
      endif()
      if(is_key)
        set(is_key FALSE)
      else()
        set(is_key TRUE)
      endif()
    elseif(arg STREQUAL "PROPERTIES")
      set(in_properties TRUE)
    endif()
    string(APPEND code " [==[${arg}]==]")
  endforeach()
  string(APPEND code ")")
  cmake_language(EVAL CODE "${code}")
endfunction()
