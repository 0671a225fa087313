# The Debian package: `cpack -G DEB` in a build folder (scripts/check-package builds, installs,
# starts and removes it). Included from the top CMakeLists.txt, whose scope CPack reads.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kabrino)
set(CPACK_PACKAGE_VENDOR "kabrino developers")
set(CPACK_PACKAGE_CONTACT "kabrino developers <kabrino@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wizard that makes a system-restore USB stick")
set(CPACK_PACKAGE_DESCRIPTION
    "kabrino downloads a system's files from the maker's update server onto a mounted USB stick
and rewrites the stick's boot.cfg so that the chosen machine boots from it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# dpkg-shlibdeps turns the libraries the binary links (libqt6core6, libqt6gui6, libqt6widgets6,
# libqt6network6, libqt6xml6, libc6, libstdc++6) into versioned dependencies. The window also
# needs Qt's platform plugins, which no library link shows.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window is Chinese (and an English window still shows the catalogue's Chinese descriptions):
# without a font that has the glyphs it is a row of boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-noto-cjk | fonts-wqy-zenhei | fonts-wqy-microhei")
# The toolkit's own Chinese texts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
include(CPack)
