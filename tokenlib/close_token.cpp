// KRCloseToken.
#include "kr460/kr460.h"
#include "tokenlib/command.h"
#include "tokenlib/device_table.h"

extern "C" uint32_t KRCloseToken(KRContext *context) {
  using namespace kr460::tokenlib;
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  // The session key stays in the entry until the next open or scan.
  ReleaseEntry(entry);
  context->device = 0;
  return KR_OK;
}
