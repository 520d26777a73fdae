# A Debian package of what `cmake --install` installs (KovaInstall.cmake),
# under /usr:
#
#   cpack --config BUILD/CPackConfig.cmake -G DEB -B OUT   (or: cmake --build BUILD --target package)
#
# Its dependencies are those of the binaries, as dpkg-shlibdeps (dpkg-dev)
# finds them; the headers also need the Debian packages suggested.
set(KOVA_PACKAGE_CONTACT "libkovananoappclients developers <kovananoappclients@localhost>"
    CACHE STRING "The maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME kovananoappclients)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KOVA_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Nanoapp clients of the context hub, with the simulated device kova-sim")
set(CPACK_PACKAGE_DESCRIPTION
    "libkovananoappclients.so pairs its feature clients with their nanoapps on the context hub \
and reports their metrics to the stats service as vendor atoms. kova-sim runs it on a simulated \
device (the context hub HAL or the CHRE daemon, the nanoapps, the display and the stats \
service) driven by the bundled scenarios; kova-msg decodes captured host messages.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
    "libflatbuffers-dev, android-liblog-dev, android-libutils-dev, android-libbase-dev")
# `package_source` (CPack's source package, which include(CPack) brings)
# takes the source tree without the build directories and git's own. CPack
# writes these expressions into quoted strings of its configuration files,
# where a backslash would start an escape: a dot is matched as [.].
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "[.]profraw$")
include(CPack)
