# Cross build for i686 Windows (the 32-bit ABI) with the Debian MinGW-w64 compilers.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(FTREADER_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
