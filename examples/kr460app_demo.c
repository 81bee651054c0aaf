/* Drives the application control KR460App through its plain C interface:
 * the class object from DllGetClassObject, then the methods on the first
 * token found.
 *
 *   printf '12345678\nDDDDDDDDDDDDDDDDDDDDDDDD\n' | KR460_BACKENDS=sim ./kr460app_demo_c
 *
 * What the token must be: issued (`kr460 issue`, or KeyIssuer_InitKR460),
 * with the user PIN on the first line of standard input and, optionally, the
 * developer PIN on the second. With the developer PIN the demo also has the
 * token generate its key pair (GenRSAKey: Sign needs one) and signs. A call
 * that was not done is shown with the token library's result behind it
 * (KR460App_GetLastResult): a -5 of VerifyPIN is a wrong PIN, a locked one
 * or a token gone, and the code tells which.
 *
 * Exit status 0 when every step did its work.
 */
#include <stdio.h>
#include <string.h>

#include "kr460/kr460app.h"

static KRObject *app = NULL;

/* Why the last call was not done: the library's code and text. */
static void why(const char *what, int status) {
  uint32_t code = 0;
  const char *text = "";
  KR460App_GetLastResult(app, &code, &text);
  fprintf(stderr, "%s: not done (status %d, library 0x%08X %s)\n", what, status, (unsigned)code,
          text);
}

/* A status call: 1 (and why) when it was not done. */
static int must(const char *what, HRESULT hr, int32_t status) {
  if (hr == S_OK) return 0;
  why(what, (int)status);
  return 1;
}

/* Prints a string result and frees it (read through the pointer, after
 * the call has written it). */
static int show(const char *what, HRESULT hr, char **s) {
  if (hr != S_OK) {
    why(what, 0);
    return 1;
  }
  printf("%s: %s\n", what, *s);
  KR460App_FreeString(*s);
  *s = NULL;
  return 0;
}

int main(void) {
  char pin[64] = {0}, dev_pin[64] = {0};
  if (fgets(pin, sizeof pin, stdin) == NULL) {
    fprintf(stderr, "the user PIN is read from standard input\n");
    return 2;
  }
  pin[strcspn(pin, "\r\n")] = '\0';
  if (fgets(dev_pin, sizeof dev_pin, stdin) != NULL) dev_pin[strcspn(dev_pin, "\r\n")] = '\0';

  KRClassObject *factory = NULL;
  if (DllGetClassObject(&KR460APP_CLSID, &KR_IID_IClassFactory, (void **)&factory) != S_OK)
    return 1;
  if (factory->vtbl->CreateInstance(factory, NULL, &KR_IID_IDispatch, (void **)&app) != S_OK)
    return 1;

  int failed = 0;
  uint32_t count = 0;
  int32_t status = 0;
  char *s = NULL;
  KR460App_Enum(app, &count);
  printf("tokens: %u\n", (unsigned)count);
  if (must("Open", KR460App_Open(app, &status), status)) {
    failed = 1;
  } else {
    failed |= show("serial number", KR460App_GetSN(app, &s), &s);
    failed |= show("customer code", KR460App_GetCustomerName(app, &s), &s);
    if (must("VerifyPIN(user)", KR460App_VerifyPIN(app, 0, pin, &status), status)) {
      failed = 1;
    } else {
      char *cipher = NULL;
      failed |= show("data", KR460App_ReadData(app, 0, 16, &s), &s);
      if (KR460App_TDESEncrypt(app, "hello, token", &cipher) == S_OK) {
        printf("TDES: %.32s...\n", cipher);
        failed |= show("decrypted", KR460App_TDESDecrypt(app, cipher, &s), &s);
        KR460App_FreeString(cipher);
      } else {
        why("TDESEncrypt", 0);
        failed = 1;
      }
      if (dev_pin[0] != '\0') {
        failed |=
            must("VerifyPIN(developer)", KR460App_VerifyPIN(app, 1, dev_pin, &status), status);
        failed |= must("GenRSAKey", KR460App_GenRSAKey(app, &status), status);
        failed |= show("signature", KR460App_Sign(app, "pay 100 to alice", 16, &s), &s);
      }
    }
    KR460App_Close(app, &status);
  }
  memset(pin, 0, sizeof pin);
  memset(dev_pin, 0, sizeof dev_pin);
  app->vtbl->Release(app);
  factory->vtbl->Release(factory);
  return failed;
}
