# Cross-build for Windows i686 with mingw-w64 (posix thread model, for std::thread in tests).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TSLOG_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${TSLOG_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TSLOG_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${TSLOG_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TSLOG_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every binary carries its runtime: no libstdc++/libgcc/winpthread DLLs at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and tools run under Wine, in the project's own prefixes.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run;32")
