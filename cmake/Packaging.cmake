# The Debian packages: `cpack -G DEB` in a build directory gives
# varnock_<version>_<arch>.deb with the binary, the gzipped man page and the
# copyright file, and python3-varnock_<version>_<arch>.deb with the Python
# module. Two packages, so that the program needs no Python and the module,
# built for one Python version, depends on that one.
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

install(TARGETS varnock RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES "${VARNOCK_MANPAGE_GZ}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(FILES "${VARNOCK_DEBIAN_COPYRIGHT}" DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
if(TARGET _varnock)
  install(FILES "${VARNOCK_DEBIAN_COPYRIGHT}" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-varnock
          COMPONENT python)
endif()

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
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME varnock)
set(CPACK_DEBIAN_PROGRAM_FILE_NAME DEB-DEFAULT)
# The first line is the short description, the rest the long one.
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
"split a layered PSD file into one PNG, TGA or WebP image per layer
varnock reads a layered Photoshop file (PSD) and writes every layer to an
image file of its own: an 8-bit RGBA PNG, or with -tga an uncompressed
32-bit TGA, or with -webp a WebP, at the layer's own size (with -trim the
size of what it shows) and with its transparency. The files
are named after the layers, optionally with the layer index and position.
.
It reads any file in one pass, never crashes on a damaged one, and reports
every layer it could not write, so it can be run from scripts on files that
other people made.")
if(TARGET _varnock)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-varnock)
  set(CPACK_DEBIAN_PYTHON_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The extension is built for this Python version's ABI alone.
  math(EXPR VARNOCK_PYTHON_NEXT_MINOR "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${VARNOCK_PYTHON_NEXT_MINOR}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"PSD and PSB layers as numpy arrays, and varnock's export, from Python
The varnock module reads layered Photoshop files (PSD and PSB) from a path,
bytes or a file object: each layer's metadata, its pixels as an RGBA numpy
array, its rendering as the editor shows it, and the document's composite.
varnock.split() writes the same files and manifest as the varnock program.
Decoding runs with the GIL released, so threads work side by side.")
endif()
include(CPack)
