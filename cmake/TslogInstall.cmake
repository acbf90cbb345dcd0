# Install layout, CMake package, pkg-config file and the ZIP package of one architecture:
#   LICENSE, README.md, CHANGELOG.md, docs/ (formatting.md, benchmarks.md and its pictures)
#   include/TessaraLog.h, include/TessaraLogVersion.h, and the C++ interface (header-only):
#   TessaraLog.hpp, TessaraLogFormat.hpp and the four parts of the format check it includes
#   lib/TessaraLogLibrary.lib (Microsoft-format import library), lib/libTessaraLogLibrary.dll.a
#   (GNU format; mingw-w64 builds), lib/TessaraLogLibrary.def (this architecture's, from which
#   both are made), lib/cmake/TessaraLog/, lib/pkgconfig/
#   bin/TessaraLogLibrary.dll, its debug information (TessaraLogLibrary.pdb; a GCC build's
#   TessaraLogLibrary.dll.debug), and the stand-in service program (stripped)
#   examples/ (the demo host and the quick start, each buildable against this package) and
#   cmake/toolchain-mingw-*.cmake (the mingw-w64 toolchain files the README's builds name)
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TSLOG_ARCH x64)
  set(_tslog_zip_arch win64)
else()
  set(TSLOG_ARCH x86)
  set(_tslog_zip_arch win32)
endif()

set(TSLOG_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/TessaraLog")

set_target_properties(TessaraLogLibrary PROPERTIES EXPORT_NAME TessaraLog)
install(TARGETS TessaraLogLibrary EXPORT TessaraLogTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(TSLOG_PUBLIC_HEADERS
  TessaraLog.h TessaraLogVersion.h
  TessaraLog.hpp TessaraLogFormat.hpp
  TessaraLogFormatParse.hpp TessaraLogFormatArgs.hpp TessaraLogFormatCheck.hpp TessaraLogFormatReport.hpp)
list(TRANSFORM TSLOG_PUBLIC_HEADERS PREPEND "${PROJECT_SOURCE_DIR}/include/")
install(FILES ${TSLOG_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TSLOG_DEF_FILE)
  install(FILES "${TSLOG_DEF_FILE}" DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME TessaraLogLibrary.def)
else()
  install(FILES "${PROJECT_SOURCE_DIR}/LogLibrary/TessaraLogLibrary.def" DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TSLOG_MSVC_IMPORT_LIB)
  install(FILES "${TSLOG_MSVC_IMPORT_LIB}" DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TSLOG_DEBUG_FILE)
  install(FILES "${TSLOG_DEBUG_FILE}" DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
        DESTINATION .)
install(FILES "${PROJECT_SOURCE_DIR}/docs/formatting.md" "${PROJECT_SOURCE_DIR}/docs/benchmarks.md" DESTINATION docs)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/benchmarks" DESTINATION docs)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/" DESTINATION examples)
install(FILES "${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-x86_64.cmake" "${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake"
              "${PROJECT_SOURCE_DIR}/cmake/TslogMingwToolchain.cmake"
        DESTINATION cmake)
if(TARGET TessaraLogStandIn)
  install(TARGETS TessaraLogStandIn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT TessaraLogTargets NAMESPACE TessaraLog:: DESTINATION ${TSLOG_CMAKE_DIR})
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/TessaraLogConfig.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/TessaraLogConfig.cmake" INSTALL_DESTINATION ${TSLOG_CMAKE_DIR})
# The usual same-major-version rule, preceded by a check of the consumer's target: the package
# serves one Windows architecture, and refusing any other here lets find_package go on to a
# matching package, or fail at configure time rather than at link time.
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/TessaraLogConfigVersionRule.cmake"
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
file(READ "${CMAKE_CURRENT_BINARY_DIR}/TessaraLogConfigVersionRule.cmake" TSLOG_VERSION_RULE)
configure_file("${CMAKE_CURRENT_LIST_DIR}/TessaraLogConfigVersion.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/TessaraLogConfigVersion.cmake" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/TessaraLogConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/TessaraLogConfigVersion.cmake"
        DESTINATION ${TSLOG_CMAKE_DIR})
# The build tree is a package too, for consumers that build against it without installing.
export(EXPORT TessaraLogTargets NAMESPACE TessaraLog:: FILE "${CMAKE_BINARY_DIR}/TessaraLogTargets.cmake")

configure_file("${CMAKE_CURRENT_LIST_DIR}/tessaralog.pc.in" "${CMAKE_CURRENT_BINARY_DIR}/tessaralog.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tessaralog.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME TessaraLog)
set(CPACK_PACKAGE_VENDOR "QUARVO")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "TessaraLog-${PROJECT_VERSION}-${_tslog_zip_arch}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
