# GoogleTest built from Debian's source with the current toolchain, and one helper to add a test.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory("${TSLOG_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

# Native sanitizer builds check every test process for leaks at exit (LeakSanitizer, part of
# ASan on Linux), stated rather than left to ASan's default; tests/core/leaks proves it is live.
option(TSLOG_LEAK_CHECK "Fail native tests that leak (LeakSanitizer; needs TSLOG_SANITIZE)" OFF)
if(TSLOG_LEAK_CHECK AND (WIN32 OR NOT TSLOG_SANITIZE))
  message(FATAL_ERROR "TSLOG_LEAK_CHECK needs the native sanitizer build (TSLOG_SANITIZE, not Windows)")
endif()
set(TSLOG_LEAK_CHECK_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1" "LSAN_OPTIONS=report_objects=1")

# tslog_add_gtest(NAME SOURCES src... [LIBS lib...] [TIMEOUT s] [SUITES suite...] [LABELS l...])
# One ctest entry per executable, or one per listed suite so that slow suites run in parallel.
# With SUITES, the build fails when the list and the suites in the sources differ
# (cmake/CheckTestSuites.cmake): a new suite is never left out of the run unseen.
# Windows executables run through the cross-compiling emulator (Wine, in a prefix of their own).
function(tslog_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;SUITES;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main tslog_options)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  if(WIN32)
    target_link_libraries(${name} PRIVATE ws2_32)
  endif()
  if(T_SUITES)
    set(sources)
    foreach(source IN LISTS T_SOURCES)
      get_filename_component(source "${source}" ABSOLUTE)
      list(APPEND sources "${source}")
    endforeach()
    # Lists as a shell passes them, without semicolons.
    string(REPLACE ";" "," listed "${T_SUITES}")
    string(REPLACE ";" "," source_list "${sources}")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${name}.suites")
    add_custom_command(OUTPUT "${stamp}"
      COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DLISTED=${listed} -DSOURCES=${source_list} -DSTAMP=${stamp}
              -P "${PROJECT_SOURCE_DIR}/cmake/CheckTestSuites.cmake"
      DEPENDS ${sources} "${PROJECT_SOURCE_DIR}/cmake/CheckTestSuites.cmake"
      COMMENT "Checking that ctest runs every suite of ${name}"
      VERBATIM)
    add_custom_target(${name}_suites DEPENDS "${stamp}")
    add_dependencies(${name} ${name}_suites)
    set(tests)
    foreach(suite IN LISTS T_SUITES)
      add_test(NAME ${name}.${suite} COMMAND ${name} --gtest_filter=${suite}.*:${suite}/*)
      list(APPEND tests ${name}.${suite})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(tests ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(TSLOG_LEAK_CHECK)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${TSLOG_LEAK_CHECK_ENVIRONMENT}")
  endif()
endfunction()
