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
add_test(NAME web_unit COMMAND ${QM_NPM} test WORKING_DIRECTORY ${QM_WEB_DIR})
set_tests_properties(web_unit PROPERTIES TIMEOUT 1200 PROCESSORS 4)

set(QM_E2E_ENVIRONMENT "QUILLMERE_E2E_OUT=${CMAKE_BINARY_DIR}/web-e2e")
add_test(NAME web_e2e_page COMMAND ${QM_NODE} test/e2e/preparePage.mjs WORKING_DIRECTORY ${QM_WEB_DIR})
set_tests_properties(web_e2e_page PROPERTIES TIMEOUT 300 FIXTURES_SETUP web_e2e_page
  ENVIRONMENT "${QM_E2E_ENVIRONMENT}")

# Every *.e2e.ts file, found again whenever one is added or removed: the
# entry web_e2e.<name> for <name>.e2e.ts (folders below test/e2e join the
# name with dots). Each runs its own Chromium and mock on a free port, and
# puts its screenshots in a folder of its own; the page is the fixture's.
file(GLOB_RECURSE QM_E2E_FILES RELATIVE ${QM_WEB_DIR}/test/e2e CONFIGURE_DEPENDS
  ${QM_WEB_DIR}/test/e2e/*.e2e.ts)
foreach(file IN LISTS QM_E2E_FILES)
  string(REGEX REPLACE "\\.e2e\\.ts$" "" name "${file}")
  string(REPLACE "/" "." name "${name}")
  add_test(NAME web_e2e.${name}
    COMMAND ${QM_NPM} run test:e2e -- test/e2e/${file}
    WORKING_DIRECTORY ${QM_WEB_DIR})
  # Chromium's processes and the test's own: two processors' worth.
  set_tests_properties(web_e2e.${name} PROPERTIES TIMEOUT 900 PROCESSORS 2
    FIXTURES_REQUIRED web_e2e_page
    ENVIRONMENT "${QM_E2E_ENVIRONMENT};QUILLMERE_E2E_PAGE_BUILT=1")
endforeach()
