// kr460 register / unregister: a module's DllRegisterServer and
// DllUnregisterServer, which write or remove its class registration files.
#include <dlfcn.h>

#include <cstdio>

#include "host/commands.h"
#include "host/hex_code.h"
#include "kr460/automation.h"
#include "platform/linux/module_trust.h"

namespace kr460::host {
namespace {

int CallEntry(const std::string &module, const char *entry, const char *done) {
  // Loading runs the module's code as the caller: only a file that nobody
  // else could have put there or swapped, loaded through the checked folder
  // (never one found on the library search path, nor whatever the path
  // leads to after the check).
  platform::TrustedFile trusted;
  std::string why;
  if (!platform::OpenTrustedFile(module, "the module", &trusted, &why))
    return Fail("not " + std::string(done) + ": " + why);
  const std::string &real = trusted.path;
  void *h = dlopen(platform::PathThroughFolder(trusted).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char *err = dlerror();
    return Fail("cannot load " + real + ": " + (err ? err : "unknown error"));
  }
  auto fn = reinterpret_cast<KRDllRegisterServerFn>(dlsym(h, entry));
  if (!fn) return Fail(real + " has no " + entry + ": not a control module");
  HRESULT hr = fn();
  if (hr != S_OK) {
    return Fail(std::string(entry) + " of " + real + " failed (" +
                HexCode(static_cast<uint32_t>(hr)) +
                "); is the registry directory writable? (setting registry, KR460_REGISTRY)");
  }
  std::printf("%s %s\n", done, real.c_str());
  return 0;
}

}  // namespace

void AddRegisterCommands(CLI::App &app, CommandContext &ctx) {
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
