# What the two Windows toolchains (toolchain-mingw64.cmake, x86-64, and
# toolchain-mingw32.cmake, i686) share; each sets CMAKE_SYSTEM_PROCESSOR and
# KR460_MINGW, the mingw-w64 target triplet, and includes this file.
#
# mingw-w64 with the posix thread model (std::thread, std::mutex) and static
# linking, so that the programs and DLLs import only system DLLs. CTest runs
# the test programs under Wine.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KR460_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KR460_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KR460_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KR460_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
