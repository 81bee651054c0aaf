// Base64::Encode against OpenSSL's decoder: "\r\n" after every full line of
// 76 characters (the padded group never causes one), nothing else, decoding
// back to the input.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const kr460::Base64 encoder;
  const std::string text = encoder.Encode(data, static_cast<int32_t>(size));

  std::string joined;
  size_t line = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // A break follows a full line only.
      if (line != 76 || i + 1 >= text.size() || text[i + 1] != '\n') std::abort();
      ++i;
      line = 0;
      continue;
    }
    if (++line > 76) std::abort();
    joined += text[i];
  }
  if (joined.size() != (size + 2) / 3 * 4) std::abort();
  // Every full line of complete groups ends in a break, the last one too.
  if (size % 3 == 0 && line == 76) std::abort();

  std::vector<uint8_t> back(joined.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(back.data(), reinterpret_cast<const unsigned char *>(joined.data()),
                                static_cast<int>(joined.size()));
  if (n < 0) std::abort();
  // EVP_DecodeBlock keeps the padding's zero bytes.
  const size_t pad = size % 3 == 0 ? 0 : 3 - size % 3;
  if (static_cast<size_t>(n) != size + pad) std::abort();
  if (size != 0 && std::memcmp(back.data(), data, size) != 0) std::abort();
  return 0;
}
