# --- Storage: crash helper and benchmark ------------------------------------
# storage_crash_helper stores batches through Storage until it is killed; the
# test tst_storagecrash starts it from tests/helpers/. storage_bench measures
# storing and loading 10,000 items against the sqlite3 tool; it is a plain
# program, not a test: run build/tests/helpers/storage_bench by hand.
add_executable(storage_crash_helper ${CMAKE_CURRENT_LIST_DIR}/storage_crash_helper.cpp)
target_link_libraries(storage_crash_helper PRIVATE bridge)
add_executable(storage_bench ${CMAKE_CURRENT_LIST_DIR}/storage_bench.cpp)
target_link_libraries(storage_bench PRIVATE testsupport)
set_target_properties(storage_crash_helper storage_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/helpers)
# --- end of Storage ----------------------------------------------------------

# --- Content file copy: benchmark ---------------------------------------------
# contentcopy_bench copies a large entry of a zip -P archive and a large file on
# disk and prints the time and the peak memory; run
# build/tests/helpers/contentcopy_bench [MiB] by hand.
add_executable(contentcopy_bench ${CMAKE_CURRENT_LIST_DIR}/contentcopy_bench.cpp)
target_link_libraries(contentcopy_bench PRIVATE testsupport)
set_target_properties(contentcopy_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/helpers)
# --- end of Content file copy ---------------------------------------------------

# --- Downloads: benchmark ------------------------------------------------------
# download_bench downloads 1 GiB from its own server on 127.0.0.1 through
# downloadFile and with curl -s -o, and prints the ratio and the growth of its
# resident memory; run build/tests/helpers/download_bench [MiB] [rounds] by hand.
add_executable(download_bench ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
target_link_libraries(download_bench PRIVATE bridge)
set_target_properties(download_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/helpers)
# --- end of Downloads -----------------------------------------------------------

# --- Zip and unzip: benchmark ---------------------------------------------------
# zip_bench compares unpacking 10,000 small entries with unzip and packing a
# folder with zip, and shows the memory of unpacking one large entry; run
# build/tests/helpers/zip_bench [files] [rounds] [bigMiB] by hand.
add_executable(zip_bench ${CMAKE_CURRENT_LIST_DIR}/zip_bench.cpp)
target_link_libraries(zip_bench PRIVATE bridge)
set_target_properties(zip_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/helpers)
# --- end of Zip and unzip ---------------------------------------------------------
