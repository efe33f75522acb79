# Checked builds.
#
# QUORIN_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any undefined behaviour ends the process. The
# tests then run with the sanitizers' reports written into each test's own
# folder, and a report from the test or from any process it starts fails the
# test (tests/run-isolated.sh).
#
# QUORIN_FUZZ=ON (with clang) builds the code for libFuzzer as well, so that
# the fuzz targets of tests/fuzz/ can be built (tests/fuzz/run-fuzz.sh).
option(QUORIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUORIN_FUZZ "Build the libFuzzer targets (needs clang); implies QUORIN_SANITIZE" OFF)

if(QUORIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORIN_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  set(QUORIN_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QUORIN_SANITIZE)
  set(quorin_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${quorin_sanitizer_flags})
  add_link_options(${quorin_sanitizer_flags})
endif()
