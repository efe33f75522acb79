# Benchmark of the zip archive manager: per-request cost (exists, open, read)
# on a small and a large archive. Built, not run by ctest:
#   build/tests/bench_content_archive
add_executable(bench_content_archive ${CMAKE_CURRENT_SOURCE_DIR}/content/bench_archive.cpp)
target_link_libraries(bench_content_archive PRIVATE testsupport)
