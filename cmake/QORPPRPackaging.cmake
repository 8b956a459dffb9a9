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

# The prefix is filled in at install time, so that `cmake --install --prefix DIR` gets it right.
configure_file(${PROJECT_SOURCE_DIR}/cmake/QORPPRWebServicesTools.pc.in
  ${PROJECT_BINARY_DIR}/QORPPRWebServicesTools.pc.in @ONLY)
install(CODE "
  file(READ \"${PROJECT_BINARY_DIR}/QORPPRWebServicesTools.pc.in\" pc)
  string(REPLACE \"%PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
  file(WRITE \"${PROJECT_BINARY_DIR}/QORPPRWebServicesTools.pc\" \"\${pc}\")
")
install(FILES ${PROJECT_BINARY_DIR}/QORPPRWebServicesTools.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
