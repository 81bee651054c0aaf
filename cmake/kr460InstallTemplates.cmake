# kr460_install_template(TEMPLATE DESTINATION NAME [PROGRAM] [COMPONENT C] [DEFINE VAR=VALUE...])
#
# Installs TEMPLATE as DESTINATION/NAME (DESTINATION relative to the prefix,
# or absolute), with @KR460_PREFIX@, @KR460_BINDIR@, @KR460_LIBDIR@,
# @KR460_INCLUDEDIR@ and @KR460_LIBEXECDIR@ replaced by the install-time
# paths, so that `cmake --install --prefix DIR` and DESTDIR give files that
# name where the tree really lives. PROGRAM makes the file executable; each
# DEFINE sets one more @VAR@.
include_guard(GLOBAL)

function(kr460_install_template template destination name)
  set(perms OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  cmake_parse_arguments(T "PROGRAM" "COMPONENT" "DEFINE" ${ARGN})
  if(NOT T_COMPONENT)
    set(T_COMPONENT dev)
  endif()
  if(T_PROGRAM)
    list(APPEND perms OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
  endif()
  set(defines "")
  foreach(d IN LISTS T_DEFINE)
    string(REGEX REPLACE "=.*" "" var "${d}")
    string(REGEX REPLACE "^[^=]*=" "" value "${d}")
    string(APPEND defines "set(${var} [[${value}]])\n")
  endforeach()
  install(CODE "
    set(KR460_TEMPLATE [[${template}]])
    set(KR460_DESTINATION [[${destination}]])
    set(KR460_NAME [[${name}]])
    set(KR460_PERMISSIONS ${perms})
    set(KR460_STAGE_ROOT [[${PROJECT_BINARY_DIR}/install-templates]])
    set(KR460_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
    set(KR460_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
    set(KR460_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
    set(KR460_LIBEXECDIR [[${CMAKE_INSTALL_LIBEXECDIR}]])
    set(KR460_VERSION [[${PROJECT_VERSION}]])
    ${defines}    include([[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kr460InstallTemplate.cmake]])"
    COMPONENT ${T_COMPONENT})
endfunction()
