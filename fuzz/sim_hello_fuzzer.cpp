// The sim backends' hello parser on any message a peer may send: it takes
// exactly a 16-byte version-1 hello, reads every field back as it was
// written (little-endian), and leaves its output alone for anything else.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/sim_hello.h"

using kr460::platform::OpenResult;
using kr460::platform::SimHello;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SimHello hello;
  hello.vendor_id = 0xBEEF;
  const bool ok = kr460::platform::ParseSimHello(data, size, &hello);
  const bool want = size == 16 && std::memcmp(data, "KRSM", 4) == 0 && data[4] == 1;
  if (ok != want) std::abort();
  if (!ok) {
    if (hello.vendor_id != 0xBEEF || hello.status != 0) std::abort();
    return 0;
  }
  uint8_t again[16] = {'K', 'R', 'S', 'M', 1, hello.status};
  const uint16_t fields[] = {hello.vendor_id, hello.product_id, hello.feature_length,
                             hello.input_length, hello.output_length};
  for (size_t i = 0; i < 5; ++i) {
    again[6 + 2 * i] = static_cast<uint8_t>(fields[i]);
    again[7 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8);
  }
  if (std::memcmp(again, data, 16) != 0) std::abort();
  const OpenResult r = kr460::platform::SimHelloOpenResult(hello);
  const OpenResult expected = hello.status == 0   ? OpenResult::kOk
                              : hello.status == 1 ? OpenResult::kSharingViolation
                              : hello.status == 2 ? OpenResult::kAccessDenied
                                                  : OpenResult::kCannotOpen;
  if (r != expected) std::abort();
  return 0;
}
