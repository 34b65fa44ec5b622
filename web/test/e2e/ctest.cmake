# The front end's tests under CTest: the Vitest suite, and the browser suite
# (headless Chromium against the mock back end; no display needed). The
# browser suite builds its test page into this build tree, not web/dist.
find_program(QM_NPM npm REQUIRED)
add_test(NAME web_unit COMMAND ${QM_NPM} test WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/web)
# The focus walks are tests of their own (below), so that CTest runs them
# beside the rest of the suite rather than after it.
add_test(NAME web_e2e COMMAND ${QM_NPM} run test:e2e -- --exclude "test/e2e/focusWalk.*"
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/web)
set_tests_properties(web_unit PROPERTIES TIMEOUT 600)
set_tests_properties(web_e2e PROPERTIES TIMEOUT 900
  ENVIRONMENT "QUILLMERE_E2E_OUT=${CMAKE_BINARY_DIR}/web-e2e")
# One per window size; each builds its test page in a folder of its own, as
# they may run at the same time.
foreach(size 1280x800 760x800-ar 640x400-200)
  add_test(NAME web_e2e_focus_walk_${size}
    COMMAND ${QM_NPM} run test:e2e -- test/e2e/focusWalk.${size}.e2e.ts
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/web)
  set_tests_properties(web_e2e_focus_walk_${size} PROPERTIES TIMEOUT 600
    ENVIRONMENT "QUILLMERE_E2E_OUT=${CMAKE_BINARY_DIR}/web-e2e-walk-${size}")
endforeach()
