# Benchmark of the zip archive manager: per-request cost (exists, open, read)
# on a small and a large archive. Built, not run by ctest:
#   build/tests/bench_content_archive
add_executable(bench_content_archive ${CMAKE_CURRENT_SOURCE_DIR}/content/bench_archive.cpp)
target_link_libraries(bench_content_archive PRIVATE testsupport)

# The archive served to a real web page through the routing interceptor and the
# qelzip scheme handler. It needs a display, so it runs under Xvfb.
add_executable(tst_content_webcontent ${CMAKE_CURRENT_SOURCE_DIR}/content/web_content.cpp)
target_link_libraries(tst_content_webcontent PRIVATE testsupport)
add_test(NAME content.webcontent
         COMMAND sh ${QUORIN_TEST_RUNNER} --xvfb $<TARGET_FILE:tst_content_webcontent>)
set_tests_properties(content.webcontent PROPERTIES TIMEOUT 600 LABELS content)
