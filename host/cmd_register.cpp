// kr460 register / unregister: a module's DllRegisterServer and
// DllUnregisterServer, which write or remove its class registration files.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>

#include "host/commands.h"
#include "host/hex_code.h"
#include "kr460/automation.h"

namespace kr460::host {
namespace {

// Serves both subcommands, since the two entry points share one signature; done is the word
// printed before the module's path on success.
int CallEntry(const std::string &module, const char *entry, const char *done) {
  char real[PATH_MAX];
  // Load exactly the named file, never one found on the library search path.
  if (!realpath(module.c_str(), real)) return Fail("no module " + module);
  // RTLD_NOW makes an unresolved symbol fail here, with a message, and not in the middle of the
  // call. RTLD_LOCAL keeps the module's symbols from being used by libraries loaded later.
  void *h = dlopen(real, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // dlerror may return null, which must not be added to a std::string.
    const char *why = dlerror();
    return Fail(std::string("cannot load ") + real + ": " + (why ? why : "unknown error"));
  }
  auto fn = reinterpret_cast<KRDllRegisterServerFn>(dlsym(h, entry));
  if (!fn) return Fail(std::string(real) + " has no " + entry + ": not a control module");
  HRESULT hr = fn();
  // Only S_OK counts as success, so even S_FALSE, a non-negative HRESULT, is reported as a
  // failure.
  if (hr != S_OK) {
    return Fail(std::string(entry) + " of " + real + " failed (" +
                HexCode(static_cast<uint32_t>(hr)) +
                "); is the registry directory writable? (setting registry, KR460_REGISTRY)");
  }
  std::printf("%s %s\n", done, real);
  return 0;
}

}  // namespace

void AddRegisterCommands(CLI::App &app, CommandContext &ctx) {
  // Static, because CLI11 fills these during parsing, after this function has returned. The
  // callbacks read them then, without capturing them.
  static std::string reg_module, unreg_module;
  CLI::App *reg = app.add_subcommand(
      "register",
      "Register a control module: its DllRegisterServer writes one file per class into the "
      "registry directory (setting registry, KR460_REGISTRY)");
  reg->add_option("MODULE", reg_module, "the module file, e.g. libkr460app.so.1")->required();
  reg->callback(
      [&ctx] { ctx.exit_code = CallEntry(reg_module, "DllRegisterServer", "registered"); });
  CLI::App *unreg =
      app.add_subcommand("unregister",
                         "Unregister a control module: its DllUnregisterServer removes what "
                         "registration wrote");
  unreg->add_option("MODULE", unreg_module, "the module file")->required();
  unreg->callback(
      [&ctx] { ctx.exit_code = CallEntry(unreg_module, "DllUnregisterServer", "unregistered"); });
}

}  // namespace kr460::host
