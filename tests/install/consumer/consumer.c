/* The two controls from C, found through pkg-config: KR460App reads the
 * simulated token's serial number, KeyIssuer makes an object.
 * Usage: consumer_pkgconfig SERIAL */
#include <kr460/keyissuer.h>
#include <kr460/kr460app.h>

#include <stdio.h>
#include <string.h>

static int fail(const char *what) {
  fprintf(stderr, "consumer_pkgconfig: %s\n", what);
  return 1;
}

int main(int argc, char **argv) {
  KRObject *app = NULL, *issuer = NULL;
  uint32_t count = 0;
  int32_t status = -1;
  char *sn = NULL;
  int ok;
  if (argc != 2) return fail("usage: consumer_pkgconfig SERIAL");
  if (KR460App_Create(&app) != S_OK) return fail("KR460App_Create");
  ok = KR460App_Enum(app, &count) == S_OK && count == 1 && KR460App_Open(app, &status) == S_OK &&
       status == 0 && KR460App_GetSN(app, &sn) == S_OK && sn != NULL && strcmp(sn, argv[1]) == 0;
  KR460App_FreeString(sn);
  KR460App_Close(app, &status);
  KR460App_Release(app);
  if (!ok) return fail("KR460App Enum/Open/GetSN");
  if (KeyIssuer_Create(&issuer) != S_OK) return fail("KeyIssuer_Create");
  KeyIssuer_Release(issuer);
  puts("consumer_pkgconfig: ok");
  return 0;
}
