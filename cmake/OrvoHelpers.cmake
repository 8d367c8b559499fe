# Shared CMake helpers of the Orvo tree.

# Adds every folder below the given top-level folders that has a
# CMakeLists.txt. A named folder must exist, and a top-level folder holding a
# CMakeLists.txt (itself or one level down) must be named. The globs are
# checked again on every build (CONFIGURE_DEPENDS), so adding or removing a
# folder re-runs the configuration.
function(orvo_discover_folders)
  set(found "")
  foreach(top IN LISTS ARGN)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${top})
      message(FATAL_ERROR "orvo_discover_folders: there is no folder ${top}/ in ${CMAKE_SOURCE_DIR}")
    endif()
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS LIST_DIRECTORIES false
         RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${top}/CMakeLists.txt)
    list(APPEND found ${lists})
  endforeach()
  file(GLOB shallow CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${CMAKE_SOURCE_DIR}
       ${CMAKE_SOURCE_DIR}/*/CMakeLists.txt ${CMAKE_SOURCE_DIR}/*/*/CMakeLists.txt)
  foreach(lists IN LISTS shallow)
    string(REGEX REPLACE "/.*" "" top "${lists}")
    if(NOT top IN_LIST ARGN)
      message(FATAL_ERROR "orvo_discover_folders: ${lists} lies in ${top}/, which the top-level "
                          "CMakeLists.txt does not name; add ${top} to its orvo_discover_folders(...)")
    endif()
  endforeach()
  list(SORT found)
  foreach(lists IN LISTS found)
    get_filename_component(dir ${lists} DIRECTORY)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
  endforeach()
endfunction()

# Appends to <out> the targets defined in <dir> and every folder below it.
function(orvo_targets_below out dir)
  get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(all ${${out}} ${here})
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    orvo_targets_below(all ${child})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# The install rules, after every folder is added: each shared library outside
# tests/ and bench/ goes to ORVO_INSTALL_LIBDIR, each executable under app/ (the
# program) to ORVO_INSTALL_BINDIR, resources/ to ORVO_INSTALL_RESOURCESDIR.
# Installed binaries find the libraries through a relative RPATH, so the
# prefix can move.
function(orvo_install_layout)
  set(targets "")
  orvo_targets_below(targets ${CMAKE_SOURCE_DIR})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH where ${CMAKE_SOURCE_DIR} ${dir})
    if(where MATCHES "^(tests|bench)(/|$)")
      continue()
    endif()
    if(type STREQUAL "SHARED_LIBRARY")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
      install(TARGETS ${target} LIBRARY DESTINATION ${ORVO_INSTALL_LIBDIR})
    elseif(type STREQUAL "EXECUTABLE" AND where MATCHES "^app(/|$)")
      orvo_install_program(${target})
    endif()
  endforeach()
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION ${ORVO_INSTALL_RESOURCESDIR})
endfunction()

