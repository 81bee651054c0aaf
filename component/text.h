// Conversions between the interface's UTF-8 strings and the byte texts the
// token access library takes, in the `codepage` setting (default: the calling
// thread's locale codeset).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kr460::component {

// A converted argument text. Its bytes are wiped when it goes (PINs and keys
// travel this way).
class ByteText {
 public:
  ByteText() = default;
  ~ByteText();
  ByteText(const ByteText &) = delete;
  ByteText &operator=(const ByteText &) = delete;

  const uint8_t *data() const { return bytes_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  std::vector<uint8_t> &bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The code page texts are converted with: the `codepage` setting, else the
// calling thread's locale codeset.
std::string CurrentCodepage();

// Argument text: the string up to its first NUL, converted to the code page;
// characters that it cannot represent become its default character "?".
// Returns false when the argument is missing: a null string, a conversion
// that fails, or no memory.
bool ArgumentText(const char *utf8, ByteText *out);

// Result string: a new UTF-8 string (free with FreeString) from the code
// page bytes up to the first zero byte among the first n. NULL when the
// conversion fails or memory runs out.
char *ResultString(const uint8_t *bytes, size_t n);

// A new copy of an ASCII text (hex, Base64); NULL without memory.
char *NewString(std::string_view text);
void FreeString(char *s);

// Two upper-case hex digits per byte, high half first.
std::string HexForm(const uint8_t *bytes, size_t n);

// Lenient hex decoding: pairs of characters, each "0"-"9" = 0-9, "A"-"Z" and
// "a"-"z" = 10-35, any other its own code; byte = (16 * first + second) mod
// 256. An odd last character is ignored. Writes length / 2 bytes.
void HexDecode(const uint8_t *text, size_t length, uint8_t *out);

}  // namespace kr460::component
