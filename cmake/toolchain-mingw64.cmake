# Cross-building the Windows form for x86-64 on Debian with mingw-w64 (the
# part both Windows builds share is toolchain-mingw-common.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KR460_MINGW x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
