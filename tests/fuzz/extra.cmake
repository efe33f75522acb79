# Fuzz targets: every tests/fuzz/fuzz_<name>.cpp defines
# LLVMFuzzerTestOneInput over the project's code libraries and is built as
# fuzz_<name> (new files are picked up on the next build).
#
# - In a normal or sanitizer build each target is linked with a small driver
#   that reads input files instead of generating them, and ctest runs it as
#   fuzz.<name> over the seeds that tests/fuzz/seeds/make_<name>.py makes and
#   over the files kept in tests/fuzz/regressions/<name>/ (inputs that once
#   found a fault): every promise the target checks is checked on them.
# - With -DQUORIN_FUZZ=ON (clang) they are libFuzzer programs, built into
#   <build>/fuzz/ by the target fuzz-targets; tests/fuzz/run-fuzz.sh builds
#   and runs them.

file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
add_custom_target(fuzz-targets)
foreach(src IN LISTS fuzz_sources)
  get_filename_component(stem ${src} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" name ${stem})
  if(QUORIN_FUZZ)
    add_executable(${stem} EXCLUDE_FROM_ALL ${src})
    target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${stem} ${src} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME fuzz.${name}
             COMMAND sh ${QUORIN_TEST_RUNNER} sh ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/replay.sh
                     $<TARGET_FILE:${stem}> ${name})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
  endif()
  target_link_libraries(${stem} PRIVATE shell content bridge qzxing qelbox platform QuaZip::QuaZip)
  set_target_properties(${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(fuzz-targets ${stem})
endforeach()
