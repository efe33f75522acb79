# --- Decoder benchmark -----------------------------------------------------------
# bench_decode prints the time to decode a 1280x720 frame and the share of
# frames decoded at 30 fps; a plain program, not a test: run
# build/tests/helpers/bench_decode [seconds] by hand.
add_executable(bench_decode ${CMAKE_CURRENT_LIST_DIR}/bench_decode.cpp)
target_link_libraries(bench_decode PRIVATE testsupport)
set_target_properties(bench_decode PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/helpers)
# --- end of Decoder benchmark ------------------------------------------------------
