// Base64 encoder (RFC 4648 alphabet) with "\r\n" after every 76 characters of
// complete groups, as in RFC 2045 content-transfer encoding.
#pragma once
#include <cstdint>
#include <string>

namespace kr460 {

class Base64 {
 public:
  Base64();
  virtual ~Base64();

  // Encodes `length` bytes; a length of zero or less gives an empty string.
  std::string Encode(const uint8_t *data, int32_t length) const;

 private:
  const char *alphabet_;
};

}  // namespace kr460
