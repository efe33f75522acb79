# --- Decoder benchmark -----------------------------------------------------------
# bench_decode prints the time to decode a 1280x720 frame and the share of
# frames decoded at 30 fps; a plain program, not a test: run
# build/tests/helpers/bench_decode [seconds] by hand.
add_executable(bench_decode ${CMAKE_CURRENT_LIST_DIR}/bench_decode.cpp)
target_link_libraries(bench_decode PRIVATE testsupport)
set_target_properties(bench_decode PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/helpers)
# --- end of Decoder benchmark ------------------------------------------------------

# --- Frame reader fuzz target over its seeds ------------------------------------
# The frame reader's fuzz target (tests/fuzz/fuzz_frameluminance.cpp), run
# without a fuzzing engine over its seeds and every prefix of them, with the
# qelbox tests' generic driver.
add_executable(frameluminance_fuzz_seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_frameluminance.cpp
                                         ${CMAKE_CURRENT_SOURCE_DIR}/qelbox/fuzz_driver.cpp)
target_link_libraries(frameluminance_fuzz_seeds PRIVATE qzxing)
add_test(NAME qzxing.fuzzseeds
         COMMAND sh ${QUORIN_TEST_RUNNER} sh ${CMAKE_CURRENT_SOURCE_DIR}/qelbox/run_fuzz_seeds.sh
                 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/make_frameluminance.py $<TARGET_FILE:frameluminance_fuzz_seeds>)
set_tests_properties(qzxing.fuzzseeds PROPERTIES TIMEOUT 600 LABELS qzxing)
# --- end of Frame reader fuzz target -------------------------------------------------
