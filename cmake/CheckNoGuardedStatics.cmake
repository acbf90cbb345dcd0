# cmake -D NM=<nm> -P CheckNoGuardedStatics.cmake -- FILE...
#
# Fails when an object or archive among FILE needs a guard for a static's initialization: a
# function-local static with a non-trivial constructor or destructor. GCC initializes such a
# static through __cxa_guard_acquire, which in the statically linked runtime sets up winpthreads
# state for the calling thread that is never freed when the DLL unloads: a thread handle and an
# event leak per load and unload. A DLL in FILE must not contain the guard routine at all
# (nothing in it may call it); its objects are the ones to name the static.
# Put such an object at namespace scope instead, constant-initialized where it can be.
if(NOT NM)
  message(FATAL_ERROR "CheckNoGuardedStatics: NM is not set")
endif()

set(_files)
set(_collect OFF)
math(EXPR _last "${CMAKE_ARGC} - 1")
foreach(_i RANGE ${_last})
  if(_collect)
    list(APPEND _files "${CMAKE_ARGV${_i}}")
  elseif("${CMAKE_ARGV${_i}}" STREQUAL "--")
    set(_collect ON)
  endif()
endforeach()
if(NOT _files)
  message(FATAL_ERROR "CheckNoGuardedStatics: no files given after --")
endif()

set(_found)
foreach(_file IN LISTS _files)
  if(NOT _file MATCHES "\\.(obj|o|a|dll|DLL)$")
    continue()  # resources and the like hold no code
  endif()
  execute_process(COMMAND "${NM}" -A -C "${_file}"
                  OUTPUT_VARIABLE _symbols ERROR_VARIABLE _error RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "CheckNoGuardedStatics: ${NM} failed on ${_file}: ${_error}")
  endif()
  get_filename_component(_name "${_file}" NAME)
  string(LENGTH "${_file}" _pathLength)
  string(REPLACE "\n" ";" _lines "${_symbols}")
  foreach(_line IN LISTS _lines)
    # nm -A: FILE[:MEMBER]:[ADDRESS] TYPE SYMBOL
    string(LENGTH "${_line}" _lineLength)
    if(_lineLength LESS_EQUAL _pathLength)
      continue()
    endif()
    string(SUBSTRING "${_line}" ${_pathLength} -1 _rest)
    if(NOT _rest MATCHES "^:(([^ :]+):)?[0-9a-fA-F]* +([A-Za-z]) (.*)$")
      continue()
    endif()
    set(_where "${_name}")
    if(CMAKE_MATCH_2)
      set(_where "${_name}(${CMAKE_MATCH_2})")
    endif()
    set(_type "${CMAKE_MATCH_3}")
    set(_symbol "${CMAKE_MATCH_4}")
    if(_file MATCHES "\\.(dll|DLL)$")
      # A linked image: the guard routine is there only because something inside calls it.
      if(_type MATCHES "[Tt]" AND _symbol MATCHES "^_*__cxa_guard_acquire$")
        list(APPEND _found "${_where}: contains __cxa_guard_acquire")
      endif()
    elseif(_symbol MATCHES "^guard variable for (.*)$")
      list(APPEND _found "${_where}: ${CMAKE_MATCH_1}")
    elseif(_type STREQUAL "U" AND _symbol MATCHES "^_*__cxa_guard_acquire$")
      list(APPEND _found "${_where}: calls __cxa_guard_acquire")
    endif()
  endforeach()
endforeach()

if(_found)
  list(REMOVE_DUPLICATES _found)
  string(REPLACE ";" "\n  " _report "${_found}")
  message(FATAL_ERROR
    "Function-local statics that need a thread-safe guard (they leak per DLL load; move them to "
    "namespace scope):\n  ${_report}")
endif()
