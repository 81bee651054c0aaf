# Cross-building the Windows form (x86-64) on Debian with mingw-w64: the
# posix thread model (std::thread, std::mutex) and static linking, so that
# the programs and DLLs import only system DLLs. CTest runs the test
# programs under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KR460_MINGW x86_64-w64-mingw32)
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
