#include "issuer/notify.h"

#include <cstdio>

#include "component/module.h"
#include "kr460/keyissuer.h"

namespace kr460::issuer {
namespace {

struct Callbacks {
  KRMessageCallback message = nullptr;
  void *message_user = nullptr;
  KRProgressCallback progress = nullptr;
  void *progress_user = nullptr;
};

Callbacks &Registered() {
  static Callbacks c;
  return c;
}

}  // namespace

void SetMessageCallback(KRMessageCallback cb, void *user) {
  Registered().message = cb;
  Registered().message_user = cb ? user : nullptr;
}

void SetProgressCallback(KRProgressCallback cb, void *user) {
  Registered().progress = cb;
  Registered().progress_user = cb ? user : nullptr;
}

void ShowMessage(const char *text) {
  const Callbacks c = Registered();
  if (c.message != nullptr) {
    c.message(c.message_user, text);
    return;
  }
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

void ReportProgress(const char *file_id, uint32_t bytes, uint32_t index, uint32_t total) {
  const Callbacks c = Registered();
  if (c.progress != nullptr) c.progress(c.progress_user, file_id, bytes, index, total);
}

}  // namespace kr460::issuer

extern "C" void KeyIssuer_SetMessageCallback(KRMessageCallback cb, void *user) {
  kr460::component::MethodLock lock;
  kr460::issuer::SetMessageCallback(cb, user);
}

extern "C" void KeyIssuer_SetProgressCallback(KRProgressCallback cb, void *user) {
  kr460::component::MethodLock lock;
  kr460::issuer::SetProgressCallback(cb, user);
}
