# Warning and platform settings shared by every target of the project.
add_library(tslog_options INTERFACE)
if(MSVC)
  target_compile_options(tslog_options INTERFACE /W4 /permissive- /utf-8)
else()
  target_compile_options(tslog_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
  # Debug information and __FILE__ name sources relative to the source root (or the build folder),
  # not this machine's folders. clang's CodeView would also record each compiler command line and
  # the folder it ran in.
  target_compile_options(tslog_options INTERFACE
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${CMAKE_BINARY_DIR}/="
    $<$<AND:$<BOOL:${MINGW}>,$<CXX_COMPILER_ID:Clang>>:-gno-codeview-command-line -fdebug-compilation-dir=.>)
endif()
if(WIN32)
  target_compile_definitions(tslog_options INTERFACE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()
if(TSLOG_SANITIZE)
  target_compile_options(tslog_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tslog_options INTERFACE -fsanitize=address,undefined)
endif()
if(TSLOG_SANITIZE_THREADS)
  if(WIN32 OR TSLOG_SANITIZE)
    message(FATAL_ERROR "TSLOG_SANITIZE_THREADS is for the native build, without TSLOG_SANITIZE")
  endif()
  # The lock-free queue, block caches and registry are what it is for: every race they could hide
  # under AddressSanitizer's slower schedule is a report here.
  target_compile_options(tslog_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tslog_options INTERFACE -fsanitize=thread)
endif()
