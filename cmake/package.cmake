# The Debian package: `cmake --workflow --preset package` writes
# build/package/korvalen_<version>_<arch>.deb from the install rules in
# cmake/install.cmake.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvalen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "korvalen developers")
set(CPACK_PACKAGE_CONTACT "korvalen developers <korvalen@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "change the field structure of dBASE table files")
set(CPACK_PACKAGE_DESCRIPTION
"korvalen adds, removes, renames, retypes and resizes the fields of dBASE
table files (.dbf). It writes a new table with the new structure, copies
every record into it field by field, and puts the new file in the old
one's place, keeping the old table under a backup name. It works on a
full-screen editor or from a script of FILE / ADD / CHANGE / DELETE / END
blocks.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "korvalen developers <korvalen@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the binary links (dpkg-dev's dpkg-shlibdeps,
# and CPack's use of file(1) to find the binaries); else the two it needs.
find_program(KORVALEN_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KORVALEN_FILE_COMMAND file)
if(KORVALEN_DPKG_SHLIBDEPS AND KORVALEN_FILE_COMMAND)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

include(CPack)
