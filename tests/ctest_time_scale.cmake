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

# QUILLMERE_TEST_TIME_SCALE's text in thousandths, as every reader takes it
# (the tests' own deadlines too, each against
# support/time_scale_cases.json): a positive decimal below a million with at
# most three decimals, blanks around it allowed. Anything else is 1000 and
# `warns`; unset or blank, 1000.
function(qm_time_scale_permille text out_permille out_warns)
  set(permille 1000)
  set(warns FALSE)
  if(NOT text MATCHES "^[ \t]*$")
    set(warns TRUE)
    if(text MATCHES "^[ \t]*(([0-9]+)(\\.([0-9]?[0-9]?[0-9]?))?|\\.([0-9][0-9]?[0-9]?))[ \t]*$")
      set(thousandths "${CMAKE_MATCH_4}${CMAKE_MATCH_5}000")
      string(SUBSTRING "${thousandths}" 0 3 thousandths)
      string(REGEX REPLACE "^0+" "" whole "${CMAKE_MATCH_2}")
      string(LENGTH "${whole}" length)
      math(EXPR value "0${whole} * 1000 + ${thousandths}")
      if(length LESS_EQUAL 6 AND value GREATER 0)
        set(permille ${value})
        set(warns FALSE)
      endif()
    endif()
  endif()
  set(${out_permille} ${permille} PARENT_SCOPE)
  set(${out_warns} ${warns} PARENT_SCOPE)
endfunction()

qm_time_scale_permille("$ENV{QUILLMERE_TEST_TIME_SCALE}" QM_SCALE_PERMILLE QM_SCALE_WARNS)
if(QM_SCALE_WARNS)
  message(WARNING "QUILLMERE_TEST_TIME_SCALE=\"$ENV{QUILLMERE_TEST_TIME_SCALE}\" is not a positive "
    "decimal below a million with at most three decimals: the factor stays 1")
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
