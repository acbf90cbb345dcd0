# Installs the build tree into a scratch prefix and meets it as a consumer would: the consumer
# project (CMake package), from C and from C++, the package's examples with its toolchain file,
# and the pkg-config file with the bare compilers;
# then the README's quick start as the README shows it (its programs and CMakeLists.txt, which must be the files in
# examples/quickstart/, built by its CMake and its pkg-config commands) and both builds run by the
# README's by-hand steps against the installed stand-in. (tests/package/readme-zip.sh follows the
# same steps on the ZIP.)
# -D BUILD_DIR, SOURCE_DIR, TOOLCHAIN, BITS, CC, CXX, WORK
cmake_minimum_required(VERSION 3.21)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

# The fenced block after "<!-- NAME -->" in the README.
function(readme_block name into)
  execute_process(COMMAND "${SOURCE_DIR}/scripts/readme-block.sh" "${name}" RESULT_VARIABLE rc OUTPUT_VARIABLE text)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the README has no block ${name}")
  endif()
  set(${into} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
if(BITS EQUAL 64)
  set(arch x64)
else()
  set(arch x86)
endif()

run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/package/consumer" -B "${WORK}/cmake" -G Ninja
    "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${WORK}/cmake")
file(COPY "${prefix}/bin/TessaraLogLibrary.dll" DESTINATION "${WORK}/cmake")
run("${SOURCE_DIR}/scripts/wine-run" ${BITS} "${WORK}/cmake/consumer.exe")
run("${SOURCE_DIR}/scripts/wine-run" ${BITS} "${WORK}/cmake/consumer_cpp.exe")

# The import library the CMake package gives each kind of compiler: a project of no language with
# the variables a Visual Studio (MSVC) or a mingw-w64 configure sets.
foreach(kind IN ITEMS MSVC MINGW)
  file(WRITE "${WORK}/implib-${kind}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.21)
project(implib NONE)
set(${kind} 1)
set(CMAKE_SIZEOF_VOID_P ${BITS}/8)
math(EXPR CMAKE_SIZEOF_VOID_P \"\${CMAKE_SIZEOF_VOID_P}\")
find_package(TessaraLog CONFIG REQUIRED)
get_target_property(configs TessaraLog::TessaraLog IMPORTED_CONFIGURATIONS)
foreach(config IN LISTS configs)
  get_target_property(implib TessaraLog::TessaraLog IMPORTED_IMPLIB_\${config})
  message(\"implib \${config}: \${implib}\")
endforeach()
")
  # Ninja, as every configure here: the project needs no build program, but CMake asks for its
  # generator's all the same (make, by default, is not among what the tests install).
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK}/implib-${kind}" -B "${WORK}/implib-${kind}/build" -G Ninja
                  -DCMAKE_SYSTEM_NAME=Windows "-DCMAKE_PREFIX_PATH=${prefix}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(kind STREQUAL "MSVC")
    set(expected "/lib/TessaraLogLibrary.lib")
  else()
    set(expected "/lib/libTessaraLogLibrary.dll.a")
  endif()
  if(NOT rc EQUAL 0)
    # The probe did not run: its headline is CMake's own first error, not a verdict on the package.
    string(REGEX MATCH "CMake Error[^\n]*:[ \n]*[^\n]+" cause "${out}")
    string(REGEX REPLACE "^CMake Error[^\n]*:[ \n]*" "" cause "${cause}")
    if(cause STREQUAL "")
      set(cause "cmake exited with ${rc}")
    endif()
    message(FATAL_ERROR "the probe of the ${kind} import library could not configure: ${cause}\n${out}")
  endif()
  if(NOT out MATCHES "implib [A-Z]+: [^\n]*${expected}\n")
    message(FATAL_ERROR "the CMake package does not give ${kind} ${expected}:\n${out}")
  endif()
  message("${kind}: ${expected}")
endforeach()

# The examples as the package carries them, built with the package's own toolchain file.
get_filename_component(toolchain_name "${TOOLCHAIN}" NAME)
run(${CMAKE_COMMAND} -S "${prefix}/examples" -B "${WORK}/examples" -G Ninja
    "-DCMAKE_TOOLCHAIN_FILE=${prefix}/cmake/${toolchain_name}" "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${WORK}/examples")
foreach(program IN ITEMS demo_host.exe quickstart.exe quickstart_cpp.exe)
  if(NOT EXISTS "${WORK}/examples/${program}")
    message(FATAL_ERROR "the package's examples built no ${program}")
  endif()
endforeach()

set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
execute_process(COMMAND pkg-config --cflags --libs tessaralog OUTPUT_VARIABLE flags ERROR_VARIABLE error
                RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config could not give the installed package's flags (${rc}): ${error}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
file(MAKE_DIRECTORY "${WORK}/pc")
run(${CC} "${SOURCE_DIR}/tests/package/consumer/consumer.c" -o "${WORK}/pc/consumer.exe" ${flags})
file(COPY "${prefix}/bin/TessaraLogLibrary.dll" DESTINATION "${WORK}/pc")
run("${SOURCE_DIR}/scripts/wine-run" ${BITS} "${WORK}/pc/consumer.exe")
run(${CXX} -std=c++20 "${SOURCE_DIR}/tests/package/consumer/consumer.cpp" -o "${WORK}/pc/consumer_cpp.exe" ${flags} -static)
run("${SOURCE_DIR}/scripts/wine-run" ${BITS} "${WORK}/pc/consumer_cpp.exe")

# The quick start, from the README.
foreach(file IN ITEMS quickstart.c quickstart.cpp CMakeLists.txt)
  readme_block(${file} text)
  file(READ "${SOURCE_DIR}/examples/quickstart/${file}" expected)
  if(NOT text STREQUAL expected)
    message(FATAL_ERROR "the README's ${file} is not examples/quickstart/${file}")
  endif()
  file(WRITE "${WORK}/quickstart/${file}" "${text}")
  file(WRITE "${WORK}/quickstart-pc/${file}" "${text}")
endforeach()
set(ENV{DIR} "${prefix}")
set(ENV{TOOLCHAIN} "${TOOLCHAIN}")
readme_block(cmake-build steps)
file(WRITE "${WORK}/cmake-build.sh" "${steps}")
run(${CMAKE_COMMAND} -E chdir "${WORK}/quickstart" bash -e "${WORK}/cmake-build.sh")
readme_block(pkg-config steps)
if(arch STREQUAL "x86")
  string(REPLACE "x86_64-w64-mingw32-" "i686-w64-mingw32-" steps "${steps}")
endif()
file(WRITE "${WORK}/pkg-config.sh" "${steps}")
run(${CMAKE_COMMAND} -E chdir "${WORK}/quickstart-pc" bash -e "${WORK}/pkg-config.sh")

foreach(dir IN ITEMS "${WORK}/quickstart/build" "${WORK}/quickstart-pc")
  foreach(file IN ITEMS quickstart.exe quickstart_cpp.exe TessaraLogLibrary.dll)
    if(NOT EXISTS "${dir}/${file}")
      message(FATAL_ERROR "the README's steps left no ${file} in ${dir}")
    endif()
  endforeach()
  run("${SOURCE_DIR}/scripts/readme-by-hand.sh" ${arch} "${prefix}" "${dir}")
endforeach()
