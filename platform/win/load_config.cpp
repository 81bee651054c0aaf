// The image's load configuration, linked into every program and DLL of the
// Windows form: DependentLoadFlags LOAD_LIBRARY_SEARCH_SYSTEM32, so that
// Windows (10 1607 and later) resolves the image's static imports (hid.dll,
// bcrypt.dll, ...; not all of them are KnownDLLs) from System32 only, never
// from the folder of the program or of a COM host. GNU ld of this toolchain
// neither has --dependent-load-flag nor enters _load_config_used in the data
// directory: the structure lies in a section of its own, .lcfg, which
// cmake/pe_load_config.py enters there after linking.
#include <windows.h>

extern "C" {
__attribute__((section(".lcfg"), used)) const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = {
    sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),  // Size
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    LOAD_LIBRARY_SEARCH_SYSTEM32,  // DependentLoadFlags (Reserved1 in these headers)
    0,
    0,
    0,
    0,
};
}
