// The resolver turns away files that are not control modules, and leaves
// nothing of them loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "host/linux/module_resolver.h"

namespace kr460::host {
namespace {

bool Loaded(const char *path) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process and loads nothing
  // itself. That handle still adds a reference, so it is closed again; otherwise the check would
  // keep the library loaded.
  void *h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

TEST(ModuleResolver, RefusedFilesAreUnloadedAgain) {
  struct Case {
    const char *path, *error;
  } cases[] = {
      {KR460_NO_ENTRY_POINT_PATH, "is not a control module (no DllGetClassObject)"},
      {KR460_NO_KNOWN_CLASS_PATH, "holds none of the known classes"},
      {"/nonexistent/libnothing.so", "cannot open the module"},
  };
  ModuleResolver resolver({}, DefaultBuiltins());
  for (const Case &c : cases) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string error;
      EXPECT_EQ(resolver.LoadModule(c.path, &error), nullptr) << c.path;
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_FALSE(Loaded(c.path)) << c.path << " stays loaded";
    }
  }
}

}  // namespace
}  // namespace kr460::host
