# The Debian package: `cpack -G DEB` in a build directory gives
# varnock_<version>_<arch>.deb with the binary, the gzipped man page and the
# copyright file.
# Debian wants man pages gzipped; -n leaves out the name and time stamp so
# that the same page always gives the same bytes.
find_program(VARNOCK_GZIP gzip REQUIRED)
set(VARNOCK_MANPAGE_GZ "${PROJECT_BINARY_DIR}/man/varnock.1.gz")
add_custom_command(
  OUTPUT "${VARNOCK_MANPAGE_GZ}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/man"
  COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/varnock.1" "${PROJECT_BINARY_DIR}/man/varnock.1"
  COMMAND "${VARNOCK_GZIP}" -9 -n -f "${PROJECT_BINARY_DIR}/man/varnock.1"
  DEPENDS "${PROJECT_SOURCE_DIR}/varnock.1"
  COMMENT "Compressing the man page"
  VERBATIM)
add_custom_target(varnock_manpage ALL DEPENDS "${VARNOCK_MANPAGE_GZ}")

# The Debian copyright file, in the machine-readable format, made from
# LICENSE: its copyright line and its permission text, indented by one blank,
# an empty line written " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" VARNOCK_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" VARNOCK_COPYRIGHT_LINE "${VARNOCK_LICENSE}")
set(VARNOCK_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${VARNOCK_LICENSE}" "Permission" VARNOCK_PERMISSION_START)
if(NOT VARNOCK_COPYRIGHT OR VARNOCK_PERMISSION_START LESS 0)
  message(FATAL_ERROR "LICENSE has no copyright line or no permission text")
endif()
string(SUBSTRING "${VARNOCK_LICENSE}" ${VARNOCK_PERMISSION_START} -1 VARNOCK_PERMISSION)
string(STRIP "${VARNOCK_PERMISSION}" VARNOCK_PERMISSION)
string(REPLACE "\n\n" "\n.\n" VARNOCK_PERMISSION "${VARNOCK_PERMISSION}")
string(REPLACE "\n" "\n " VARNOCK_PERMISSION "${VARNOCK_PERMISSION}")
set(VARNOCK_DEBIAN_COPYRIGHT "${PROJECT_BINARY_DIR}/doc/copyright")
file(WRITE "${VARNOCK_DEBIAN_COPYRIGHT}"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: varnock

Files: *
Copyright: ${VARNOCK_COPYRIGHT}
License: Expat

License: Expat
 ${VARNOCK_PERMISSION}
")

install(TARGETS varnock RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${VARNOCK_MANPAGE_GZ}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${VARNOCK_DEBIAN_COPYRIGHT}" DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME varnock)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "varnock maintainers <maintainers@users.noreply.c-seed-71c2b53d.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Only what the install rules above name goes into the package: the tests,
# the benchmarks and the fuzz targets install nothing.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The first line is the short description, the rest the long one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"split a layered PSD file into one PNG or TGA image per layer
varnock reads a layered Photoshop file (PSD) and writes every layer to an
image file of its own: an 8-bit RGBA PNG, or with -tga an uncompressed
32-bit TGA, at the layer's own size and with its transparency. The files
are named after the layers, optionally with the layer index and position.
.
It reads any file in one pass, never crashes on a damaged one, and reports
every layer it could not write, so it can be run from scripts on files that
other people made.")
include(CPack)
