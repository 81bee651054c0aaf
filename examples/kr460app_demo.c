/* Drives the application control KR460App through its plain C interface:
 * the class object from DllGetClassObject, then a few methods on the first
 * token found. Reads the user PIN from the first line of standard input.
 *
 *   echo 12345678 | KR460_BACKENDS=sim ./kr460app_demo_c
 *
 * Exit status 0 when every step did its work.
 */
#include <stdio.h>
#include <string.h>

#include "kr460/kr460app.h"

/* Prints a string result and frees it (read through the pointer, after
 * the call has written it). */
static int show(const char *what, HRESULT hr, char **s) {
  if (hr != S_OK) {
    fprintf(stderr, "%s: not done\n", what);
    return 1;
  }
  printf("%s: %s\n", what, *s);
  KR460App_FreeString(*s);
  *s = NULL;
  return 0;
}

int main(void) {
  char pin[64] = {0};
  if (fgets(pin, sizeof pin, stdin) == NULL) {
    fprintf(stderr, "the user PIN is read from standard input\n");
    return 2;
  }
  pin[strcspn(pin, "\r\n")] = '\0';

  KRClassObject *factory = NULL;
  if (DllGetClassObject(&KR460APP_CLSID, &KR_IID_IClassFactory, (void **)&factory) != S_OK)
    return 1;
  KRObject *app = NULL;
  if (factory->vtbl->CreateInstance(factory, NULL, &KR_IID_IDispatch, (void **)&app) != S_OK)
    return 1;

  int failed = 0;
  uint32_t count = 0;
  int32_t status = 0;
  char *s = NULL;
  KR460App_Enum(app, &count);
  printf("tokens: %u\n", (unsigned)count);
  if (KR460App_Open(app, &status) != S_OK) {
    fprintf(stderr, "Open: %d\n", (int)status);
    failed = 1;
  } else {
    failed |= show("serial number", KR460App_GetSN(app, &s), &s);
    failed |= show("customer code", KR460App_GetCustomerName(app, &s), &s);
    if (KR460App_VerifyPIN(app, 0, pin, &status) != S_OK) {
      fprintf(stderr, "VerifyPIN: %d\n", (int)status);
      failed = 1;
    } else {
      char *cipher = NULL;
      failed |= show("data", KR460App_ReadData(app, 0, 16, &s), &s);
      if (KR460App_TDESEncrypt(app, "hello, token", &cipher) == S_OK) {
        printf("TDES: %.32s...\n", cipher);
        failed |= show("decrypted", KR460App_TDESDecrypt(app, cipher, &s), &s);
        KR460App_FreeString(cipher);
      } else {
        failed = 1;
      }
    }
    KR460App_Close(app, &status);
  }
  memset(pin, 0, sizeof pin);
  app->vtbl->Release(app);
  factory->vtbl->Release(factory);
  return failed;
}
