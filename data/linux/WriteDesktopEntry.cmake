# cmake -DTOOL=<orvo_desktop_file_types> -DINPUT=<entry template> -DOUTPUT=<file> -P WriteDesktopEntry.cmake
#
# Writes the desktop entry with the MimeType value the table of openable
# files gives; the program's path (@ORVO_PROGRAM@) is left for the install.
execute_process(COMMAND "${TOOL}" mime-types RESULT_VARIABLE rc OUTPUT_VARIABLE types ERROR_VARIABLE err
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR types STREQUAL "")
  message(FATAL_ERROR "${TOOL} mime-types gave no MIME types (exit ${rc}): ${err}")
endif()
file(READ "${INPUT}" entry)
string(REPLACE "@ORVO_MIME_TYPES@" "${types}" entry "${entry}")
file(WRITE "${OUTPUT}" "${entry}")
