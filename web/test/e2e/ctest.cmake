# The front end's tests under CTest: the Vitest suite, and the browser suite
# (headless Chromium against the mock back end; no display needed). The
# browser suite builds its test page into this build tree, not web/dist.
find_program(QM_NPM npm REQUIRED)
add_test(NAME web_unit COMMAND ${QM_NPM} test WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/web)
add_test(NAME web_e2e COMMAND ${QM_NPM} run test:e2e WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/web)
set_tests_properties(web_unit PROPERTIES TIMEOUT 600)
set_tests_properties(web_e2e PROPERTIES TIMEOUT 900
  ENVIRONMENT "QUILLMERE_E2E_OUT=${CMAKE_BINARY_DIR}/web-e2e")
