# The media framework test reads the framework's registry itself; the program
# links the framework through the platform library.
get_target_property(quorin_gst_includes PkgConfig::GSTREAMER INTERFACE_INCLUDE_DIRECTORIES)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/tst_mediaframework.cpp APPEND PROPERTY
             INCLUDE_DIRECTORIES ${quorin_gst_includes})
