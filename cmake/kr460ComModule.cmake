# kr460_add_com_module(NAME FILE_NAME file IDENTITY header PREFIX prefix
#                      IDL file.idl.in DEF file SOURCES ... COM_SOURCES ...)
#
# The module's identity is read from its public header (IDENTITY), the one
# place it is written: the lines `#define <PREFIX>_<NAME> "<text>"` (blanks between) give
# PROJECT, MODULE_VERSION, CLSID_TEXT, IID_TEXT, LIBID_TEXT and
# TYPELIB_NAME, which the IDL template (@M_CLSID@, @M_IID@, @M_LIBID@
# without braces, @M_TYPELIB_NAME@, @M_PROJECT@) and the resources take.
#
# A control module of the Windows form: an in-process COM server DLL named
# exactly FILE_NAME (no "lib" prefix), linked statically, exporting only what
# its .def file lists (the four entry points). Its parts:
#   NAME_core  a static library of the module's method code (SOURCES) with
#              the module shell, so that tests can read the module's method
#              table and identity without COM;
#   the DLL    the COM form (component/win and COM_SOURCES) over NAME_core,
#              with the resources of component/win/control.rc.in: the type
#              library that widl makes from IDL as TYPELIB 1, the toolbox
#              bitmap, the project name string, the manifest and the version
#              resource (file version: the header's MODULE_VERSION; product
#              version: PROJECT_VERSION).
# widl also writes the interface's C/C++ header, <FILE_NAME without its
# suffix>.h (KR460App.h), into the build folder, for C++ clients (the tests,
# and the installers' include folder); target NAME_idl_header makes it. The
# DLL's target makes the type library, the configured IDL and that header,
# and names them in its properties KR460_TLB, KR460_IDL and KR460_IDL_HEADER
# for the installers (the development files of the Windows form).
# The type library is built for the target's pointer size (SYS_WIN64 or
# SYS_WIN32), by the widl of the toolchain's target (mingw-w64-tools has both).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KR460_WIDL_TARGET -m32)
else()
  set(KR460_WIDL_TARGET -m64)
endif()
find_program(KR460_WIDL NAMES ${KR460_MINGW}-widl widl REQUIRED)
# Wine's IDL files and type libraries, among the build machine's files.
find_path(KR460_WINE_IDL_DIR objsafe.idl PATH_SUFFIXES include/wine/wine/windows include/wine/windows
          NO_CMAKE_FIND_ROOT_PATH DOC "Where oaidl.idl, ocidl.idl and objsafe.idl are (libwine-dev)")
find_path(KR460_WINE_TLB_DIR stdole2.tlb
          PATH_SUFFIXES lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/wine/x86_64-windows lib/wine/x86_64-windows
                        lib64/wine/x86_64-windows
          NO_CMAKE_FIND_ROOT_PATH DOC "Where Wine's stdole2.tlb is (wine64)")
if(NOT KR460_WINE_IDL_DIR OR NOT KR460_WINE_TLB_DIR)
  message(FATAL_ERROR "Wine's objsafe.idl or stdole2.tlb not found (libwine-dev, wine64): "
                      "set KR460_WINE_IDL_DIR and KR460_WINE_TLB_DIR")
endif()

set(KR460_COM_SOURCES
  ${PROJECT_SOURCE_DIR}/component/win/bstr_text.cpp
  ${PROJECT_SOURCE_DIR}/component/win/class_factory.cpp
  ${PROJECT_SOURCE_DIR}/component/win/com_entry_points.cpp
  ${PROJECT_SOURCE_DIR}/component/win/com_object.cpp
  ${PROJECT_SOURCE_DIR}/component/win/com_registration.cpp
  ${PROJECT_SOURCE_DIR}/component/win/page_origin.cpp
  ${PROJECT_SOURCE_DIR}/component/win/site_lock.cpp
  ${PROJECT_SOURCE_DIR}/component/win/this_module.cpp
  ${PROJECT_SOURCE_DIR}/component/win/type_library.cpp)

