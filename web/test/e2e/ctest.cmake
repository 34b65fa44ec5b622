# The front end's tests under CTest: the Vitest suite, and the browser suite
# (headless Chromium against the mock back end; no display needed), one entry
# per test file so that `ctest -j` spreads them. The browser suite's test page
# is built once per run into this build tree (not web/dist) by the
# web_e2e_page entry, which every file's entry waits for and then serves.
find_program(QM_NPM npm REQUIRED)
find_program(QM_NODE node REQUIRED)
set(QM_WEB_DIR ${PROJECT_SOURCE_DIR}/web)

# Vitest's four workers (maxWorkers in web/vitest.config.ts): CTest counts
# them as the processors the entry takes, so a parallel run leaves them room
# to start. Each test file loads jsdom afresh, which a loaded machine makes
# slow: the limit is several times what a quiet one takes.
# Limits are written as for a plain build and stretch by the build's time
# scale (QM_TEST_TIME_SCALE, tests/CMakeLists.txt), which the tests' own
# deadlines take from QUILLMERE_BUILD_TIME_SCALE (web/test/timeScale.ts).
function(qm_web_limit out seconds)
  math(EXPR scaled "${seconds} * ${QM_TEST_TIME_SCALE}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()
set(QM_WEB_SCALE_ENVIRONMENT "QUILLMERE_BUILD_TIME_SCALE=${QM_TEST_TIME_SCALE}")

add_test(NAME web_unit COMMAND ${QM_NPM} test WORKING_DIRECTORY ${QM_WEB_DIR})
qm_web_limit(limit 1200)
set_tests_properties(web_unit PROPERTIES TIMEOUT ${limit} PROCESSORS 4
  ENVIRONMENT "${QM_WEB_SCALE_ENVIRONMENT}")

set(QM_E2E_ENVIRONMENT "QUILLMERE_E2E_OUT=${CMAKE_BINARY_DIR}/web-e2e;${QM_WEB_SCALE_ENVIRONMENT}")
add_test(NAME web_e2e_page COMMAND ${QM_NODE} test/e2e/preparePage.mjs WORKING_DIRECTORY ${QM_WEB_DIR})
qm_web_limit(limit 300)
set_tests_properties(web_e2e_page PROPERTIES TIMEOUT ${limit} FIXTURES_SETUP web_e2e_page
  ENVIRONMENT "${QM_E2E_ENVIRONMENT}")

# What a browser entry takes: Chromium's processes and the test's own use
# about half a processor on average (a row mostly waits for the page to come
# to rest), so one processor's worth lets a parallel run keep every
# processor busy.
set(QM_E2E_PROCESSORS 1)

# Every *.e2e.ts file, found again whenever one is added or removed: the
# entry web_e2e.<name> for <name>.e2e.ts (folders below test/e2e join the
# name with dots). Each runs its own Chromium and mock on a free port, and
# puts its screenshots in a folder of its own; the page is the fixture's.
file(GLOB_RECURSE QM_E2E_FILES RELATIVE ${QM_WEB_DIR}/test/e2e CONFIGURE_DEPENDS
  ${QM_WEB_DIR}/test/e2e/*.e2e.ts)
# The focus walks are entered below, a seed each.
list(FILTER QM_E2E_FILES EXCLUDE REGEX "^focusWalk\\.")
# Files whose rows are spread over several entries run side by side
# (test/e2e/part.ts), so that none runs much longer than the rest: the
# entry web_e2e.<name>.<k>of<n> runs every n-th row from the k-th. Entries:
# name, parts.
set(QM_E2E_SPLIT
  focusOwner 2)
foreach(file IN LISTS QM_E2E_FILES)
  string(REGEX REPLACE "\\.e2e\\.ts$" "" name "${file}")
  string(REPLACE "/" "." name "${name}")
  set(parts 1)
  list(FIND QM_E2E_SPLIT ${name} at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET QM_E2E_SPLIT ${at} parts)
  endif()
  foreach(part RANGE 1 ${parts})
    set(entry web_e2e.${name})
    set(part_environment "")
    if(parts GREATER 1)
      set(entry ${entry}.${part}of${parts})
      set(part_environment ";QUILLMERE_E2E_PART=${part}/${parts}")
    endif()
    add_test(NAME ${entry}
      COMMAND ${QM_NPM} run test:e2e -- test/e2e/${file}
      WORKING_DIRECTORY ${QM_WEB_DIR})
    qm_web_limit(limit 900)
    set_tests_properties(${entry} PROPERTIES TIMEOUT ${limit} PROCESSORS ${QM_E2E_PROCESSORS}
      FIXTURES_REQUIRED web_e2e_page
      ENVIRONMENT "${QM_E2E_ENVIRONMENT};QUILLMERE_E2E_PAGE_BUILT=1${part_environment}")
  endforeach()
endforeach()

# The focus walks: each size's file at three seeds, the smallest window at
# four, each seed an entry of its own (web_e2e.focusWalk.<size>.<seed>) so
# that they run side by side. The first seed of each size is the file's own
# (what it walks with no seed given); 0x00c0ffee walks 600 steps in the
# smallest window, and 0x0badf00d goes into an unreadable folder there and
# rescans it, its panel's one control disabled meanwhile. The walk's own
# limit is 3 s a step and at least 15 minutes (walkLimitMs in focusWalk.ts);
# the entry's is two minutes more, for the report of a walk that ran out of
# time and Chromium's close. Entries: size, seed, steps.
set(QM_FOCUS_WALKS
  1280x800 0x85d19215 300
  1280x800 0x00c0ffee 300
  1280x800 0x1a2b3c4d 300
  760x800-ar 0x183064b5 300
  760x800-ar 0x00c0ffee 300
  760x800-ar 0x1a2b3c4d 300
  640x400-200 0x68b4d12c 300
  640x400-200 0x00c0ffee 600
  640x400-200 0x1a2b3c4d 300
  640x400-200 0x0badf00d 300)
while(QM_FOCUS_WALKS)
  list(POP_FRONT QM_FOCUS_WALKS size seed steps)
  add_test(NAME web_e2e.focusWalk.${size}.${seed}
    COMMAND ${QM_NPM} run test:e2e -- test/e2e/focusWalk.${size}.e2e.ts
    WORKING_DIRECTORY ${QM_WEB_DIR})
  math(EXPR limit "${steps} * 3")
  if(limit LESS 900)
    set(limit 900)
  endif()
  math(EXPR limit "${limit} + 120")
  qm_web_limit(limit ${limit})
  set_tests_properties(web_e2e.focusWalk.${size}.${seed} PROPERTIES TIMEOUT ${limit} PROCESSORS ${QM_E2E_PROCESSORS}
    FIXTURES_REQUIRED web_e2e_page
    ENVIRONMENT "${QM_E2E_ENVIRONMENT};QUILLMERE_E2E_PAGE_BUILT=1;QUILLMERE_WALK_SEED=${seed};QUILLMERE_WALK_STEPS=${steps}")
endwhile()
