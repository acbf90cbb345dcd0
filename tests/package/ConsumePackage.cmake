# Installs the build tree into a scratch prefix, builds a consumer project against it twice (the
# CMake package, and the pkg-config file with the bare compilers), from C and from C++, and runs
# them under Wine.
# -D BUILD_DIR, SOURCE_DIR, TOOLCHAIN, BITS, CC, CXX, WORK
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/package/consumer" -B "${WORK}/cmake" -G Ninja
    "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${WORK}/cmake")
file(COPY "${prefix}/bin/TessaraLogLibrary.dll" DESTINATION "${WORK}/cmake")
run("${SOURCE_DIR}/scripts/wine-run" ${BITS} "${WORK}/cmake/consumer.exe")
run("${SOURCE_DIR}/scripts/wine-run" ${BITS} "${WORK}/cmake/consumer_cpp.exe")

set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")

execute_process(COMMAND pkg-config --cflags --libs tessaralog OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(flags UNIX_COMMAND "${flags}")
file(MAKE_DIRECTORY "${WORK}/pc")
run(${CC} "${SOURCE_DIR}/tests/package/consumer/consumer.c" -o "${WORK}/pc/consumer.exe" ${flags})
file(COPY "${prefix}/bin/TessaraLogLibrary.dll" DESTINATION "${WORK}/pc")
run("${SOURCE_DIR}/scripts/wine-run" ${BITS} "${WORK}/pc/consumer.exe")
run(${CXX} -std=c++20 "${SOURCE_DIR}/tests/package/consumer/consumer.cpp" -o "${WORK}/pc/consumer_cpp.exe" ${flags} -static)
run("${SOURCE_DIR}/scripts/wine-run" ${BITS} "${WORK}/pc/consumer_cpp.exe")
