/*
 * Builds the resolver that finds classes through the registry directories; descriptors here need
 * no binary mode, so UseBinaryMode just succeeds.
 */
#include "host/class_source.h"

#include "host/linux/module_resolver.h"

namespace kr460::host {

std::unique_ptr<ClassResolver> MakeClassResolver(const platform::Settings &settings,
                                                 std::string *) {
  return std::make_unique<ModuleResolver>(settings.registry_read, DefaultBuiltins());
}

bool UseBinaryMode(int) { return true; }

}  // namespace kr460::host
