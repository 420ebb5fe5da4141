# What `cmake --install` puts under the prefix: the two libraries with their public headers (in
# <prefix>/include/tarn), a CMake package (find_package(TarnHdr) gives TarnHdr::kelp_ae_tarn and
# TarnHdr::lumagrid_tarn), a pkg-config file per library, the tarn_tonemap tool, the licence and
# the notices.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELP_PUBLIC_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/tarn)
set(KELP_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TarnHdr)

foreach(library kelp_ae_tarn lumagrid_tarn)
  target_include_directories(${library} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
install(TARGETS kelp_ae_tarn lumagrid_tarn EXPORT TarnHdrTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The public include tree: these headers include only each other and the system's headers.
install(FILES ${PROJECT_SOURCE_DIR}/host/kelp_ae_tarn.h ${PROJECT_SOURCE_DIR}/host/ae_stats_intel_ipu6.h
              ${PROJECT_SOURCE_DIR}/host/lumagrid_tarn.h
        DESTINATION ${KELP_PUBLIC_HEADER_DIR})

# The command-line tone mapper, which finds the libraries installed beside it.
if(TARGET tarn_tonemap)
  set_target_properties(tarn_tonemap PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS tarn_tonemap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT TarnHdrTargets NAMESPACE TarnHdr:: DESTINATION ${KELP_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TarnHdrConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TarnHdrConfig.cmake INSTALL_DESTINATION ${KELP_PACKAGE_DIR})
# A new major version is a new SONAME: hosts built against another one do not match.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarnHdrConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarnHdrConfig.cmake ${PROJECT_BINARY_DIR}/TarnHdrConfigVersion.cmake
        DESTINATION ${KELP_PACKAGE_DIR})

# pkg-config files that find the prefix from their own place, so that the tree can move.
file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
foreach(library kelp_ae_tarn lumagrid_tarn)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${library}.pc.in ${PROJECT_BINARY_DIR}/${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${library}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NOTICE ${PROJECT_SOURCE_DIR}/docs/api.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
