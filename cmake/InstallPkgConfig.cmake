# Runs at install time, so that the pkg-config file names the prefix the
# files go to (cmake --install --prefix, or /usr for a package) and the
# library directory as configured (lib, lib64 or a multiarch lib/<triplet>).
set(prefix "${CMAKE_INSTALL_PREFIX}")
foreach(dir libdir includedir)
    if(IS_ABSOLUTE "${FTREADER_PC_${dir}}")
        set(${dir} "${FTREADER_PC_${dir}}")
    else()
        set(${dir} "\${prefix}/${FTREADER_PC_${dir}}")
    endif()
endforeach()
configure_file("${FTREADER_PC_TEMPLATE}" "${FTREADER_PC_OUTPUT}" @ONLY)
if(IS_ABSOLUTE "${FTREADER_PC_libdir}")
    set(destination "${FTREADER_PC_libdir}/pkgconfig")
else()
    set(destination "${CMAKE_INSTALL_PREFIX}/${FTREADER_PC_libdir}/pkgconfig")
endif()
file(INSTALL "${FTREADER_PC_OUTPUT}" DESTINATION "${destination}")
