cmake_minimum_required(VERSION 3.21)
# Installs the build tree, then configures the consumer project against it for the other Windows
# architecture and natively: find_package must refuse both at configure time, naming the
# package's architecture and the project's. The same two builds with the package's pkg-config
# file and the bare compiler must stop at the header, naming both, before any link.
# -D BUILD_DIR, SOURCE_DIR, WORK, ARCH, OTHER_ARCH, OTHER_TOOLCHAIN, OTHER_CC
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK}/prefix"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()

foreach(target IN ITEMS other native)
  if(target STREQUAL "other")
    set(toolchain "-DCMAKE_TOOLCHAIN_FILE=${OTHER_TOOLCHAIN}")
    set(builds_for "Windows ${OTHER_ARCH}")
  else()
    set(toolchain -DCMAKE_C_COMPILER=gcc)
    set(builds_for "${CMAKE_HOST_SYSTEM_NAME}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/package/consumer" -B "${WORK}/${target}" -G Ninja
                          ${toolchain} "-DCMAKE_PREFIX_PATH=${WORK}/prefix"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("${target}:\n${out}")
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(rc EQUAL 0)
    message(FATAL_ERROR "a project that builds for ${builds_for} accepted the package built for Windows ${ARCH}")
  endif()
  if(NOT flat MATCHES "for Windows ${ARCH}, refused: this project builds for ${builds_for}")
    # The headline names what stopped the configure when it was not the package's refusal.
    string(REGEX MATCH "CMake Error[^\n]*:[ \n]*[^\n]+" cause "${out}")
    string(REGEX REPLACE "^CMake Error[^\n]*:[ \n]*" "" cause "${cause}")
    message(FATAL_ERROR "the refusal does not name Windows ${ARCH} and ${builds_for}; the configure stopped at: ${cause}")
  endif()
endforeach()

set(ENV{PKG_CONFIG_PATH} "${WORK}/prefix/lib/pkgconfig")
execute_process(COMMAND pkg-config --cflags --libs tessaralog OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know the installed package")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
foreach(target IN ITEMS other native)
  if(target STREQUAL "other")
    set(cc ${OTHER_CC})
    set(expected "refused: this compiler builds for Windows ${OTHER_ARCH}; point PKG_CONFIG_PATH at")
  else()
    set(cc gcc)
    set(expected "refused: this compiler does not build for Windows")
  endif()
  execute_process(COMMAND ${cc} "${SOURCE_DIR}/tests/package/consumer/consumer.c" -o "${WORK}/pc-${target}.exe" ${flags}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("pkg-config, ${cc}:\n${out}")
  if(rc EQUAL 0)
    message(FATAL_ERROR "${cc} built a program with the pkg-config file of the package for Windows ${ARCH}")
  endif()
  if(NOT out MATCHES "package for Windows ${ARCH}, ${expected}" OR out MATCHES "undefined reference")
    message(FATAL_ERROR "${cc} with the pkg-config file of Windows ${ARCH}: not refused at the header, naming both")
  endif()
endforeach()
