# `cpack -G DEB` in a build configured for /usr (the package preset): one
# package with the library, its header, the pkg-config and CMake files,
# ftscan, the manual pages, the completion, the README and the licence.
set(CPACK_PACKAGE_NAME ftreader)
set(CPACK_PACKAGE_VENDOR "The ftreader authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The ftreader authors <ftreader@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The summary line comes first; these are the lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The library, its C header, pkg-config and CMake files, the ftscan command-line
 host with its manual pages and bash completion, and a built-in simulated
 reader.")
# Dependencies from the linked shared libraries (libc, libstdc++, libpng).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The Python package in /usr/lib/python3/dist-packages needs Python; numpy
# and Pillow give it arrays and PNG files.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, python3-numpy, python3-pil")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
