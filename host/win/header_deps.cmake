# kr460.exe's header-only dependencies (included by host/CMakeLists.txt on
# Windows).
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
