# kr460.exe, the Windows form of the command: the shared sources of
# host/CMakeLists.txt with the Windows pieces of win/; the controls
# come through COM (win/com_resolver.cpp) and the standard streams are put
# into binary mode (win/class_source.cpp).
#
# nlohmann/json and CLI11 are header-only: the build machine's copies serve
# the cross build too, copied into a folder that holds only those two (the
# folder they live in is the Linux system's and must stay out of sight).
# KR460_NLOHMANN_JSON_INCLUDE_DIR and KR460_CLI11_INCLUDE_DIR name where they
# are (found among the build machine's headers: nlohmann-json3-dev and
# libcli11-dev on Debian).
find_path(KR460_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH
          DOC "The folder that holds nlohmann/json.hpp (the build machine's, for the cross build)")
find_path(KR460_CLI11_INCLUDE_DIR CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH
          DOC "The folder that holds CLI/CLI.hpp (the build machine's, for the cross build)")
set(_kr460_third ${CMAKE_CURRENT_BINARY_DIR}/third_party/include)
foreach(dep nlohmann:NLOHMANN_JSON CLI:CLI11)
  string(REPLACE ":" ";" dep ${dep})
  list(GET dep 0 dir)
  list(GET dep 1 var)
  if(NOT KR460_${var}_INCLUDE_DIR)
    message(FATAL_ERROR "${dir}/ not found (nlohmann-json3-dev, libcli11-dev): set KR460_${var}_INCLUDE_DIR")
  endif()
  if(IS_SYMLINK ${_kr460_third}/${dir})
    file(REMOVE ${_kr460_third}/${dir}) # a link of earlier builds
  endif()
  file(COPY ${KR460_${var}_INCLUDE_DIR}/${dir} DESTINATION ${_kr460_third})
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
add_library(kr460_batch STATIC batch_run.cpp batch_view.cpp issued_probe.cpp win/terminal.cpp)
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
