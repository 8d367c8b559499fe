# cmake -DBUILD_DIR=<build tree> -DSOURCE_DIR=<source tree> -DPROBE=<built probe> -P InstalledResourcesTest.cmake
#
# Installs the build tree into a fresh prefix outside the source tree (the
# default components, then the probe's) and checks that the installed probe
# loads the installed libraries and finds the installed resources; then runs a
# copy of the build tree's probe from outside the source tree and checks that it
# finds the source tree's resources. ORVO_RESOURCES_DIR is unset for both.
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR SOURCE_DIR PROBE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "InstalledResourcesTest: -D${var}= is missing")
  endif()
endforeach()

set(tmp_root "$ENV{TMPDIR}")
if(NOT tmp_root)
  set(tmp_root /tmp)
endif()
string(RANDOM LENGTH 10 suffix)
set(work "${tmp_root}/orvo-install-test-${suffix}")
set(prefix "${work}/prefix")
unset(ENV{ORVO_RESOURCES_DIR})

macro(fail message)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "${message}")
endmacro()

# Runs <program> and checks it prints <expected> (both resolved) and succeeds.
function(expect_root program expected what)
  execute_process(COMMAND "${program}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${expected}" expected_real)
  if(out)
    file(REAL_PATH "${out}" out_real)
  endif()
  if(NOT rc EQUAL 0 OR NOT out_real STREQUAL expected_real)
    fail("${what}: expected resources at ${expected_real}, the probe said '${out}' (exit ${rc}) ${err}")
  endif()
endfunction()

foreach(component "" orvo_resource_probe)
  set(args --install "${BUILD_DIR}" --prefix "${prefix}")
  if(component)
    list(APPEND args --component ${component})
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" ${args} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fail("cmake ${args} failed: ${err}")
  endif()
endforeach()

get_filename_component(probe_name "${PROBE}" NAME)
foreach(installed bin/${probe_name} lib/orvo/liborvo_foundation.so share/orvo/resources/presets/Metronome.preset
                  share/orvo/resources/shapecaches/eadgbe.shapecache)
  if(NOT EXISTS "${prefix}/${installed}")
    fail("cmake --install did not install ${installed}")
  endif()
endforeach()
expect_root("${prefix}/bin/${probe_name}" "${prefix}/share/orvo/resources" "installed program")

file(COPY "${PROBE}" DESTINATION "${work}/elsewhere")
expect_root("${work}/elsewhere/${probe_name}" "${SOURCE_DIR}/resources" "build-tree program outside the source tree")

file(REMOVE_RECURSE "${work}")