# kr460_read_identity(header prefix out_prefix): sets <out_prefix>_<NAME> in
# the caller for every `#define <prefix>_<NAME> "<text>"` line of header.
function(kr460_read_identity header prefix out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(STRINGS ${header} lines REGEX "^#define ${prefix}_[A-Z_]+ +\"[^\"]*\"$")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^#define ${prefix}_([A-Z_]+) +\"([^\"]*)\"$" _ "${line}")
    set(${out}_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  endforeach()
endfunction()

function(kr460_add_com_module name)
  cmake_parse_arguments(M "" "FILE_NAME;IDENTITY;PREFIX;IDL;DEF" "SOURCES;COM_SOURCES" ${ARGN})
  kr460_read_identity(${M_IDENTITY} ${M_PREFIX} ID)
  foreach(field PROJECT MODULE_VERSION CLSID_TEXT IID_TEXT LIBID_TEXT TYPELIB_NAME)
    if(NOT DEFINED ID_${field})
      message(FATAL_ERROR "${M_IDENTITY} has no ${M_PREFIX}_${field}")
    endif()
  endforeach()
  set(M_PROJECT ${ID_PROJECT})
  set(M_VERSION ${ID_MODULE_VERSION})
  set(M_TYPELIB_NAME ${ID_TYPELIB_NAME})
  foreach(guid CLSID IID LIBID)
    string(REGEX REPLACE "^{(.*)}$" "\\1" M_${guid} "${ID_${guid}_TEXT}")
  endforeach()
  set(gen ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(base ${M_FILE_NAME} NAME_WE)
  get_filename_component(suffix ${M_FILE_NAME} EXT)
  configure_file(${M_IDL} ${gen}/${base}.idl @ONLY)
  set(M_IDL ${gen}/${base}.idl)
  set(M_TLB ${gen}/${base}.tlb)
  set(header ${gen}/${base}.h)
  set(widl ${KR460_WIDL} ${KR460_WIDL_TARGET} -I ${KR460_WINE_IDL_DIR} -L ${KR460_WINE_TLB_DIR})
  add_custom_command(OUTPUT ${M_TLB}
    COMMAND ${widl} -t -o ${M_TLB} ${M_IDL}
    DEPENDS ${M_IDL} COMMENT "Type library ${base}.tlb" VERBATIM)
  add_custom_command(OUTPUT ${header}
    COMMAND ${widl} -h -o ${header} ${M_IDL}
    DEPENDS ${M_IDL} COMMENT "Interface header ${base}.h" VERBATIM)
  add_custom_target(${name}_idl_header DEPENDS ${header})

  add_library(${name}_core STATIC ${M_SOURCES} ${PROJECT_SOURCE_DIR}/component/module_shell.cpp)
  target_include_directories(${name}_core PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name}_core PUBLIC kr460_component kr460_tokenlib kr460_crypto kr460_platform)

  set(M_BITMAP ${PROJECT_SOURCE_DIR}/component/win/toolbox.bmp)
  set(M_MANIFEST ${PROJECT_SOURCE_DIR}/component/win/control.manifest)
  string(REPLACE "." "," M_VERSION_COMMAS ${M_VERSION})
  kr460_version_commas(${PROJECT_VERSION} M_PRODUCT_VERSION_COMMAS)
  set(M_PRODUCT_VERSION ${PROJECT_VERSION})
  set(M_COMPANY ${KR460_COMPANY})
  set(M_COPYRIGHT ${KR460_COPYRIGHT})
  configure_file(${PROJECT_SOURCE_DIR}/component/win/control.rc.in ${gen}/${base}.rc @ONLY)
  set_source_files_properties(${gen}/${base}.rc PROPERTIES
    OBJECT_DEPENDS "${M_TLB};${M_BITMAP};${M_MANIFEST}")

  add_library(${name} SHARED ${KR460_COM_SOURCES} ${M_COM_SOURCES} ${gen}/${base}.rc ${M_DEF}
    ${M_TLB} ${header})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${name}_core ole32 oleaut32 uuid user32 advapi32)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${base}
    SUFFIX ${suffix}
    LINK_DEPENDS ${M_DEF}
    KR460_TLB ${M_TLB}
    KR460_IDL ${M_IDL}
    KR460_IDL_HEADER ${header})
  kr460_system_dlls_only(${name})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # On x86 the entry points are __stdcall, named DllGetClassObject@12 and
    # so on; the .def file exports them by their plain names, as Windows
    # looks them up, which the linker matches to the decorated ones.
    target_link_options(${name} PRIVATE -Wl,--enable-stdcall-fixup)
  endif()
endfunction()
