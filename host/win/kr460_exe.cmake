# kr460.exe, the Windows form of the command: the shared sources of
# host/CMakeLists.txt with the Windows pieces of win/; the controls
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

add_library(kr460_host_core STATIC ${KR460_HOST_SHARED_CORE}
  win/class_source.cpp
  win/com_call.cpp
  win/com_resolver.cpp
  win/com_text.cpp
  win/host_site.cpp
  win/type_info_reader.cpp
  win/pin_input.cpp
  win/process_guard.cpp)
target_include_directories(kr460_host_core PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(kr460_host_core PUBLIC kr460_component kr460_platform kr460_crypto kr460_header_deps
                      ole32 oleaut32 uuid)

# Issuing every attached token at once: the Linux form's batch, over the
# host's own copy of the token access library.
add_library(kr460_batch STATIC batch_run.cpp batch_view.cpp win/terminal.cpp)
target_link_libraries(kr460_batch PUBLIC kr460_host_core kr460_issuer_steps Threads::Threads)

add_executable(kr460 ${KR460_HOST_SHARED_COMMANDS} ${KR460_DOCTOR_SHARED}
  win/doctor_browsers.cpp win/doctor_controls.cpp win/doctor_devices.cpp
  win/cmd_browser_host.cpp
  win/cmd_demo.cpp
  win/demo_signature.cpp
  win/issuer_source.cpp
  win/cmd_register.cpp
  win/cmd_secure_folder.cpp)
target_link_libraries(kr460 PRIVATE kr460_batch kr460_host_core kr460_tokenlib kr460_platform bcrypt)
kr460_system_dlls_only(kr460)
kr460_version_text(kr460)
kr460_version_resource(kr460 DESCRIPTION "kr460 command: controls, browser host, issuing")
