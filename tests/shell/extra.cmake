# A small program that the application-object tests start as separate
# processes: it logs from several threads, or ends on an archive failure.
add_executable(shell_helper ${CMAKE_CURRENT_LIST_DIR}/shell_helper.cpp)
target_link_libraries(shell_helper PRIVATE shell_root)
set_target_properties(shell_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/shell)

# --- single-instance guard ---------------------------------------------------
# singleinstance_probe: a small program built on QSingleInstance that
# tst_singleinstance starts as real master and later processes. It is written
# next to the test programs of this folder (tests/shell/ in the build tree).
add_executable(singleinstance_probe ${CMAKE_CURRENT_LIST_DIR}/singleinstance_probe.cpp)
target_link_libraries(singleinstance_probe PRIVATE shell)
set_target_properties(singleinstance_probe PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/shell)
# --- end of single-instance guard ---------------------------------------------

# The web view scene with a real web view in a real window: its answer to the
# web engine's full-screen requests. It needs a display, so it runs under Xvfb.
add_executable(tst_shell_webviewscene ${CMAKE_CURRENT_LIST_DIR}/webview_scene.cpp)
target_link_libraries(tst_shell_webviewscene PRIVATE testsupport)
add_test(NAME shell.webviewscene
         COMMAND sh ${QUORIN_TEST_RUNNER} --xvfb $<TARGET_FILE:tst_shell_webviewscene>)
set_tests_properties(shell.webviewscene PROPERTIES TIMEOUT 600 LABELS shell)

# temporaryrecord_bench: what reading the record of temporary files costs at a
# start, and how large the record stays; run build/tests/shell/temporaryrecord_bench by hand.
add_executable(temporaryrecord_bench ${CMAKE_CURRENT_LIST_DIR}/temporaryrecord_bench.cpp)
target_link_libraries(temporaryrecord_bench PRIVATE shell)
set_target_properties(temporaryrecord_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/shell)
