// Parsers of single setting values. Each fills its field only on success and
// otherwise says in `why` what was expected, never repeating the value.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/rsa_public.h"

namespace kr460::platform {

// "hid,sim": known backend names, each at most once, blanks around commas ignored.
bool ParseBackendList(const std::string &v, std::vector<std::string> *out, std::string *why);
// Decimal milliseconds, 1 to 4294967295.
bool ParseTimeoutMs(const std::string &v, uint32_t *out, std::string *why);
// 128 hex digits with the top bit set: a 512-bit modulus.
bool ParseModulusHex(const std::string &v, RsaPublicKeyRecord *key, std::string *why);
// 1 to 256 hex digits, not zero.
bool ParseExponentHex(const std::string &v, RsaPublicKeyRecord *key, std::string *why);
// An iconv character set name: printable, no blanks, and one that iconv
// converts to and from UTF-8.
bool ParseCodepageName(const std::string &v, std::string *out, std::string *why);
// A file system path (no NUL, no control characters).
bool ParsePathValue(const std::string &v, std::string *out, std::string *why);
// Comma list of origins: scheme "://" host [":" port], nothing after.
bool ParseOriginList(const std::string &v, std::vector<std::string> *out, std::string *why);

}  // namespace kr460::platform
