# The Debian package (tools/package.sh builds it): the binary, the man page, the demo node with its
# doors and the systemd units, its dependencies computed by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Brenvix maintainers <maintainers@brenvix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "door menu for bulletin-board systems")
set(CPACK_PACKAGE_DESCRIPTION "Brenvix shows a BBS caller ANSI menus of categories and programs,\n runs the operator's batch file for the chosen program and charges the minutes\n used. It runs on Linux on an emulated PC of its own, wired to telnet, raw TCP,\n a socket the BBS hands over, the standard streams or a serial device.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The postinst makes the system user `brenvix` the units run as (with adduser, which is why the
# package depends on it; packaging/sysusers says the same for systemd-sysusers).
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian's own rules for the files of a package: the man page compressed, a copyright file and a
# changelog in the package's doc directory. Applied to the staged tree just before it is packed.
set(CPACK_BRENVIX_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_BRENVIX_DOC_DIR share/doc/brenvix)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian_files.cmake)
include(CPack)
