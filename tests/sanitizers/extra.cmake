# In the sanitizer build every test program links leak_check.cpp, which skips
# the leak check in a process that started the web engine.
#
# The sanitizer build's own check: a fault in a child process that a test
# starts, which the test itself does not notice, still fails the test
# (tests/run-isolated.sh reads every process's report). Each sanitizers.<fault>
# test is expected to fail; sanitizers.none to pass.
if(QUORIN_SANITIZE)
  # Plug-ins that other programs load (the test camera that GStreamer's plugin
  # scanner opens) cannot count on the sanitizers' run-time: built plain.
  get_property(test_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS test_targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "MODULE_LIBRARY")
      target_compile_options(${target} PRIVATE -fno-sanitize=all)
      target_link_options(${target} PRIVATE -fno-sanitize=all)
    endif()
  endforeach()
endif()

if(QUORIN_SANITIZE AND NOT QUORIN_FUZZ)
  # Every test program decides whether it is checked for leaks.
  target_sources(testsupport INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/sanitizers/leak_check.cpp)
  add_executable(sanitizer_probe ${CMAKE_CURRENT_SOURCE_DIR}/sanitizers/sanitizer_probe.cpp)
  target_link_libraries(sanitizer_probe PRIVATE Qt5::Core)
  set_target_properties(sanitizer_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/helpers)
  foreach(fault overflow leak heap-overflow none)
    add_test(NAME sanitizers.${fault} COMMAND sh ${QUORIN_TEST_RUNNER} $<TARGET_FILE:sanitizer_probe> ${fault})
    set_tests_properties(sanitizers.${fault} PROPERTIES TIMEOUT 120 LABELS sanitizers)
    if(NOT fault STREQUAL "none")
      set_tests_properties(sanitizers.${fault} PROPERTIES WILL_FAIL TRUE)
    endif()
  endforeach()
endif()
