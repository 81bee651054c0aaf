# GoogleTest for the cross build, built once per machine and kept in the
# build cache (KR460_CACHE_DIR) instead of in every build folder.
#
#   kr460_cached_gtest(SOURCE_DIR dir)
#
# Defines GTest::gtest, GTest::gtest_main, GTest::gmock and GTest::gmock_main.
# The cached copy is an installed GoogleTest in
# KR460_CACHE_DIR/gtest-<key>, where the key is a hash of what the libraries
# depend on: GoogleTest's version and sources, the compilers and their
# versions, the toolchain file, the build type and flags, and CMake's
# version. A copy appears there only complete (built and installed in a
# temporary folder, then renamed), so a half-made one is never used; a change
# of any input makes a new key. Without a usable cache (KR460_CACHE_DIR empty,
# or the build there fails) GoogleTest is built in the build folder as part
# of the project.
include_guard(GLOBAL)

function(kr460_cached_gtest source_dir)
  set(key_text "cmake ${CMAKE_VERSION}\n")
  foreach(v CMAKE_C_COMPILER CMAKE_C_COMPILER_VERSION CMAKE_CXX_COMPILER CMAKE_CXX_COMPILER_VERSION
            CMAKE_BUILD_TYPE CMAKE_CXX_FLAGS CMAKE_C_FLAGS CMAKE_CXX_STANDARD)
    string(APPEND key_text "${v}=${${v}}\n")
  endforeach()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  string(APPEND key_text "flags=${CMAKE_CXX_FLAGS_${type}}\n")
  if(CMAKE_TOOLCHAIN_FILE)
    file(SHA256 ${CMAKE_TOOLCHAIN_FILE} toolchain)
    string(APPEND key_text "toolchain=${toolchain}\n")
  endif()
  file(GLOB_RECURSE gtest_sources LIST_DIRECTORIES false
       ${source_dir}/CMakeLists.txt ${source_dir}/*/CMakeLists.txt ${source_dir}/*/cmake/*
       ${source_dir}/*/src/* ${source_dir}/*/include/*)
  list(SORT gtest_sources)
  foreach(f IN LISTS gtest_sources)
    file(SHA256 ${f} h)
    file(RELATIVE_PATH r ${source_dir} ${f})
    string(APPEND key_text "${r}=${h}\n")
  endforeach()
  string(SHA256 key "${key_text}")
  string(SUBSTRING "${key}" 0 16 key)
  set(prefix ${KR460_CACHE_DIR}/gtest-${key})

  if(KR460_CACHE_DIR AND NOT EXISTS ${prefix}/lib/cmake/GTest/GTestConfig.cmake)
    message(STATUS "GoogleTest for this compiler: building it into ${prefix}")
    string(RANDOM LENGTH 8 tag)
    set(work ${KR460_CACHE_DIR}/tmp-gtest-${key}-${tag})
    set(args -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DCMAKE_INSTALL_PREFIX=${work}/install
             -DCMAKE_CXX_STANDARD=${CMAKE_CXX_STANDARD} -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON)
    if(CMAKE_TOOLCHAIN_FILE)
      list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -S ${source_dir} -B ${work}/build -G ${CMAKE_GENERATOR} ${args}
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(rc EQUAL 0)
      execute_process(COMMAND ${CMAKE_COMMAND} --build ${work}/build -j 4
                      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    endif()
    if(rc EQUAL 0)
      execute_process(COMMAND ${CMAKE_COMMAND} --install ${work}/build
                      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    endif()
    if(rc EQUAL 0)
      # Another configure may have finished the same copy meanwhile: then
      # the rename fails and that copy serves.
      file(RENAME ${work}/install ${prefix} RESULT rc)
    else()
      message(WARNING "GoogleTest could not be built into the cache (${err}): "
                      "building it in the build folder")
    endif()
    file(REMOVE_RECURSE ${work})
  endif()

  if(KR460_CACHE_DIR AND EXISTS ${prefix}/lib/cmake/GTest/GTestConfig.cmake)
    find_package(GTest CONFIG REQUIRED PATHS ${prefix} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    message(STATUS "GoogleTest: ${prefix}")
    return()
  endif()

  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${source_dir} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    set_property(TARGET ${t} PROPERTY COMPILE_OPTIONS "")
  endforeach()
endfunction()
