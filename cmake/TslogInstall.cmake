# Install layout, CMake package, pkg-config file and the ZIP package of one architecture:
#   include/TessaraLog.h, include/TessaraLogVersion.h
#   lib/TessaraLogLibrary.lib (import library), lib/TessaraLogLibrary.def, lib/cmake/TessaraLog/, lib/pkgconfig/
#   bin/TessaraLogLibrary.dll and the stand-in service program
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(TSLOG_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/TessaraLog")

set_target_properties(TessaraLogLibrary PROPERTIES EXPORT_NAME TessaraLog)
install(TARGETS TessaraLogLibrary EXPORT TessaraLogTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES "${PROJECT_SOURCE_DIR}/include/TessaraLog.h" "${PROJECT_SOURCE_DIR}/include/TessaraLogVersion.h"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES "${PROJECT_SOURCE_DIR}/LogLibrary/TessaraLogLibrary.def" DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET TessaraLogStandIn)
  install(TARGETS TessaraLogStandIn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT TessaraLogTargets NAMESPACE TessaraLog:: DESTINATION ${TSLOG_CMAKE_DIR})
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/TessaraLogConfig.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/TessaraLogConfig.cmake" INSTALL_DESTINATION ${TSLOG_CMAKE_DIR})
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/TessaraLogConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/TessaraLogConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/TessaraLogConfigVersion.cmake"
        DESTINATION ${TSLOG_CMAKE_DIR})
# The build tree is a package too, for consumers that build against it without installing.
export(EXPORT TessaraLogTargets NAMESPACE TessaraLog:: FILE "${CMAKE_BINARY_DIR}/TessaraLogTargets.cmake")

configure_file("${CMAKE_CURRENT_LIST_DIR}/tessaralog.pc.in" "${CMAKE_CURRENT_BINARY_DIR}/tessaralog.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tessaralog.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_tslog_arch win64)
else()
  set(_tslog_arch win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME TessaraLog)
set(CPACK_PACKAGE_VENDOR "QUARVO")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "TessaraLog-${PROJECT_VERSION}-${_tslog_arch}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
