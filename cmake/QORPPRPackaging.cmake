# The installed package: CMake config with version file, and a pkg-config file.
include(CMakePackageConfigHelpers)

set(QORPPR_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QORPPRWebServicesTools)

install(EXPORT QORPPRWebServicesToolsTargets
  NAMESPACE QORPPR::
  DESTINATION ${QORPPR_CMAKE_PACKAGE_DIR})

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/QORPPRWebServicesToolsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QORPPRWebServicesToolsConfig.cmake
  INSTALL_DESTINATION ${QORPPR_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/QORPPRWebServicesToolsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/QORPPRWebServicesToolsConfig.cmake
  ${PROJECT_BINARY_DIR}/QORPPRWebServicesToolsConfigVersion.cmake
  DESTINATION ${QORPPR_CMAKE_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own folder, so that a prefix moved as a whole still
# builds a consumer, as the CMake package does.
set(QORPPR_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${QORPPR_PKGCONFIG_DIR}")
  set(QORPPR_PKGCONFIG_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  string(REGEX REPLACE "[^/]+" ".." QORPPR_PKGCONFIG_UP "${QORPPR_PKGCONFIG_DIR}")
  set(QORPPR_PKGCONFIG_PREFIX "\${pcfiledir}/${QORPPR_PKGCONFIG_UP}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/QORPPRWebServicesTools.pc.in
  ${PROJECT_BINARY_DIR}/QORPPRWebServicesTools.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/QORPPRWebServicesTools.pc DESTINATION ${QORPPR_PKGCONFIG_DIR})
