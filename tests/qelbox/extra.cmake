# Tests run the packer program qelbox-pack: every test program depends on it
# through the test support library.
add_dependencies(testsupport qelbox-pack)

# The reader's fuzz target, run without a fuzzing engine over its seeds and
# every prefix of them (the fuzzing engine builds it from tests/fuzz/).
add_executable(qelbox_fuzz_seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_qelbox_reader.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/qelbox/fuzz_driver.cpp)
target_link_libraries(qelbox_fuzz_seeds PRIVATE qelbox)
add_test(NAME qelbox.fuzzseeds
         COMMAND sh ${QUORIN_TEST_RUNNER} sh ${CMAKE_CURRENT_SOURCE_DIR}/qelbox/run_fuzz_seeds.sh
                 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/make_qelbox_reader.py $<TARGET_FILE:qelbox_fuzz_seeds>)
set_tests_properties(qelbox.fuzzseeds PROPERTIES TIMEOUT 600 LABELS qelbox)

# Benchmarks of the format against the zip manager and the zip tool; built,
# not run by ctest: sh tests/run-isolated.sh build/tests/bench_qelbox
add_executable(bench_qelbox ${CMAKE_CURRENT_SOURCE_DIR}/qelbox/bench_qelbox.cpp)
target_link_libraries(bench_qelbox PRIVATE testsupport)
