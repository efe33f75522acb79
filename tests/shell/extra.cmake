# A small program that the application-object tests start as separate
# processes: it logs from several threads, or ends on an archive failure.
add_executable(shell_helper ${CMAKE_CURRENT_LIST_DIR}/shell_helper.cpp)
target_link_libraries(shell_helper PRIVATE shell content bridge qzxing qelbox platform)
set_target_properties(shell_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/shell)
