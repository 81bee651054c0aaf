# The Debian packages, built by CPack from the install components:
# `cpack -G DEB` in a build folder configured for the prefix /usr, or
# `make package` at the top (which configures one). One package per
# component:
#
#   app     libkr460app1     the application control KR460App (libkr460app.so.1)
#   issuer  libkr460issuer1  the initialization control KeyIssuer (libkr460issuer.so.1)
#   dev     libkr460-dev     headers, the .so links, the static token access
#                            library, pkg-config files, the CMake package, examples
#   tools   kr460            the kr460 command, treecopy, udev rules, man pages,
#                            the browser extension and native messaging host; its
#                            maintainer scripts reload udev, register both controls
#                            system-wide and put the host manifests where Chromium,
#                            Chrome and Firefox look for them
#   sim     kr460-sim        the token simulator, a development tool
#   python  python3-kr460    the Python module over the two controls
#
# Component "tree" (the project's own documentation folder's examples) is
# installed by `cmake --install` only.
set(_kr460_maintainer "kr460 maintainers <maintainers@kr460.org>")
set(KR460_PACKAGE_MAINTAINER "${_kr460_maintainer}" CACHE STRING "The Debian packages' Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kr460)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR kr460)
set(CPACK_PACKAGE_CONTACT "${KR460_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app issuer dev tools sim python)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kr460)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kr460.org/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
find_program(KR460_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT KR460_DPKG_SHLIBDEPS)
  message(STATUS "dpkg-shlibdeps not found: `cpack -G DEB` will fail (Debian: dpkg-dev)")
endif()

# Exact versions between the packages of one build.
set(_kr460_same "(= ${PROJECT_VERSION})")
set(_kr460_libs "libkr460app1 ${_kr460_same}, libkr460issuer1 ${_kr460_same}")

# Summary (the Description's first line) and the rest, per package.
set(CPACK_DEBIAN_APP_PACKAGE_NAME libkr460app1)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_APP_DESCRIPTION "application control for KR460 security tokens (shared library)
KR460App, the application control for KR460 USB HID security tokens: a
shared library with a plain C interface (and the automation entry points
the kr460 script and browser hosts use) to find tokens, verify PINs, read
and write token data and use the token's RSA and triple DES keys.")

set(CPACK_DEBIAN_ISSUER_PACKAGE_NAME libkr460issuer1)
set(CPACK_DEBIAN_ISSUER_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_ISSUER_DESCRIPTION "initialization control for KR460 security tokens (shared library)
KeyIssuer, the initialization control for KR460 USB HID security tokens: a
shared library with a plain C interface that issues a token from its
issuing files and resets its user PIN.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkr460-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_kr460_libs}, libhidapi-dev, pkgconf | pkg-config")
set(CPACK_COMPONENT_DEV_DESCRIPTION "development files for the KR460 security token libraries
Headers and linker links of the two controls (pkg-config modules
kr460-app and kr460-issuer), the static token access library with its
crypto and platform layers, the CMake package kr460 (kr460::app,
kr460::issuer, kr460::tokenlib) and example programs.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kr460)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_kr460_libs}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "kr460-sim ${_kr460_same}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "command line, udev rules and browser host for KR460 security tokens
The kr460 command (token list, script and browser native messaging host,
class registration, issuing, demo), the treecopy program, udev rules that
let the user at the seat open tokens, and the browser extension with its
native messaging host, put in place for Chromium, Chrome and Firefox.
Both controls are registered system-wide on installation.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME kr460-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_SIM_DESCRIPTION "simulator of KR460 security tokens for development
kr460-sim serves simulated KR460 tokens over Unix-domain sockets (or
loopback TCP), for developing and testing programs that use tokens
without one plugged in. A development tool: the token protocol does not
authenticate the token, so the library scans simulated tokens only when
its backends setting asks for them.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kr460)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any (>= 3.9), ${_kr460_libs}")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python 3 module for KR460 security tokens
The kr460 module drives the KR460App and KeyIssuer controls from Python
through their plain C interface (ctypes), with Python exceptions for the
controls' results.")

# lintian's word on treecopy: built with _FORTIFY_SOURCE=2 like the rest,
# but its reads go into buffers whose size shows only at run time, so the
# compiler has no call to turn into a checked one.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME kr460
        COMPONENT tools EXCLUDE_FROM_ALL)

