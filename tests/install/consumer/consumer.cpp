// Uses every installed header and the three imported targets: the token
// access library finds and opens the simulated token directly, KR460App
// through its C++ wrapper, and KeyIssuer makes an object.
// Usage: consumer_cmake SERIAL (16 hex digits of the one simulated token)
#include <kr460/automation.h>
#include <kr460/errors.h>
#include <kr460/keyissuer.h>
#include <kr460/keyissuer.hpp>
#include <kr460/kr460.h>
#include <kr460/kr460app.h>
#include <kr460/kr460app.hpp>

#include <cstdio>
#include <cstring>
#include <string>

static int Fail(const char *what) {
  std::fprintf(stderr, "consumer_cmake: %s\n", what);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 2) return Fail("usage: consumer_cmake SERIAL");
  const std::string serial = argv[1];

  uint32_t count = 0;
  // A null array asks for the count.
  if (KREnumTokens(nullptr, &count) != KR_ERR_BUFFER_TOO_SMALL || count != 1)
    return Fail("KREnumTokens");
  KRContext ctx[1] = {};
  if (KREnumTokens(ctx, &count) != KR_OK || KROpenToken(&ctx[0]) != KR_OK)
    return Fail("KROpenToken");
  char hex[17] = {};
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", ctx[0].serial[i]);
  if (KRCloseToken(&ctx[0]) != KR_OK || serial != hex) return Fail("token serial number");

  auto app = kr460::KR460App::Create();
  if (!app || app->Enum() != 1 || app->Open() != 0) return Fail("KR460App Enum/Open");
  auto sn = app->GetSN();
  if (!sn || *sn != serial) return Fail("KR460App GetSN");
  app->Close();

  auto issuer = kr460::KeyIssuer::Create();
  if (!issuer || std::strcmp(KeyIssuer_TypeInfo()->progid, "KeyIssuer.KR460.1") != 0)
    return Fail("KeyIssuer");
  std::puts("consumer_cmake: ok");
  return 0;
}
