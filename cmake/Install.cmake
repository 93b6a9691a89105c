# Installation of the shared library and its public C interface, with
# GNUInstallDirs under the prefix:
#   <libdir>/libZorvQRX.so.1.0.0 with the soname links libZorvQRX.so.1 and .so
#   <includedir>/zorvqrx/*.h, zorvqrx.hpp     (the public headers; CStdStr.h and
#                                             MoxExport.h for zorvqrx.hpp)
#   <libdir>/pkgconfig/zorvqrx.pc
#   <libdir>/cmake/ZorvQRX/ZorvQRXConfig.cmake, ZorvQRXConfigVersion.cmake and
#   the exported target ZorvQRX::ZorvQRX (include dir as INTERFACE).
# Only the shared library is installed; the static archive is for the tests.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

file(GLOB zqrx_public_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/zorvqrx/*.h
     ${CMAKE_SOURCE_DIR}/include/zorvqrx/*.hpp)
target_sources(ZorvQRX PUBLIC
  FILE_SET HEADERS BASE_DIRS ${CMAKE_SOURCE_DIR}/include FILES ${zqrx_public_headers})
# The C++ header zorvqrx.hpp takes the runtime's string class: its header and
# the export macros it uses are installed next to it.
install(FILES ${CMAKE_SOURCE_DIR}/QRXCommon/CStdStr.h ${CMAKE_SOURCE_DIR}/QRXCommon/MoxExport.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zorvqrx)

# INCLUDES DESTINATION puts the include dir into the exported target's
# INTERFACE_INCLUDE_DIRECTORIES, for users whose CMake predates file sets.
install(TARGETS ZorvQRX EXPORT ZorvQRXTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(zqrx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ZorvQRX)
install(EXPORT ZorvQRXTargets NAMESPACE ZorvQRX:: DESTINATION ${zqrx_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZorvQRXConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ZorvQRXConfig.cmake INSTALL_DESTINATION ${zqrx_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZorvQRXConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZorvQRXConfig.cmake ${CMAKE_BINARY_DIR}/ZorvQRXConfigVersion.cmake
  DESTINATION ${zqrx_cmake_dir})

# The pkg-config file names absolute directories, so it is written at install
# time, when the prefix is known (cmake --install --prefix may differ from the
# configured CMAKE_INSTALL_PREFIX).
set(zqrx_pc_file ${CMAKE_BINARY_DIR}/pkgconfig/zorvqrx.pc)
install(CODE "
  set(ZQRX_PC_TEMPLATE [[${CMAKE_CURRENT_LIST_DIR}/zorvqrx.pc.in]])
  set(ZQRX_PC_FILE [[${zqrx_pc_file}]])
  set(ZQRX_PC_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
  set(ZQRX_PC_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
  set(ZQRX_PC_VERSION [[${PROJECT_VERSION}]])
")
install(CODE [[
  set(ZQRX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  foreach(dir LIBDIR INCLUDEDIR)
    if(NOT IS_ABSOLUTE "${ZQRX_PC_${dir}}")
      set(ZQRX_PC_${dir} "\${prefix}/${ZQRX_PC_${dir}}")
    endif()
  endforeach()
  configure_file("${ZQRX_PC_TEMPLATE}" "${ZQRX_PC_FILE}" @ONLY)
]])
install(FILES ${zqrx_pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
