# What `cmake --install` puts under the prefix besides the programs (which their own folders
# install): the desktop entry, AppStream metainfo, MIME types of our own files, the application
# icon, the manual; and the Debian package that `cpack -G DEB` builds from the same tree.
include(GNUInstallDirs)

set(QUARN_APP_ID io.github.quarniso.QuarnISO)
set(dist ${PROJECT_SOURCE_DIR}/dist/linux)

install(FILES ${dist}/${QUARN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${dist}/${QUARN_APP_ID}.metainfo.xml ${CMAKE_BINARY_DIR}/dist/${QUARN_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/dist/${QUARN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${dist}/${QUARN_APP_ID}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${dist}/icons/${QUARN_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${dist}/icons/${size}x${size}/${QUARN_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/quarniso.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The manual: Help reads it from <prefix>/share/doc/quarniso (next to ../share of the program).
file(GLOB manual_pages ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quarniso)
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/screenshots)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/screenshots DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quarniso)
endif()

# ---- Debian package ------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarniso)
set(CPACK_PACKAGE_VENDOR "The QuarnISO developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CD/DVD image editor (desktop program and console tools)")
set(CPACK_PACKAGE_DESCRIPTION "QuarnISO opens, edits, extracts, converts and makes bootable CD and DVD images.\nThe package holds the desktop program quarniso and the console tools qiso,\nqconvert and qdisc.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The QuarnISO developers <quarniso@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/quarniso/quarniso)
# Run-time libraries (Qt, the C++ library) come from dpkg-shlibdeps on the installed programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded as plugins, so dpkg-shlibdeps cannot see them: Qt's SVG image-format and icon-engine
# plugins, which draw the program's icons (compiled-in SVG). cpack adds the libraries it finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# (The X11 platform plugin Qt loads at start comes with libqt6gui6.) The file types, icons and
# desktop entry are picked up by the triggers of shared-mime-info, hicolor and desktop-file-utils.
include(CPack)
