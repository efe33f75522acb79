# Whole-program tests: the content archives they run, the X helper and the
# content-scheme benchmark. Each archive is packed by the zip tool from
# tests/program/wrapper/ plus generated files.

find_package(X11 REQUIRED)
find_program(PYTHON3 python3 REQUIRED)
set(program_dir ${CMAKE_CURRENT_BINARY_DIR}/program)
set(program_src ${CMAKE_CURRENT_SOURCE_DIR}/program)

add_custom_command(OUTPUT ${program_dir}/assets.stamp
  COMMAND ${PYTHON3} ${program_src}/make_assets.py ${program_dir}/assets --bench 500
  DEPENDS ${program_src}/make_assets.py
  COMMENT "Generating test wrapper assets")
add_custom_target(program-test-assets DEPENDS ${program_dir}/assets.stamp)

quorin_pack_wrapper(TARGET program-test-content
                    OUTPUT ${program_dir}/test-content.bin
                    SOURCE_DIRS ${program_src}/wrapper ${program_dir}/assets
                    DEPENDS ${program_dir}/assets.stamp)

# The same wrapper with a password that is not the entry password.
set(wrong_password_file ${program_dir}/wrong-password)
file(CONFIGURE OUTPUT ${wrong_password_file} CONTENT "not-the-entry-password" @ONLY)
quorin_pack_wrapper(TARGET program-test-content-wrong-password
                    OUTPUT ${program_dir}/test-content-wrong-password.bin
                    SOURCE_DIRS ${program_src}/wrapper ${program_dir}/assets
                    PASSWORD_FILE ${wrong_password_file}
                    DEPENDS ${program_dir}/assets.stamp)

# Finds the program's window on the X display, reads its size and title and
# asks it to close, as a window manager would.
add_executable(quorin-x11-probe ${program_src}/x11_probe.cpp)
target_link_libraries(quorin-x11-probe PRIVATE X11::X11 X11::Xtst)

# Compares loading 500 assets through the content scheme with loading the
# same files from disk. Not a ctest test: run build/tests/bench_qelzip.
add_executable(bench_qelzip ${program_src}/bench_qelzip.cpp)
target_link_libraries(bench_qelzip PRIVATE testsupport)
add_dependencies(bench_qelzip program-test-content quorin-x11-probe)

# What a range costs in a large deflated entry of the content archive. Not a
# ctest test: run build/tests/bench_ranges under Xvfb.
add_executable(bench_ranges ${program_src}/bench_ranges.cpp)
target_link_libraries(bench_ranges PRIVATE testsupport)
add_dependencies(bench_ranges quorin-tesvial)

# Folder mode and the qelbox format: the test wrapper laid out as in a
# program's folder (program/folder-mode/wrapper/wrapper/), with the files that
# try the web features and a wrapped media file; the same tree packed by
# qelbox-pack; and the same files in a zip content archive, to compare.
find_file(QUORIN_TEST_FONT DejaVuSans.ttf PATHS /usr/share/fonts/truetype/dejavu REQUIRED)
set(folder_mode_dir ${program_dir}/folder-mode)
add_custom_command(OUTPUT ${program_dir}/modes-assets.stamp
  COMMAND ${PYTHON3} ${program_src}/make_modes_assets.py ${program_dir}/modes-assets ${QUORIN_TEST_FONT}
  DEPENDS ${program_src}/make_modes_assets.py ${program_src}/make_assets.py
  COMMENT "Generating the web feature assets of the test wrapper")
file(GLOB_RECURSE program_wrapper_files CONFIGURE_DEPENDS ${program_src}/wrapper/*)
add_custom_command(OUTPUT ${program_dir}/test-content.qelbox
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder_mode_dir}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${program_src}/wrapper ${folder_mode_dir}/wrapper/wrapper
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${program_dir}/assets ${folder_mode_dir}/wrapper/wrapper
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${program_dir}/modes-assets ${folder_mode_dir}/wrapper/wrapper
  COMMAND $<TARGET_FILE:qelbox-pack> ${program_dir}/test-content.qelbox ${folder_mode_dir}
  DEPENDS ${program_wrapper_files} ${program_dir}/assets.stamp ${program_dir}/modes-assets.stamp qelbox-pack
  COMMENT "Packing the test wrapper with qelbox-pack")
add_custom_target(program-test-content-qelbox ALL DEPENDS ${program_dir}/test-content.qelbox)
quorin_pack_wrapper(TARGET program-test-content-modes
                    OUTPUT ${program_dir}/test-content-modes.bin
                    SOURCE_DIRS ${program_src}/wrapper ${program_dir}/assets ${program_dir}/modes-assets
                    DEPENDS ${program_dir}/assets.stamp ${program_dir}/modes-assets.stamp)

# Bulk storage through the real page against the sqlite3 tool and against a
# minimal viewer whose channel object does no work (bare_channel). Not a
# ctest test: run build/tests/bench_storage under Xvfb.
add_executable(bare_channel ${program_src}/bare_channel.cpp)
target_link_libraries(bare_channel PRIVATE Qt5::Gui Qt5::Qml Qt5::WebEngine)
add_executable(bench_storage ${program_src}/bench_storage.cpp)
target_link_libraries(bench_storage PRIVATE testsupport)
add_dependencies(bench_storage program-test-content bare_channel)

# Start-up time of the program against a minimal web viewer built here. Not a
# ctest test: run build/tests/bench_startup under Xvfb.
add_executable(startup_viewer ${program_src}/startup_viewer.cpp)
target_link_libraries(startup_viewer PRIVATE Qt5::Gui Qt5::Qml Qt5::WebEngine)
add_executable(bench_startup ${program_src}/bench_startup.cpp)
target_link_libraries(bench_startup PRIVATE testsupport)
add_dependencies(bench_startup program-test-content startup_viewer)

# The camera plugin's first initialisation against the page's other requests.
# Not a ctest test: run build/tests/bench_camera under Xvfb.
add_executable(bench_camera ${program_src}/bench_camera.cpp)
target_link_libraries(bench_camera PRIVATE testsupport)
add_dependencies(bench_camera program-test-content quorin-x11-probe)
