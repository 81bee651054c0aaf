# Runs inside the install script (see kr460InstallTemplates.cmake): fills one
# template with the paths of this installation and installs it.
foreach(dir BINDIR LIBDIR INCLUDEDIR LIBEXECDIR)
  if(IS_ABSOLUTE "${KR460_${dir}}")
    set(KR460_FULL_${dir} "${KR460_${dir}}")
    set(KR460_PC_${dir} "${KR460_${dir}}")
  else()
    set(KR460_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${KR460_${dir}}")
    set(KR460_PC_${dir} "\${prefix}/${KR460_${dir}}")
  endif()
endforeach()
set(KR460_PREFIX "${CMAKE_INSTALL_PREFIX}")
# The launcher quotes paths for sh: inside single quotes everything is
# literal but the quote itself, written as '\''.
string(REPLACE "'" "'\\''" _quoted "${KR460_FULL_BINDIR}/kr460")
set(KR460_KR460_SH "'${_quoted}'")
# The manifest names its launcher in a JSON string.
string(REPLACE "\\" "\\\\" KR460_LAUNCHER_JSON "${KR460_FULL_LIBEXECDIR}/kr460/kr460-native-host")
string(REPLACE "\"" "\\\"" KR460_LAUNCHER_JSON "${KR460_LAUNCHER_JSON}")

if(IS_ABSOLUTE "${KR460_DESTINATION}")
  set(_dest "${KR460_DESTINATION}")
else()
  set(_dest "${CMAKE_INSTALL_PREFIX}/${KR460_DESTINATION}")
endif()
# One staging folder per destination, so that installs into different places
# from one build tree do not overwrite each other's files.
string(SHA1 _key "$ENV{DESTDIR}|${_dest}")
set(_staged "${KR460_STAGE_ROOT}/${_key}/${KR460_NAME}")
configure_file("${KR460_TEMPLATE}" "${_staged}" @ONLY)
file(INSTALL DESTINATION "${_dest}" TYPE FILE PERMISSIONS ${KR460_PERMISSIONS} FILES "${_staged}")
