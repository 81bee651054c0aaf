# What `cmake --install` adds once every folder has defined its targets: the
# CMake package kr460 (imported targets kr460::tokenlib, kr460::app,
# kr460::issuer), the pkg-config files kr460-app.pc and kr460-issuer.pc, the
# man pages, the copyright file and changelog, and the Debian package
# (packaging/). Every destination is relative to the install prefix.
# Included at the end of the top-level CMakeLists.txt.
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/kr460InstallTemplates.cmake)

set(KR460_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kr460
    CACHE STRING "Where the CMake package kr460 is installed, below the prefix")

# The static libraries name source folders as their include directories; a
# consumer of the installed copies gets the installed include/ instead.
function(kr460_build_only_include_dirs target)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT dirs)
    return()
  endif()
  set(wrapped "")
  foreach(d IN LISTS dirs)
    if(d MATCHES "^\\$<")
      list(APPEND wrapped "${d}")
    else()
      list(APPEND wrapped "$<BUILD_INTERFACE:${d}>")
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
endfunction()

# kr460::tokenlib is the static token access library; kr460::crypto and
# kr460::platform come with it because it links them.
set(_kr460_exported "")
foreach(pair kr460_crypto:crypto kr460_platform:platform kr460_tokenlib:tokenlib
             kr460app:app kr460issuer:issuer)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 target)
  list(GET pair 1 name)
  if(TARGET ${target})
    set_property(TARGET ${target} PROPERTY EXPORT_NAME ${name})
    kr460_build_only_include_dirs(${target})
    list(APPEND _kr460_exported ${name})
  endif()
endforeach()

if(TARGET kr460_tokenlib AND TARGET kr460app AND TARGET kr460issuer)
  install(EXPORT kr460Targets NAMESPACE kr460:: DESTINATION ${KR460_INSTALL_CMAKEDIR} COMPONENT dev)
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kr460Config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/kr460Config.cmake
    INSTALL_DESTINATION ${KR460_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kr460ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kr460Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/kr460ConfigVersion.cmake
          DESTINATION ${KR460_INSTALL_CMAKEDIR} COMPONENT dev)
endif()

# pkg-config files, written at install time so that they name the prefix the
# tree is installed to (cmake --install --prefix).
foreach(pc kr460-app kr460-issuer)
  kr460_install_template(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in
                         ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${pc}.pc COMPONENT dev)
endforeach()

# Man pages, compressed as Debian ships them.
find_program(KR460_GZIP gzip REQUIRED)
set(_kr460_man_out "")
foreach(page kr460.1 kr460-sim.1 treecopy.1 kr460-settings.5)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/man/${page})
    continue()
  endif()
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${KR460_GZIP} -9nc ${PROJECT_SOURCE_DIR}/man/${page} > ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND _kr460_man_out ${out})
  # The simulator's page goes with the simulator, the rest with the command.
  set(component tools)
  if(page STREQUAL "kr460-sim.1")
    set(component sim)
  endif()
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
add_custom_target(kr460_man ALL DEPENDS ${_kr460_man_out})

# The licence as a Debian copyright file (machine-readable form) and the
# changelog, which is kept in Debian's format, in the documentation folder.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _kr460_licence)
string(REGEX REPLACE "^MIT License\n\n" "" _kr460_licence "${_kr460_licence}")
string(REGEX MATCH "^Copyright \\(c\\) ([^\n]*)\n\n" _kr460_notice "${_kr460_licence}")
set(_kr460_holder "${CMAKE_MATCH_1}")
if(NOT _kr460_holder)
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) YEAR HOLDER\" line after its title")
endif()
string(LENGTH "${_kr460_notice}" _kr460_len)
string(SUBSTRING "${_kr460_licence}" ${_kr460_len} -1 _kr460_licence)
string(STRIP "${_kr460_licence}" _kr460_licence)
string(REPLACE "\n\n" "\n.\n" _kr460_licence "${_kr460_licence}")
string(REPLACE "\n" "\n " _kr460_licence " ${_kr460_licence}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kr460

Files: *
Copyright: ${_kr460_holder}
License: Expat
${_kr460_licence}
")
set(_kr460_changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${_kr460_changelog}
  COMMAND ${KR460_GZIP} -9nc ${PROJECT_SOURCE_DIR}/CHANGELOG > ${_kr460_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG
  VERBATIM)
add_custom_target(kr460_changelog ALL DEPENDS ${_kr460_changelog})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright ${_kr460_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

include(${PROJECT_SOURCE_DIR}/packaging/kr460Package.cmake)
