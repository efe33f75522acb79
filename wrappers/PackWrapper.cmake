# Packs a wrapper into a content archive with the zip tool. Run with cmake -P:
#   -DSOURCE_DIRS=<dir|dir...>  folders whose files become the wrapper (merged in order)
#   -DSTAGE_DIR=<dir>           scratch folder
#   -DOUTPUT=<file>             the archive to write
#   -DPASSWORD_FILE=<file>      optional: the entry password, read from this file
# The files are stored below "wrapper/wrapper/". The password is passed to zip
# but never printed.
if(NOT SOURCE_DIRS OR NOT STAGE_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "PackWrapper: SOURCE_DIRS, STAGE_DIR and OUTPUT are required")
endif()
find_program(ZIP_TOOL zip REQUIRED)

string(REPLACE "|" ";" SOURCE_DIRS "${SOURCE_DIRS}")
file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${STAGE_DIR}/wrapper/wrapper)
foreach(dir IN LISTS SOURCE_DIRS)
  file(COPY ${dir}/ DESTINATION ${STAGE_DIR}/wrapper/wrapper)
endforeach()

set(password_args "")
if(PASSWORD_FILE)
  file(READ ${PASSWORD_FILE} password)
  if(NOT password STREQUAL "")
    set(password_args -P "${password}")
  endif()
endif()

file(REMOVE ${OUTPUT})
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
execute_process(COMMAND ${ZIP_TOOL} -q -r -X ${password_args} ${OUTPUT} wrapper
                WORKING_DIRECTORY ${STAGE_DIR}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "PackWrapper: zip failed (${result}) for ${OUTPUT}")
endif()
