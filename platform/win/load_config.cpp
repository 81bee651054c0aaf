// The image's load configuration, linked into every program and DLL of the
// Windows form: DependentLoadFlags LOAD_LIBRARY_SEARCH_SYSTEM32, so that
// Windows (10 1607 and later) resolves the image's static imports (hid.dll,
// bcrypt.dll, ...; not all of them are KnownDLLs) from System32 only, never
// from the folder of the program or of a COM host. GNU ld of this toolchain
// neither has --dependent-load-flag nor enters _load_config_used in the data
// directory: the structure lies in a section of its own, .lcfg, which
// cmake/pe_load_config.py enters there after linking.
#include <windows.h>

namespace {
// IMAGE_LOAD_CONFIG_DIRECTORY is the 32- or the 64-bit form, as the image is;
// every field but these two stays zero.
constexpr IMAGE_LOAD_CONFIG_DIRECTORY LoadConfig() {
  IMAGE_LOAD_CONFIG_DIRECTORY config{};
  config.Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY);
  config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;  // DependentLoadFlags in later headers
  return config;
}
}  // namespace

extern "C" {
__attribute__((section(".lcfg"),
               used)) constinit const IMAGE_LOAD_CONFIG_DIRECTORY _load_config_used = LoadConfig();
}
