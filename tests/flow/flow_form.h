// What the flow tests of the two forms share: the Linux one (SimFlow, the
// simulator in this process over its Unix sockets) and the Windows one under
// Wine (WinFlow, the Linux simulator beside it over loopback TCP). The cases
// of a behaviour are written once (scan_open_cases.h, fault_cases.h,
// lock_cases.h) as typed tests over the form's fixture, which offers:
//
//   CreateToken(name, serial_byte)  a factory-blank token, serial 8 x byte
//   Serve()                         every token created so far, plugged in
//   ServeWithFaults()               the same, where Inject works
//   Plug(name), Unplug(name)
//   Offer(poses)                    served, every token plugged in, and the
//                                   interfaces `poses` beside them
//   Withdraw()                      the poses and a broken interface gone
//   PutBrokenInterface(name)        an interface file that leads nowhere
//   DevicePath(name)                "sim:..." of a token's interface
//   Setting(variable, value)        a KR460_* setting as the library reads it
//   Inject(name, kind, param)       one fault, named as win_fault_peer names
//                                   them (drop delay offset1024 length59
//                                   short_last unplug_mid session_block)
//   SessionKeyHex(name)             the simulator's session key, in hex
//   FirstRequest(name)              the first request the token executed
//   AwaitAnswered(name)             waits until every request the token
//                                   executed has had its answer sent (or
//                                   dropped), late answers included
//   FreshCustomerCode()             a fresh token's customer code
//   kLateAnswerMs                   an answer's delay beyond a 200 ms limit
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kr460/kr460.h"

namespace kr460::testing {

// An interface beside the tokens: its IDs, feature report length and what
// opening it says (0 opened, 1 held by another program, 2 access denied).
struct FlowPose {
  const char *name;
  uint16_t vendor_id, product_id, feature;
  uint8_t status;
};

// The first request a token executed, as the simulator logged it.
struct FlowRequest {
  uint8_t ins = 0;
  std::string message;  // hex; "" when there was none
};

inline std::string Hex(const uint8_t *p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// Both scans: the first with a null array. Returns the second's result.
inline uint32_t ScanTokens(std::vector<KRContext> *contexts) {
  uint32_t count = 0;
  const uint32_t first = KREnumTokens(nullptr, &count);
  contexts->assign(count, KRContext{});
  if (first != KR_ERR_BUFFER_TOO_SMALL) return first;
  return KREnumTokens(contexts->data(), &count);
}

// Scans and opens the first token; fails the test when either fails.
inline KRContext OpenFirstToken() {
  std::vector<KRContext> found;
  EXPECT_EQ(ScanTokens(&found), KR_OK);
  if (found.empty()) {
    ADD_FAILURE() << "no token found";
    return KRContext{};
  }
  EXPECT_EQ(KROpenToken(&found[0]), KR_OK);
  return found[0];
}

}  // namespace kr460::testing
