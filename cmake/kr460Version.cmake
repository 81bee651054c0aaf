# The project's version in its programs and images.
#
# kr460_version_text(TARGET): the program prints PROJECT_VERSION for
# --version (KR460_VERSION, a string literal).
#
# kr460_version_resource(TARGET DESCRIPTION text [FILE_VERSION a.b.c.d]):
# on Windows, a version resource (cmake/version.rc.in) with CompanyName,
# ProductName, ProductVersion (PROJECT_VERSION), FileVersion (FILE_VERSION,
# by default PROJECT_VERSION), FileDescription, InternalName,
# OriginalFilename (the target's file name) and LegalCopyright. The controls
# carry their own (component/win/control.rc.in) with the same strings.
set(KR460_COMPANY "kr460")
set(KR460_PRODUCT "kr460")
set(KR460_COPYRIGHT "Copyright (c) 2026 kr460 maintainers (MIT License)")

function(kr460_version_text target)
  target_compile_definitions(${target} PRIVATE KR460_VERSION="${PROJECT_VERSION}")
endfunction()

# kr460_version_commas(VERSION OUT): "0.1.0" -> "0,1,0,0" (four numbers, as
# FILEVERSION and PRODUCTVERSION take them).
function(kr460_version_commas version out)
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts n)
  while(n LESS 4)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  list(JOIN parts "," text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(kr460_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(V "" "DESCRIPTION;FILE_VERSION;FILE_NAME" "" ${ARGN})
  if(NOT V_FILE_VERSION)
    set(V_FILE_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT V_FILE_NAME)
    set(V_FILE_NAME ${target}${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  kr460_version_commas(${V_FILE_VERSION} V_FILE_VERSION_COMMAS)
  kr460_version_commas(${PROJECT_VERSION} V_PRODUCT_VERSION_COMMAS)
  set(V_PRODUCT_VERSION ${PROJECT_VERSION})
  set(V_COMPANY ${KR460_COMPANY})
  set(V_PRODUCT ${KR460_PRODUCT})
  set(V_COPYRIGHT ${KR460_COPYRIGHT})
  set(V_INTERNAL_NAME ${target})
  set(V_FILE_TYPE VFT_APP)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
