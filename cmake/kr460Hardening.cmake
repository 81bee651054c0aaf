# Hardened Linux binaries, as Debian builds them (dpkg-buildflags with
# hardening=+all): position-independent executables, stack protector,
# _FORTIFY_SOURCE=2 where the build optimizes, and full RELRO with immediate
# binding. Sanitizer builds keep their own instrumentation instead.
include_guard(GLOBAL)

option(KR460_HARDEN "Build Linux binaries hardened (PIE, stack protector, fortify, RELRO, BIND_NOW)"
       ON)
if(WIN32 OR NOT KR460_HARDEN OR KR460_SANITIZE OR KR460_TSAN OR CMAKE_CXX_FLAGS MATCHES "sanitize")
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong -fstack-clash-protection
                    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro -Wl,-z,now)
