cmake_minimum_required(VERSION 3.21)
# Installs the build tree and makes its ZIP, then checks that both hold the documents, the
# examples and toolchain files the README names, the headers, the package files, both import
# libraries (the Microsoft-format one as the shipped .def reproduces it), the DLL exactly as built
# and tested here with its debug information (a PDB, or a GCC build's DWARF named by the DLL's
# .gnu_debuglink), the stand-in stripped and with its version resource, and no path of this
# machine's source or build folders in any file; prints the sizes.
# -D BUILD_DIR, SOURCE_DIR, WORK, ARCH, OBJDUMP, LLVM_DLLTOOL, ZIP_NAME, STRIPPED (OFF for a Debug
# build), DEBUG_FORMAT (pdb, dwarf or none)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(expected
  LICENSE README.md CHANGELOG.md docs/formatting.md docs/benchmarks.md docs/benchmarks/record-path.svg
  include/TessaraLog.h include/TessaraLogVersion.h include/TessaraLog.hpp include/TessaraLogFormat.hpp
  include/TessaraLogFormatParse.hpp include/TessaraLogFormatArgs.hpp include/TessaraLogFormatCheck.hpp
  include/TessaraLogFormatReport.hpp
  lib/TessaraLogLibrary.lib lib/libTessaraLogLibrary.dll.a lib/TessaraLogLibrary.def lib/pkgconfig/tessaralog.pc
  lib/cmake/TessaraLog/TessaraLogConfig.cmake lib/cmake/TessaraLog/TessaraLogConfigVersion.cmake
  lib/cmake/TessaraLog/TessaraLogTargets.cmake
  bin/TessaraLogLibrary.dll bin/TessaraLogStandIn.exe
  examples/CMakeLists.txt examples/demo_host.cpp
  examples/quickstart/CMakeLists.txt examples/quickstart/quickstart.c examples/quickstart/quickstart.cpp
  cmake/toolchain-mingw-x86_64.cmake cmake/toolchain-mingw-i686.cmake cmake/TslogMingwToolchain.cmake)
if(DEBUG_FORMAT STREQUAL "pdb")
  list(APPEND expected bin/TessaraLogLibrary.pdb)
elseif(DEBUG_FORMAT STREQUAL "dwarf")
  list(APPEND expected bin/TessaraLogLibrary.dll.debug)
endif()
if(ARCH STREQUAL "x86")
  set(def_source "${SOURCE_DIR}/LogLibrary/TessaraLogLibrary-x86.def")
  set(dlltool_args -m i386 -k)
else()
  set(def_source "${SOURCE_DIR}/LogLibrary/TessaraLogLibrary.def")
  set(dlltool_args -m i386:x86-64)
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
  file(SHA256 "${dll}" shipped)
  file(SHA256 "${BUILD_DIR}/bin/TessaraLogLibrary.dll" tested)
  if(NOT shipped STREQUAL tested)
    message(FATAL_ERROR "${what}: the DLL is not the one built and tested in ${BUILD_DIR}")
  endif()

  # The architecture's own .def, and the Microsoft-format import library exactly as it makes it.
  file(SHA256 "${root}/lib/TessaraLogLibrary.def" def)
  file(SHA256 "${def_source}" def_expected)
  if(NOT def STREQUAL def_expected)
    message(FATAL_ERROR "${what}: lib/TessaraLogLibrary.def is not ${def_source}")
  endif()
  file(MAKE_DIRECTORY "${WORK}/remade")
  run(${CMAKE_COMMAND} -E chdir "${WORK}/remade" ${LLVM_DLLTOOL} ${dlltool_args} -D TessaraLogLibrary.dll
      -d "${root}/lib/TessaraLogLibrary.def" -l TessaraLogLibrary.lib)
  file(SHA256 "${WORK}/remade/TessaraLogLibrary.lib" remade)
  file(SHA256 "${root}/lib/TessaraLogLibrary.lib" lib)
  if(NOT remade STREQUAL lib)
    message(FATAL_ERROR "${what}: lib/TessaraLogLibrary.lib is not what its .def makes")
  endif()

  # Nothing names the folders this was built in: archive members, PDB, link records, text.
  execute_process(COMMAND grep -rlaF -e "${SOURCE_DIR}" -e "${BUILD_DIR}" "${root}" OUTPUT_VARIABLE leaks)
  if(leaks)
    message(FATAL_ERROR "${what}: files naming ${SOURCE_DIR} or ${BUILD_DIR}:\n${leaks}")
  endif()

  set(standin "${root}/bin/TessaraLogStandIn.exe")
  file(STRINGS "${standin}" resource ENCODING UTF-16LE REGEX "^(TessaraLogStandIn\\.exe|3\\.16\\.0\\.0|QUARVO)$")
  list(REMOVE_DUPLICATES resource)
  list(LENGTH resource found)
  if(NOT found EQUAL 3)
    message(FATAL_ERROR "${what}: the stand-in's version resource lacks its name, version or company (${resource})")
  endif()
  file(SIZE "${standin}" standin_size)
  message("${what}: TessaraLogStandIn.exe ${standin_size} bytes")
  if(NOT STRIPPED)
    return()
  endif()
  run(${OBJDUMP} -h -t "${standin}")
  if(run_output MATCHES "\\.debug_|\\[ *[0-9]+\\]\\(sec")
    message(FATAL_ERROR "${what}: the stand-in is not stripped:\n${run_output}")
  endif()

  run(${OBJDUMP} -h "${dll}")
  if(run_output MATCHES "\\.debug_")
    message(FATAL_ERROR "${what}: the DLL still holds DWARF sections:\n${run_output}")
  endif()
  if(DEBUG_FORMAT STREQUAL "pdb")
    file(SIZE "${dll}" dll_size)
    file(SIZE "${root}/bin/TessaraLogLibrary.pdb" pdb_size)
    message("${what}: TessaraLogLibrary.dll ${dll_size} bytes, TessaraLogLibrary.pdb ${pdb_size} bytes")
    return()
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
