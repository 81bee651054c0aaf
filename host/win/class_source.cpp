// The Windows hosts reach the controls through COM, as a script engine does.
#include "host/class_source.h"

#include <fcntl.h>
#include <io.h>

#include "host/win/com_resolver.h"

namespace kr460::host {

std::unique_ptr<ClassResolver> MakeClassResolver(const platform::Settings &, std::string *error) {
  auto resolver = std::make_unique<win::ComResolver>();
  if (!resolver->Ready(error)) return nullptr;
  return resolver;
}

bool UseBinaryMode(int fd) { return _setmode(fd, _O_BINARY) != -1; }

}  // namespace kr460::host
