# Shared CMake helpers of the Orvo tree.

# Adds every folder below the given top-level folders that has a CMakeLists.txt.
function(orvo_discover_folders)
  set(found "")
  foreach(top IN LISTS ARGN)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${top})
      file(GLOB_RECURSE lists LIST_DIRECTORIES false
           RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${top}/CMakeLists.txt
           ${CMAKE_SOURCE_DIR}/${top}/*/CMakeLists.txt)
      list(APPEND found ${lists})
    endif()
  endforeach()
  list(SORT found)
  foreach(lists IN LISTS found)
    get_filename_component(dir ${lists} DIRECTORY)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
  endforeach()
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
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "ORVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/config;XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-home/cache;${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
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
