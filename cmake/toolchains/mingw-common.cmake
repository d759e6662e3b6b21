# The part of the MinGW-w64 cross builds that both architectures share; the
# including file sets CMAKE_SYSTEM_PROCESSOR and FTREADER_MINGW_TRIPLE.
#
# The -posix compilers are the ones with std::thread and std::mutex. The
# runtime (libgcc, libstdc++, winpthreads) is linked statically so that the
# DLL and the test programs import only system DLLs. Test programs run
# through Wine.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${FTREADER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FTREADER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${FTREADER_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FTREADER_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

find_program(FTREADER_WINE wine)
if(FTREADER_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${FTREADER_WINE})
endif()
