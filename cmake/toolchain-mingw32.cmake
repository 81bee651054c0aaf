# Cross-building the Windows form for i686 on Debian with mingw-w64: the
# 32-bit controls, kr460.exe and treecopy.exe, for the 32-bit hosts (IE mode,
# 32-bit Office, the script hosts of SysWOW64). What both Windows builds
# share is toolchain-mingw-common.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KR460_MINGW i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
