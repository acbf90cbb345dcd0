# The compilers of both mingw-w64 toolchain files; TSLOG_MINGW_TRIPLE names the target.
set(TSLOG_MINGW_COMPILER clang CACHE STRING "Compiler for the mingw-w64 target: clang (with lld) or gcc")
set_property(CACHE TSLOG_MINGW_COMPILER PROPERTY STRINGS clang gcc)
# try_compile projects see the choice too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TSLOG_MINGW_COMPILER TSLOG_MINGW_TRIPLE)
# A build folder keeps the compiler of its first configure (CMake reads it once): another choice
# on the same folder is refused here, before anything is built with a mix of the two.
if(DEFINED CACHE{TSLOG_MINGW_COMPILER_OF_FOLDER}
   AND NOT "$CACHE{TSLOG_MINGW_COMPILER_OF_FOLDER}" STREQUAL "${TSLOG_MINGW_COMPILER}")
  message(FATAL_ERROR "TSLOG_MINGW_COMPILER=${TSLOG_MINGW_COMPILER}, but ${CMAKE_BINARY_DIR} was configured with "
                      "$CACHE{TSLOG_MINGW_COMPILER_OF_FOLDER}, which a build folder keeps. Configure a fresh folder for "
                      "${TSLOG_MINGW_COMPILER} (delete this one, or give -B another), or keep this one with "
                      "-DTSLOG_MINGW_COMPILER=$CACHE{TSLOG_MINGW_COMPILER_OF_FOLDER}.")
endif()
set(TSLOG_MINGW_COMPILER_OF_FOLDER "${TSLOG_MINGW_COMPILER}" CACHE INTERNAL "the compiler this build folder was configured with")

# GCC's own files: libstdc++, libgcc and their headers, shared by both compilers.
set(TSLOG_MINGW_GCC_DIR "/usr/lib/gcc/${TSLOG_MINGW_TRIPLE}/12-posix")

if(TSLOG_MINGW_COMPILER STREQUAL "gcc")
  set(CMAKE_C_COMPILER   ${TSLOG_MINGW_TRIPLE}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${TSLOG_MINGW_TRIPLE}-g++-posix)
  set(_tslog_link_flags "")
else()
  set(CMAKE_C_COMPILER   clang-16)
  set(CMAKE_CXX_COMPILER clang++-16)
  set(CMAKE_C_COMPILER_TARGET   ${TSLOG_MINGW_TRIPLE})
  set(CMAKE_CXX_COMPILER_TARGET ${TSLOG_MINGW_TRIPLE})
  # clang does not look for GCC's libstdc++ under the -posix folder by itself.
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
      "${TSLOG_MINGW_GCC_DIR}/include/c++"
      "${TSLOG_MINGW_GCC_DIR}/include/c++/${TSLOG_MINGW_TRIPLE}"
      "${TSLOG_MINGW_GCC_DIR}/include/c++/backward")
  # Debug information as CodeView, which lld gathers into a PDB.
  set(CMAKE_C_FLAGS_INIT   "-gcodeview")
  set(CMAKE_CXX_FLAGS_INIT "-gcodeview")
  # lld 16, which knows clang 16's directives; GCC's runtime libraries and its crtbegin.o and
  # crtend.o (-B), not mingw-w64's: on x86 GCC's register the DWARF unwind tables, without which
  # every C++ exception ends the process. The compile flags above reach clang's link step too,
  # where it would warn they are unused.
  set(_tslog_link_flags
      "-fuse-ld=lld --ld-path=/usr/bin/ld.lld-16 -B${TSLOG_MINGW_GCC_DIR} -L${TSLOG_MINGW_GCC_DIR} -Wno-unused-command-line-argument")
  # GCC's driver adds winpthread for the posix thread model; clang's does not. lld resolves
  # static archives in any order, so the place of -lpthread does not matter.
  set(CMAKE_C_STANDARD_LIBRARIES   "-lpthread" CACHE STRING "")
  set(CMAKE_CXX_STANDARD_LIBRARIES "-lpthread" CACHE STRING "")
  # binutils' tools read the objects as well as LLVM's, and the build's checks parse their output.
  foreach(_tool IN ITEMS nm objcopy objdump)
    string(TOUPPER ${_tool} _var)
    set(CMAKE_${_var} "/usr/bin/${TSLOG_MINGW_TRIPLE}-${_tool}" CACHE FILEPATH "")
  endforeach()
endif()
set(CMAKE_RC_COMPILER ${TSLOG_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TSLOG_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every binary carries its runtime: no libstdc++/libgcc/winpthread DLLs at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++ ${_tslog_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ ${_tslog_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ ${_tslog_link_flags}")
