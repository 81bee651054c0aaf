// The host's receive path: KRExchange against a fake device whose input
// reports come from the fuzzer, enciphered the token's way unless the
// command is the clear session-key request.
//
// Input: [0] flags (bit 0 clear command, bit 1 writes fail after the first,
// bit 2 the flush fails), [1..2] send length (big-endian, any value), then
// 64-byte plain report bodies that the device answers in turn; once they run
// out every read times out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kr460/errors.h"
#include "kr460/kr460.h"
#include "platform/device_backend.h"
#include "simulator/sim_crypto.h"
#include "tokenlib/exchange.h"

namespace {

using kr460::platform::Backend;
using kr460::platform::DeviceHandle;
using kr460::platform::IoResult;
using kr460::platform::kReportLength;

constexpr kr460sim::Block8 kKey{0x3A, 0x91, 0x5C, 0x07, 0xE2, 0x4F, 0x68, 0xB3};

struct Feed {
  const uint8_t *bodies;
  size_t count;
  size_t next;
  bool clear;
  bool fail_writes;
  bool fail_flush;
  unsigned writes;
};

Feed *FeedOf(DeviceHandle *h) { return static_cast<Feed *>(h->impl); }

IoResult Write(DeviceHandle *h, const uint8_t report[kReportLength], uint32_t) {
  Feed *f = FeedOf(h);
  if (report[0] != 0) std::abort();  // output reports are unnumbered
  if (f->fail_writes && f->writes++ > 0) return IoResult::kDisconnected;
  return IoResult::kOk;
}

IoResult Read(DeviceHandle *h, uint8_t report[kReportLength], uint32_t) {
  Feed *f = FeedOf(h);
  if (f->next == f->count) return IoResult::kTimeout;
  const uint8_t *plain = f->bodies + 64 * f->next++;
  report[0] = 0;
  if (f->clear)
    std::memcpy(report + 1, plain, 64);
  else
    kr460sim::TokenEncipherBody(plain, report + 1, kKey);
  return IoResult::kOk;
}

bool Flush(DeviceHandle *h) { return !FeedOf(h)->fail_flush; }

const Backend kFake{"fuzz", nullptr, nullptr, nullptr, Write, Read, Flush, nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  Feed feed{data + 3,           (size - 3) / 64,    0, (data[0] & 1) != 0,
            (data[0] & 2) != 0, (data[0] & 4) != 0, 0};
  DeviceHandle device{&kFake, -1, &feed};

  auto block = std::make_unique<KRCommandBlock>();
  const uint16_t send_length = static_cast<uint16_t>(data[1] << 8 | data[2]);
  for (size_t i = 0; i < KR_MESSAGE_SIZE; ++i) block->message[i] = static_cast<uint8_t>(i);
  block->message[0] = 0;
  block->message[1] = feed.clear ? 0x47 : 0xD6;
  block->send_length = send_length;
  block->response_length = 0xBEEF;

  const uint8_t key[8] = {kKey[0], kKey[1], kKey[2], kKey[3], kKey[4], kKey[5], kKey[6], kKey[7]};
  const uint32_t result = KRExchange(&device, block.get(), key, 1000);

  // The exchange never writes past the message area into the length fields,
  // and a response it accepts lies inside the response area.
  if (block->send_length != send_length) std::abort();
  const bool answered =
      result != KR_ERR_COMMUNICATION && result != KR_ERR_PARAMETER && result != KR_ERR_FLUSH_FAILED;
  if (answered && block->response_length > KR_DATA_MAX - 2) std::abort();
  return 0;
}
