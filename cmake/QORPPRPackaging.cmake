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

# The replay examples, for qorppr-ws --replay-dir and the example programs.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/replay/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/QORPPRWebServicesTools/replay)

# The Debian package of an installation into /usr (./dev package): what cmake --install puts into
# a prefix, stripped, with the dependencies that dpkg-shlibdeps finds for the Debian packages it
# links, a shlibs file for the two libraries, and the copyright and changelog Debian asks for.
set(QORPPR_PACKAGE_MAINTAINER
  "QORPPRWebServicesTools maintainers <maintainers@users.noreply.c-seed-1873bc4f.example>"
  CACHE STRING "Maintainer named by the Debian package")
set(QORPPR_DEBIAN_PACKAGE qorppr-webservicestools)
set(QORPPR_DEBIAN_DOC_DIR ${PROJECT_BINARY_DIR}/debian-doc)
string(TIMESTAMP QORPPR_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in
  ${QORPPR_DEBIAN_DOC_DIR}/usr/share/doc/${QORPPR_DEBIAN_PACKAGE}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
  ${QORPPR_DEBIAN_DOC_DIR}/changelog @ONLY)
# Compressed as Debian wants it: at most, without a name or time in the gzip header.
execute_process(COMMAND gzip -9nc ${QORPPR_DEBIAN_DOC_DIR}/changelog
  OUTPUT_FILE ${QORPPR_DEBIAN_DOC_DIR}/usr/share/doc/${QORPPR_DEBIAN_PACKAGE}/changelog.gz
  COMMAND_ERROR_IS_FATAL ANY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QORPPR_DEBIAN_PACKAGE})
set(CPACK_PACKAGE_VENDOR "QORPPRWebServicesTools maintainers")
set(CPACK_PACKAGE_CONTACT "${QORPPR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "The shared libraries libQORPPRWebServicesTools and libKOVPlatform
with their headers, CMake package and pkg-config file; the command-line tool
qorppr-ws; the loopback PLM simulator qorppr-plm-sim with its fixtures; and
replay examples.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The libraries lie in the loader's folders: its cache is rebuilt once the package is unpacked.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_INSTALLED_DIRECTORIES "${QORPPR_DEBIAN_DOC_DIR}/usr;/usr")
include(CPack)
