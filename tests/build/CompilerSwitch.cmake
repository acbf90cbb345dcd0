# A build folder configured with one mingw-w64 compiler, configured again with the other: the
# toolchain refuses and says how to switch (a fresh folder), rather than keep the first compiler
# and fail later on missing headers.
# -D TOOLCHAIN=toolchain file -D WORK=scratch folder
cmake_minimum_required(VERSION 3.21)
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.21)\nproject(switch NONE)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK}" -B "${WORK}/build" -G Ninja "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the first configure (clang) failed:\n${out}")
endif()
foreach(again IN ITEMS "-DTSLOG_MINGW_COMPILER=gcc" "")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK}" -B "${WORK}/build" ${again}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(rc EQUAL 0 OR NOT flat MATCHES "TSLOG_MINGW_COMPILER=gcc, but [^ ]+ was configured with clang")
    message(FATAL_ERROR "configuring with gcc again (${again}) was not refused by name:\n${out}")
  endif()
  if(NOT flat MATCHES "Configure a fresh folder for gcc")
    message(FATAL_ERROR "the refusal does not say how to switch:\n${out}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK}" -B "${WORK}/build" -DTSLOG_MINGW_COMPILER=clang
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the folder's own compiler chosen again was refused:\n${out}")
endif()
message("refused, and accepted again with the folder's own compiler")
