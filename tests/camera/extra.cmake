# --- Test camera ---------------------------------------------------------------
# A GStreamer plugin that gives Qt Multimedia a camera whose frames are a PNG
# picture (there is no camera device on the test machines). Tests name it in
# their own environment only: GST_PLUGIN_PATH=build/tests/camera,
# QT_GSTREAMER_CAMERABIN_SRC=quorintestcamerasrc,
# QT_GSTREAMER_CAMERABIN_VIDEOSRC=quorintestvideosrc and
# QUORIN_TEST_CAMERA_IMAGE=<picture> (see support/TestCamera.h).
enable_language(C)
find_package(PkgConfig REQUIRED)
# Only the core library: the camera source is a plain bin, so no development
# package beyond GStreamer's own is needed.
pkg_check_modules(GST_TEST_CAMERA REQUIRED IMPORTED_TARGET gstreamer-1.0)
add_library(gstquorintestcamera MODULE ${CMAKE_CURRENT_LIST_DIR}/testcamera.c)
target_link_libraries(gstquorintestcamera PRIVATE PkgConfig::GST_TEST_CAMERA)
target_compile_options(gstquorintestcamera PRIVATE -Wall -Wextra)
set_target_properties(gstquorintestcamera PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/camera)
# Every test may use the camera; building the tests builds it.
add_dependencies(testsupport gstquorintestcamera)
# --- end of Test camera ----------------------------------------------------------

# --- Window screenshots ------------------------------------------------------------
# quorin-x11-shot writes a window of the X display as a PPM picture, for the
# whole-program camera test.
find_package(X11 REQUIRED)
add_executable(quorin-x11-shot ${CMAKE_CURRENT_LIST_DIR}/x11_shot.cpp)
target_link_libraries(quorin-x11-shot PRIVATE X11::X11)
add_dependencies(testsupport quorin-x11-shot)
# --- end of Window screenshots -------------------------------------------------------
