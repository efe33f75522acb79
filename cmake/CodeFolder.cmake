# quorin_code_folder(NAME [EXCLUDE file...] [SUBDIRS dir...])
# Makes the static library NAME from every .cpp/.h of the current source folder
# (and of the listed sub-folders). New files are picked up on the next build.
function(quorin_code_folder name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;SUBDIRS" ${ARGN})
  set(patterns *.cpp *.h)
  foreach(dir IN LISTS ARG_SUBDIRS)
    list(APPEND patterns ${dir}/*.cpp ${dir}/*.h)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${patterns})
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${ex})
  endforeach()
  if(NOT sources)
    # An empty folder still gives a library, so that others can link it.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "namespace { [[maybe_unused]] int ${name}_empty = 0; }\n")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC quorin_settings
    Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Network Qt5::Concurrent Qt5::Qml Qt5::Quick
    Qt5::WebEngine Qt5::WebEngineCore Qt5::WebEngineWidgets Qt5::WebChannel Qt5::Sql Qt5::Multimedia)
endfunction()
