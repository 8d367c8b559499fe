# Included by the install script (data/linux/CMakeLists.txt), with
# CMAKE_INSTALL_PREFIX the prefix being installed to.
#
# Without ORVO_DESKTOP_POST_INSTALL: installs the desktop entry with the
# installed program's path in Exec and TryExec.
# With it: updates the prefix's MIME database and the desktop's cache of
# which programs open which types, as a package manager would after
# installing. Skipped when staging into DESTDIR (the package's own scripts
# do it on the target) and when the tools are missing.

if(NOT ORVO_DESKTOP_POST_INSTALL)
  set(program "${CMAKE_INSTALL_PREFIX}/${ORVO_INSTALL_BINDIR}/orvo")
  # Exec is a command line: a path with a space or a reserved character is
  # quoted, and inside the quotes ", `, $ and \ are escaped; then every
  # backslash is doubled, as in any string value of the entry.
  set(command "${program}")
  if(command MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" command "${command}")
    set(command "\"${command}\"")
  endif()
  string(REPLACE "\\" "\\\\" command "${command}")
  string(REPLACE "\\" "\\\\" try_exec "${program}")
  file(READ "${ORVO_DESKTOP_ENTRY_TEMPLATE}" entry)
  string(REPLACE "TryExec=@ORVO_PROGRAM@" "TryExec=${try_exec}" entry "${entry}")
  string(REPLACE "Exec=@ORVO_PROGRAM@" "Exec=${command}" entry "${entry}")
  # Written in a folder of this install's own: installs of one build into
  # different prefixes may run at once.
  string(RANDOM LENGTH 12 run)
  set(staging "${ORVO_DESKTOP_ENTRY_STAGING}/${run}")
  file(WRITE "${staging}/org.orvo.Orvo.desktop" "${entry}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
       FILES "${staging}/org.orvo.Orvo.desktop")
  file(REMOVE_RECURSE "${staging}")
  return()
endif()

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
find_program(ORVO_UPDATE_MIME_DATABASE update-mime-database)
find_program(ORVO_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(ORVO_UPDATE_MIME_DATABASE)
  message(STATUS "Updating the MIME database: ${CMAKE_INSTALL_PREFIX}/share/mime")
  execute_process(COMMAND "${ORVO_UPDATE_MIME_DATABASE}" "${CMAKE_INSTALL_PREFIX}/share/mime"
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "update-mime-database refused ${CMAKE_INSTALL_PREFIX}/share/mime (exit ${rc}): ${err}")
  endif()
  # Its notes, e.g. that the prefix is not among the desktop's data folders.
  if(NOT err STREQUAL "")
    message(NOTICE "${err}")
  endif()
endif()
if(ORVO_UPDATE_DESKTOP_DATABASE)
  message(STATUS "Updating the desktop's program cache: ${CMAKE_INSTALL_PREFIX}/share/applications")
  execute_process(COMMAND "${ORVO_UPDATE_DESKTOP_DATABASE}" "${CMAKE_INSTALL_PREFIX}/share/applications"
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "update-desktop-database failed on ${CMAKE_INSTALL_PREFIX}/share/applications (exit ${rc}): ${err}")
  endif()
endif()
