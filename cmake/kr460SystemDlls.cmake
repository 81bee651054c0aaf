# kr460_system_dlls_only(TARGET): the program or DLL gets the load
# configuration of platform/win/load_config.cpp (its static imports come from
# System32 only), entered into its data directory after linking by
# cmake/pe_load_config.py; a program also sets System32 as the only folder
# of its run-time DLL loads (platform/win/system_dll_search.cpp).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(kr460_system_dlls_only target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/win/load_config.cpp)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/win/system_dll_search.cpp)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/pe_load_config.py $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
