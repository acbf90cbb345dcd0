cmake_minimum_required(VERSION 3.21)
# Installs the build tree and makes its ZIP, then checks that both hold the documents, the
# headers, the package files, the stripped DLL and its debug file (named by the DLL's
# .gnu_debuglink), and prints the two sizes.
# -D BUILD_DIR, WORK, OBJDUMP, ZIP_NAME, STRIPPED (OFF for a Debug build: no debug file)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(expected
  LICENSE README.md CHANGELOG.md docs/formatting.md
  include/TessaraLog.h include/TessaraLogVersion.h include/TessaraLog.hpp include/TessaraLogFormat.hpp
  include/TessaraLogFormatParse.hpp include/TessaraLogFormatArgs.hpp include/TessaraLogFormatCheck.hpp
  include/TessaraLogFormatReport.hpp
  lib/TessaraLogLibrary.lib lib/TessaraLogLibrary.def lib/pkgconfig/tessaralog.pc
  lib/cmake/TessaraLog/TessaraLogConfig.cmake lib/cmake/TessaraLog/TessaraLogConfigVersion.cmake
  lib/cmake/TessaraLog/TessaraLogTargets.cmake
  bin/TessaraLogLibrary.dll bin/TessaraLogStandIn.exe)
if(STRIPPED)
  list(APPEND expected bin/TessaraLogLibrary.dll.debug)
endif()

function(check_tree what root)
  file(GLOB_RECURSE present RELATIVE "${root}" "${root}/*")
  list(SORT present)
  string(REPLACE ";" "\n  " listing "${present}")
  message("${what}:\n  ${listing}")
  foreach(file IN LISTS expected)
    if(NOT file IN_LIST present)
      message(FATAL_ERROR "${what} lacks ${file}")
    endif()
  endforeach()

  file(READ "${root}/LICENSE" license LIMIT 200)
  if(NOT license MATCHES "^MIT License")
    message(FATAL_ERROR "${what}: LICENSE is not the MIT licence")
  endif()
  file(READ "${root}/CHANGELOG.md" changelog)
  if(NOT changelog MATCHES "keepachangelog" OR NOT changelog MATCHES "\n## \\[3\\.16\\.0\\.0\\]")
    message(FATAL_ERROR "${what}: CHANGELOG.md lacks the Keep a Changelog entry for 3.16.0.0")
  endif()

  set(dll "${root}/bin/TessaraLogLibrary.dll")
  if(NOT STRIPPED)
    return()
  endif()
  run(${OBJDUMP} -h "${dll}")
  if(run_output MATCHES "\\.debug_")
    message(FATAL_ERROR "${what}: the DLL still holds DWARF sections:\n${run_output}")
  endif()
  run(${OBJDUMP} -s -j .gnu_debuglink "${dll}")
  if(NOT run_output MATCHES "TessaraLogLib")
    message(FATAL_ERROR "${what}: the DLL does not name its debug file:\n${run_output}")
  endif()
  run(${OBJDUMP} -h "${dll}.debug")
  if(NOT run_output MATCHES "\\.debug_info")
    message(FATAL_ERROR "${what}: the debug file holds no .debug_info")
  endif()
  file(SIZE "${dll}" dll_size)
  file(SIZE "${dll}.debug" debug_size)
  message("${what}: TessaraLogLibrary.dll ${dll_size} bytes, TessaraLogLibrary.dll.debug ${debug_size} bytes")
endfunction()

file(REMOVE_RECURSE "${WORK}")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK}/prefix")
check_tree("install tree" "${WORK}/prefix")

run(cpack -G ZIP --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK}/zip")
set(zip "${WORK}/zip/${ZIP_NAME}.zip")
if(NOT EXISTS "${zip}")
  message(FATAL_ERROR "cpack made no ${zip}")
endif()
file(MAKE_DIRECTORY "${WORK}/unzipped")
run(${CMAKE_COMMAND} -E chdir "${WORK}/unzipped" ${CMAKE_COMMAND} -E tar xf "${zip}")
check_tree("${ZIP_NAME}.zip" "${WORK}/unzipped/${ZIP_NAME}")
