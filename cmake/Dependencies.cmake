# find_package for the build's outside dependencies, failing with the name of
# the Debian package to install instead of CMake's generic message.
#
#   ftreader_require(<find_package name> <Debian package> [find_package arguments...])
macro(ftreader_require name package)
    find_package(${name} ${ARGN} QUIET)
    if(NOT ${name}_FOUND)
        message(FATAL_ERROR
            "${name} was not found. On Debian or Ubuntu install it with\n"
            "  sudo apt-get install ${package}\n"
            "or run tools/deps, which installs whatever this build is missing.")
    endif()
endmacro()
