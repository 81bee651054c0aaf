# kr460_method_help(TEXT methods.txt PREFIX KR460App HEADER out.h)
#
# A control's method texts (appcontrol/methods.txt, issuer/methods.txt): for
# each "@@ Name" section its "help:" line is the method's help string, one
# sentence. Sets HELP_<Name> in the caller's scope, for the IDL template's
# @HELP_<Name>@, and writes HEADER with one "#define <PREFIX>_HELP_<Name>"
# per method, which the method rows take (component/method_table.h). The
# rest of each section is docs/methods.md's (scripts/methods-doc.py).
function(kr460_method_help)
  cmake_parse_arguments(H "" "TEXT;PREFIX;HEADER" "" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${H_TEXT})
  file(READ ${H_TEXT} text)
  string(REGEX MATCHALL "@@ [A-Za-z0-9]+\nhelp: [^\n]*" rows "${text}")
  set(defs "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^@@ ([A-Za-z0-9]+)\nhelp: (.*)$" "\\1" name "${row}")
    string(REGEX REPLACE "^@@ ([A-Za-z0-9]+)\nhelp: (.*)$" "\\2" help "${row}")
    if(help MATCHES "[\"\\\\]")
      message(FATAL_ERROR "${H_TEXT}: the help of ${name} holds a double quote or a backslash")
    endif()
    set(HELP_${name} "${help}" PARENT_SCOPE)
    string(APPEND defs "#define ${H_PREFIX}_HELP_${name} \"${help}\"\n")
  endforeach()
  file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${H_TEXT})
  set(content "// Made by the build from ${source}; do not edit.\n#pragma once\n${defs}")
  set(old "")
  if(EXISTS ${H_HEADER})
    file(READ ${H_HEADER} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${H_HEADER} "${content}")
  endif()
endfunction()
