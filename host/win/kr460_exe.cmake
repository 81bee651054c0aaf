# kr460.exe, the Windows form of the command: the hosts, the JSON-RPC
# session and the framing are the same sources as on Linux; the controls
# come through COM (win/com_resolver.cpp) and the standard streams are put
# into binary mode (win/class_source.cpp).
#
# nlohmann/json and CLI11 are header-only: Debian's copies serve the cross
# build too, through a folder that holds only those two (the rest of
# /usr/include is the Linux system's and must stay out of sight).
set(_kr460_third ${CMAKE_CURRENT_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${_kr460_third})
foreach(dep nlohmann CLI)
  if(NOT EXISTS /usr/include/${dep})
    message(FATAL_ERROR "/usr/include/${dep} is missing (nlohmann-json3-dev, libcli11-dev)")
  endif()
  file(CREATE_LINK /usr/include/${dep} ${_kr460_third}/${dep} SYMBOLIC)
endforeach()
add_library(kr460_header_deps INTERFACE)
target_include_directories(kr460_header_deps SYSTEM INTERFACE ${_kr460_third})

add_library(kr460_host_core STATIC
  control.cpp
  framing.cpp
  hex_code.cpp
  issuer_codes.cpp
  json_text.cpp
  manifest_text.cpp
  marshal.cpp
  native_host.cpp
  origin.cpp
  rpc_session.cpp
  script_host.cpp
  win/class_source.cpp
  win/com_resolver.cpp)
target_include_directories(kr460_host_core PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(kr460_host_core PUBLIC kr460_component kr460_platform kr460_crypto kr460_header_deps
                      ole32 oleaut32 uuid)

# Issuing every attached token at once: the Linux form's batch, over the
# host's own copy of the token access library.
add_library(kr460_batch STATIC batch_run.cpp batch_view.cpp win/terminal.cpp)
target_link_libraries(kr460_batch PUBLIC kr460_host_core kr460_issuer_steps Threads::Threads)

add_executable(kr460
  main.cpp
  command_set.cpp
  win/cmd_browser_host.cpp
  win/cmd_demo.cpp
  win/demo_signature.cpp
  demo_session.cpp
  cmd_issue.cpp
  win/issuer_source.cpp
  pin_file.cpp
  win/pin_input.cpp
  win/cmd_register.cpp
  cmd_list.cpp
  cmd_native_host.cpp
  cmd_script.cpp)
target_link_libraries(kr460 PRIVATE kr460_batch kr460_host_core kr460_tokenlib kr460_platform bcrypt)