# Installs one executable to ORVO_INSTALL_BINDIR, loading the libraries from
# ORVO_INSTALL_LIBDIR; extra arguments go to install(TARGETS), e.g. a COMPONENT.
function(orvo_install_program target)
  file(RELATIVE_PATH bin_to_lib /${ORVO_INSTALL_BINDIR} /${ORVO_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  install(TARGETS ${target} RUNTIME DESTINATION ${ORVO_INSTALL_BINDIR} ${ARGN})
endfunction()

# The precompiled header every test program reuses: the test framework and the
# standard headers most tests include, parsed once per build. A header is only
# reused by code compiled with the same code model; Qt requires -fPIC, so the
# carrier (a tiny executable) and every test program compile with -fPIC.
# Call once, before the folders are added.
function(orvo_define_test_pch)
  # The tests' runtime folder (Qt asks for one, private to the user): in the
  # build tree, so that no run leaves or shares one under /tmp.
  set(ORVO_TEST_RUNTIME_DIR ${CMAKE_BINARY_DIR}/test-home/runtime CACHE INTERNAL "")
  file(MAKE_DIRECTORY ${ORVO_TEST_RUNTIME_DIR})
  file(CHMOD ${ORVO_TEST_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  add_executable(orvo_test_pch ${CMAKE_SOURCE_DIR}/tests/support/TestPrecompiled.cpp)
  target_link_libraries(orvo_test_pch PRIVATE GTest::gtest Threads::Threads)
  orvo_test_code_model(orvo_test_pch)
  target_precompile_headers(orvo_test_pch PRIVATE
      <gtest/gtest.h>
      <algorithm> <atomic> <chrono> <cmath> <filesystem> <fstream> <functional>
      <map> <memory> <mutex> <numeric> <optional> <random> <string> <thread> <vector>)
endfunction()

# The flags every test program and the header's carrier share: -fPIC, and
# ORVO_TEST_COMPILE_OPTIONS (the sanitizer build leaves the tests' own code
# unoptimised).
function(orvo_test_code_model name)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE -fPIC ${ORVO_TEST_COMPILE_OPTIONS})
endfunction()

function(orvo_reuse_test_pch name)
  orvo_test_code_model(${name})
  target_precompile_headers(${name} REUSE_FROM orvo_test_pch)
endfunction()

# Every test's time limit is only a guard against a hang. A run that loads the
# machine far past its cores on purpose (scripts/test --stress) configures
# ORVO_TEST_TIMEOUT_SCALE to stretch every limit alike.
set(ORVO_TEST_TIMEOUT_SCALE 1 CACHE STRING "Factor applied to every test's time limit")

# orvo_set_test_timeout(<name> <seconds>) — the test's time limit, scaled.
function(orvo_set_test_timeout name seconds)
  math(EXPR scaled "${seconds} * ${ORVO_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${scaled})
endfunction()

# orvo_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ENV ...] [REALTIME])
# One test executable, one CTest test, with the user's config and cache
# folders pointed into the build tree. Label "concurrency" puts it in the
# ThreadSanitizer run; label "ui" marks tests that need Qt. REALTIME links
# the allocation-and-lock counter (tests/support/RealtimeCounter.h) and
# exports the program's symbols so that its interposers are called.
function(orvo_add_test name)
  cmake_parse_arguments(T "REALTIME" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(T_REALTIME)
    target_link_libraries(${name} PRIVATE orvo_realtime_counter ${CMAKE_DL_LIBS})
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR})
  orvo_reuse_test_pch(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  # The launcher goes first; a test may append what runs the program inside
  # it (as app_program_tests appends its session bus).
  if(ORVO_TEST_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ORVO_TEST_LAUNCHER}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  orvo_set_test_timeout(${name} ${T_TIMEOUT})
  set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "ORVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVO_TEST_OUTPUT_DIR=${CMAKE_CURRENT_BINARY_DIR};QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/config;XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-home/cache;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/data;XDG_RUNTIME_DIR=${ORVO_TEST_RUNTIME_DIR};${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# orvo_add_gl_test(<name> [SESSION_BUS] SOURCES ... LIBS ... [SCREEN WxHxD]) — a
# test that needs a real X server with GLX: it runs on an Xvfb server of its own with Mesa's
# software renderer (never the offscreen platform), labelled "ui" and "gl", on
# a screen of 640x480x24 unless SCREEN says otherwise.
function(orvo_add_gl_test name)
  cmake_parse_arguments(T "SESSION_BUS" "SCREEN" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SCREEN)
    set(T_SCREEN 640x480x24)
  endif()
  find_program(XVFB Xvfb REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  orvo_reuse_test_pch(${name})
  # SESSION_BUS: on a private session bus of its own (dbus-run-session).
  set(bus "")
  if(T_SESSION_BUS)
    find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
    set(bus ${DBUS_RUN_SESSION} --)
  endif()
  # An X server of its own for each run (tests/support/run-on-xvfb).
  add_test(NAME ${name}
           COMMAND ${bus} ${CMAKE_SOURCE_DIR}/tests/support/run-on-xvfb ${T_SCREEN} ${ORVO_TEST_LAUNCHER}
                   $<TARGET_FILE:${name}> --gtest_brief=1)
  orvo_set_test_timeout(${name} 120)
  set_tests_properties(${name} PROPERTIES
      LABELS "ui;gl"
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;LIBGL_ALWAYS_SOFTWARE=1;ORVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVO_TEST_OUTPUT_DIR=${CMAKE_CURRENT_BINARY_DIR};XDG_RUNTIME_DIR=${ORVO_TEST_RUNTIME_DIR}")
  if(ORVO_SANITIZE MATCHES "address")
    # Mesa unloads its driver when Qt closes the display, before the leak
    # check runs: the driver's blocks would have no library to name in a
    # suppression. The test keeps Mesa's libraries loaded to the end.
    find_file(ORVO_MESA_SOFTWARE_DRIVER swrast_dri.so
              PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri /usr/lib/dri NO_DEFAULT_PATH REQUIRED)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/KeepGLDriversLoaded.cpp)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/KeepGLDriversLoaded.cpp PROPERTIES
        SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON
        COMPILE_DEFINITIONS "ORVO_MESA_SOFTWARE_DRIVER=\"${ORVO_MESA_SOFTWARE_DRIVER}\"")
  endif()
endfunction()

# orvo_add_bench(<name> SOURCES ... [LIBS ...]) — a Google Benchmark program.
function(orvo_add_bench name)
  if(NOT ORVO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR})
endfunction()

# Unity (jumbo) builds: every library and program of the tree with two C++
# sources or more compiles them in batches of ORVO_UNITY_BATCH_SIZE, one
# translation unit a batch, so the headers they share (Qt's above all) are
# parsed once a batch. A touched file recompiles its batch only. A file that
# cannot share a translation unit says so with the source property
# SKIP_UNITY_BUILD_INCLUSION in its folder. Call once, after the folders are
# added; -DORVO_UNITY_BUILD=OFF compiles file by file (to check that each file
# includes what it uses).
function(orvo_unity_builds)
  if(NOT ORVO_UNITY_BUILD)
    return()
  endif()
  set(targets "")
  orvo_targets_below(targets ${CMAKE_SOURCE_DIR})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH sources count)
    if(count GREATER_EQUAL 2)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVO_UNITY_BATCH_SIZE})
    endif()
  endforeach()
endfunction()
