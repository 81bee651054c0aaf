# kr460_add_control_module(NAME MAP version-script COMPONENT install-component SOURCES ...)
#
# A control module: a shared library with the token access library, crypto,
# platform and component support linked in statically and hidden, and the
# module shell (component/module_shell.cpp: the class; linux/entry_points.cpp:
# the entry points) compiled for it, bound to the kThisModule that its sources define. Only what
# the version script lists is exported, and the module's own calls bind to
# itself (-Bsymbolic), even in a program that links both controls, whose entry
# points have the same names.
function(kr460_add_control_module name)
  cmake_parse_arguments(M "" "MAP;COMPONENT" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES} ${PROJECT_SOURCE_DIR}/component/module_shell.cpp
              ${PROJECT_SOURCE_DIR}/component/linux/entry_points.cpp)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE kr460_component kr460_tokenlib kr460_crypto kr460_platform)
  set_target_properties(${name} PROPERTIES
    VERSION 1.0.0
    SOVERSION 1
    LINK_DEPENDS ${M_MAP})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${M_MAP}
    -Wl,--exclude-libs,ALL
    -Wl,--no-undefined
    -Wl,-Bsymbolic)
  # The library and its soname link in the module's own component (one
  # Debian package each), the link for the linker with the headers (dev).
  install(TARGETS ${name} EXPORT kr460Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${M_COMPONENT} NAMELINK_COMPONENT dev
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()
