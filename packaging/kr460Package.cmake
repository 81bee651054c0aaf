# The Debian package, built by CPack: `cpack -G DEB` in a build folder
# configured for the prefix /usr, or `make package` at the top (which
# configures one). The package holds what `cmake --install` installs, all of
# it below /usr; its maintainer scripts reload the udev rules, register the
# two controls system-wide and put the browser host manifests where Chromium,
# Chrome and Firefox look for them.
set(KR460_PACKAGE_MAINTAINER "kr460 maintainers <maintainers@kr460.org>" CACHE STRING
    "The Debian package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kr460)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR kr460)
set(CPACK_PACKAGE_CONTACT "${KR460_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host middleware for KR460 USB HID security tokens")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary is the first line of the Description field; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"The token access library (static, with its headers), the application
control KR460App and the initialization control KeyIssuer (shared libraries
with a plain C interface), the kr460 command (demo, token list, script and
browser native messaging host, registration, issuing), the token simulator
kr460-sim, the treecopy program, udev rules that let the user at the seat
open tokens, and the browser extension.")

# The shared libraries the programs and modules link (libhidapi-hidraw0,
# libssl3, the C and C++ run-time) as dpkg-shlibdeps finds them, with their
# versions; the plain names where it is missing.
find_program(KR460_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KR460_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libhidapi-hidraw0, libssl3")
endif()

# shlibs for the two controls; the ldconfig trigger (packaging/triggers) that
# a package with shared libraries in the linker's folders needs.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

# Maintainer scripts, filled with this build's paths.
set(KR460_PKG_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(KR460_PKG_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
set(KR460_PKG_HOST_MANIFESTS ${CMAKE_INSTALL_FULL_DATADIR}/kr460/native-messaging-hosts)
set(_kr460_control "")
foreach(script postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${script}.in
                 ${PROJECT_BINARY_DIR}/packaging/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND _kr460_control ${PROJECT_BINARY_DIR}/packaging/${script})
endforeach()
list(APPEND _kr460_control ${CMAKE_CURRENT_LIST_DIR}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_kr460_control}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
