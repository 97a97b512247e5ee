# `make package` builds a Debian package of the service under /opt/zov:
# the programs (zov, zovfs, quiex, libdskvol.so), the console's pages, the
# parse rules and the sample settings. The simulators (install component
# "simulators") stay out. The systemd unit is written by `zov install` when
# the package is configured and taken away by `zov remove` before it goes,
# so that the unit an operator gets is the one `zov install` always writes.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zov)
set(CPACK_PACKAGE_VERSION 1.1.60)
set(CPACK_PACKAGE_CONTACT "ZOV developers <zov@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "storage replication job service")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/zov)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL service)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/data/debian/postinst;${PROJECT_SOURCE_DIR}/data/debian/prerm;${PROJECT_SOURCE_DIR}/data/debian/conffiles")
include(CPack)
