# Cross-build for Windows i686 for the mingw-w64 target: clang and lld by default (lld writes
# the PDB that Visual Studio and WinDbg read), or mingw-w64's GCC with -DTSLOG_MINGW_COMPILER=gcc.
# Both use mingw-w64's headers, C runtime import libraries and GCC's libstdc++ (posix thread
# model, for std::thread in tests).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TSLOG_MINGW_TRIPLE i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/TslogMingwToolchain.cmake")

# In the project's tree, tests and tools run under Wine, in the project's own prefixes.
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run;32")
endif()
