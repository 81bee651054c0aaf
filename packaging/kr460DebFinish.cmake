# Run by cpack after it has written the packages (CPACK_POST_BUILD_SCRIPTS).
# CPack gives every package with a library in /usr/lib a postinst and postrm
# that call ldconfig; the library packages run it through their ldconfig
# trigger instead (packaging/triggers), as Debian asks, so those two scripts
# are taken out of them again.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  if(NOT name MATCHES "^libkr460(app|issuer)[0-9]+_")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/kr460-finish/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/kr460-finish)
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
  endif()
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(STRINGS ${tree}/DEBIAN/${script} lines REGEX "^[^#]")
      list(FILTER lines EXCLUDE REGEX "^[ \t]*(set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi)[ \t]*$")
      if(lines)
        message(FATAL_ERROR "${name}: ${script} does more than call ldconfig: ${lines}")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${deb}
                  OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -b ${deb} failed")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