# The Python module, where Debian's python3 finds it.
set(KR460_INSTALL_PYTHONDIR lib/python3/dist-packages
    CACHE STRING "Where the Debian package puts the Python module, below the prefix")
file(GLOB _kr460_python ${PROJECT_SOURCE_DIR}/python/src/kr460/*.py
     ${PROJECT_SOURCE_DIR}/python/src/kr460/*.pyi ${PROJECT_SOURCE_DIR}/python/src/kr460/py.typed)
install(FILES ${_kr460_python} DESTINATION ${KR460_INSTALL_PYTHONDIR}/kr460
        COMPONENT python EXCLUDE_FROM_ALL)

# Each package's copyright file and changelog (the kr460 package's come
# with every install, cmake/kr460Install.cmake).
foreach(component app issuer dev sim python)
  string(TOUPPER ${component} _kr460_upper)
  install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${_kr460_upper}_PACKAGE_NAME}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# The controls' symbols files, from their version scripts: every exported
# name with its version node, since the first version.
set(_kr460_first_version 0.1.0)
foreach(pair app:kr460app:${PROJECT_SOURCE_DIR}/appcontrol/kr460app.map
             issuer:kr460issuer:${PROJECT_SOURCE_DIR}/issuer/keyissuer.map)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 library)
  list(GET pair 2 map)
  string(TOUPPER ${component} _kr460_upper)
  file(READ ${map} _kr460_map)
  string(REGEX MATCH "^[ \t\n]*([A-Z0-9_]+)[ \t\n]*{" _kr460_node "${_kr460_map}")
  set(_kr460_node ${CMAKE_MATCH_1})
  string(REGEX MATCH "global:([^}]*)local:" _kr460_global "${_kr460_map}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" _kr460_names "${CMAKE_MATCH_1}")
  set(_kr460_symbols "lib${library}.so.1 ${CPACK_DEBIAN_${_kr460_upper}_PACKAGE_NAME} #MINVER#\n")
  string(APPEND _kr460_symbols "* Build-Depends-Package: ${CPACK_DEBIAN_DEV_PACKAGE_NAME}\n")
  string(APPEND _kr460_symbols " ${_kr460_node}@${_kr460_node} ${_kr460_first_version}\n")
  list(SORT _kr460_names)
  foreach(n IN LISTS _kr460_names)
    string(APPEND _kr460_symbols " ${n}@${_kr460_node} ${_kr460_first_version}\n")
  endforeach()
  set(_kr460_dir ${PROJECT_BINARY_DIR}/packaging/${component})
  file(WRITE ${_kr460_dir}/symbols "${_kr460_symbols}")
  file(CHMOD ${_kr460_dir}/symbols PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # The libraries lie in the linker's folders: ldconfig runs through the
  # trigger (the scripts CPack writes to call it go again in kr460DebFinish).
  set(CPACK_DEBIAN_${_kr460_upper}_PACKAGE_CONTROL_EXTRA ${_kr460_dir}/symbols
      ${CMAKE_CURRENT_LIST_DIR}/triggers)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/appcontrol/kr460app.map ${PROJECT_SOURCE_DIR}/issuer/keyissuer.map)

# Maintainer scripts, filled with this build's paths.
set(KR460_PKG_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(KR460_PKG_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
set(KR460_PKG_HOST_MANIFESTS ${CMAKE_INSTALL_FULL_DATADIR}/kr460/native-messaging-hosts)
set(KR460_PKG_PYTHON_PACKAGE ${CPACK_DEBIAN_PYTHON_PACKAGE_NAME})
foreach(pair tools:postinst tools:prerm tools:postrm python:python-postinst python:python-prerm)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 script)
  string(REGEX REPLACE "^python-" "" name ${script})
  string(TOUPPER ${component} _kr460_upper)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${script}.in
                 ${PROJECT_BINARY_DIR}/packaging/${component}/${name} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_${_kr460_upper}_PACKAGE_CONTROL_EXTRA
       ${PROJECT_BINARY_DIR}/packaging/${component}/${name})
endforeach()

set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/kr460DebFinish.cmake)

include(CPack)
