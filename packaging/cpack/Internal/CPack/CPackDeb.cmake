# CPack's own DEB preparation, with one change: for a package with a shared
# library below /usr/lib it writes a postinst and a postrm that run
# ldconfig. Debian updates the loader's cache through dpkg's ldconfig
# trigger instead (packaging/debian/libkobrex0/triggers), and lintian warns
# about the scripts (maintscript-calls-ldconfig), so they are not written.
# CPack finds this file first through CPACK_MODULE_PATH.
include("${CMAKE_ROOT}/Modules/Internal/CPack/CPackDeb.cmake")
set(GEN_CPACK_DEBIAN_GENERATE_POSTINST 0)
set(GEN_CPACK_DEBIAN_GENERATE_POSTRM 0)
