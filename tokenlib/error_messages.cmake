# The token library's messages from their one list, tokenlib/error_messages.def:
#   kr460_message_rows(DEF TEXTS COMMENTS)  the texts and their codes, in order
#   kr460_write_gbk_table(DEF OUT ICONV)   the GBK table's rows, a C++ include
#                                          ("\xNN..." strings; iconv makes the
#                                          bytes)
#   kr460_write_python_messages(DEF OUT)   the Python package's _messages.py
# As a script (cmake -P) it writes the Python module: -DKR460_MESSAGES_DEF=...
# -DKR460_MESSAGES_OUT=... [-DKR460_MESSAGES_CHECK=committed copy]
include_guard(GLOBAL)

function(kr460_message_rows def texts_var comments_var)
  file(STRINGS ${def} lines REGEX "^KR460_MESSAGE\\(" ENCODING UTF-8)
  set(texts "")
  set(comments "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^KR460_MESSAGE\\(([0-9A-Fa-fx]+|other), \"([^\"\\\\]*)\"\\)$")
      message(FATAL_ERROR "${def}: not a message row: ${line}")
    endif()
    list(APPEND comments "${CMAKE_MATCH_1}")
    list(APPEND texts "${CMAKE_MATCH_2}")
  endforeach()
  set(${texts_var} "${texts}" PARENT_SCOPE)
  set(${comments_var} "${comments}" PARENT_SCOPE)
endfunction()

function(kr460_write_gbk_table def out iconv)
  kr460_message_rows(${def} texts comments)
  set(utf8 ${out}.utf8)
  list(JOIN texts "\n" joined)
  file(WRITE ${utf8} "${joined}\n")
  execute_process(COMMAND ${iconv} -f UTF-8 -t GBK ${utf8} OUTPUT_FILE ${out}.gbk
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${def}: iconv cannot write the texts in GBK: ${err}")
  endif()
  # One line per text: GBK's bytes never include a line feed.
  file(READ ${out}.gbk hex HEX)
  string(REGEX MATCHALL ".." bytes "${hex}")
  set(body "// Made from tokenlib/error_messages.def: the same texts in GBK (code page 936).\n")
  set(row "")
  set(i 0)
  foreach(b IN LISTS bytes)
    if(b STREQUAL "0a")
      list(GET comments ${i} code)
      string(APPEND body "    \"${row}\",  // ${code}\n")
      set(row "")
      math(EXPR i "${i} + 1")
    else()
      string(TOUPPER "${b}" b)
      string(APPEND row "\\x${b}")
    endif()
  endforeach()
  file(REMOVE ${utf8} ${out}.gbk)
  file(CONFIGURE OUTPUT ${out} CONTENT "${body}" @ONLY)
endfunction()

function(kr460_write_python_messages def out)
  kr460_message_rows(${def} texts comments)
  set(body "\"\"\"The token library's messages, made from tokenlib/error_messages.def (do not edit:
`cmake --build --preset release --target error-messages` writes this file). Entry 0 for code 0,
entry k for 0xF0000000 + k (k = 1 to 26), the last for every other code.\"\"\"

LIBRARY_MESSAGES = (\n")
  set(i 0)
  foreach(text IN LISTS texts)
    list(GET comments ${i} code)
    string(APPEND body "    \"${text}\",  # ${code}\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND body ")\n")
  file(CONFIGURE OUTPUT ${out} CONTENT "${body}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kr460_write_python_messages(${KR460_MESSAGES_DEF} ${KR460_MESSAGES_OUT})
  # -DKR460_MESSAGES_CHECK=FILE: FILE must be what was just written.
  if(KR460_MESSAGES_CHECK)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${KR460_MESSAGES_CHECK}
                            ${KR460_MESSAGES_OUT} RESULT_VARIABLE differs)
    if(differs)
      message(FATAL_ERROR "${KR460_MESSAGES_CHECK} is not what error_messages.def makes: run "
                          "cmake --build --preset release --target error-messages")
    endif()
  endif()
endif()
