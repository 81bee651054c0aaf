#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "crypto/wipe.h"

namespace kr460::platform {
namespace {

// An iconv descriptor that closes itself.
class Converter {
 public:
  Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Length of the UTF-8 sequence that starts with byte b (1 for a stray byte).
size_t Utf8SequenceLength(unsigned char b) {
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  return 1;
}

// Converts the whole input, replacing what cannot be converted by the default
// character in the target form. `skip` says how many input bytes one
// unconvertible character takes.
template <typename Out, typename Skip>
bool ConvertAll(iconv_t cd, const char *in, size_t in_left, const char *fallback,
                size_t fallback_len, Out *out, Skip skip) {
  // Enough room for any input up front, so that a PIN is never copied by a
  // reallocation; grown (old buffer wiped) only for odd code pages.
  size_t capacity = in_left * 4 + 16;
  try {
    out->assign(capacity, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  size_t used = 0;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  for (;;) {
    char *dst = reinterpret_cast<char *>(out->data()) + used;
    size_t dst_left = out->size() - used;
    char *src = const_cast<char *>(in);
    size_t r = in_left == 0 ? iconv(cd, nullptr, nullptr, &dst, &dst_left)
                            : iconv(cd, &src, &in_left, &dst, &dst_left);
    used = out->size() - dst_left;
    in = src;
    if (r != static_cast<size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    if (errno == E2BIG || ((errno == EILSEQ || errno == EINVAL) && dst_left < fallback_len)) {
      Out bigger;
      try {
        bigger.assign(out->size() * 2, 0);
      } catch (const std::bad_alloc &) {
        SecureWipe(out->data(), out->size());
        return false;
      }
      std::memcpy(bigger.data(), out->data(), used);
      SecureWipe(out->data(), out->size());
      out->swap(bigger);
      continue;
    }
    if (errno == EILSEQ || errno == EINVAL) {
      std::memcpy(reinterpret_cast<char *>(out->data()) + used, fallback, fallback_len);
      used += fallback_len;
      size_t n = skip(static_cast<unsigned char>(*in), in_left);
      in += n;
      in_left -= n;
      continue;
    }
    SecureWipe(out->data(), out->size());
    return false;
  }
  SecureWipe(out->data() + used, out->size() - used);
  out->resize(used);
  return true;
}

// iconv passes UTF-8 forms of values above U+10FFFF through (lead bytes F4
// 90.. and F5..FD); they are no characters, so each becomes "?". Works in
// place and wipes the bytes it frees.
void ReplaceBeyondUnicode(std::string *s) {
  size_t w = 0;
  for (size_t r = 0; r < s->size();) {
    const unsigned char b = static_cast<unsigned char>((*s)[r]);
    const bool beyond =
        (b >= 0xF5 && b <= 0xFD) ||
        (b == 0xF4 && r + 1 < s->size() && static_cast<unsigned char>((*s)[r + 1]) >= 0x90);
    if (!beyond) {
      (*s)[w++] = (*s)[r++];
      continue;
    }
    const size_t len = b >= 0xFC ? 6 : b >= 0xF8 ? 5 : 4;
    (*s)[w++] = '?';
    r += len < s->size() - r ? len : s->size() - r;
  }
  SecureWipe(s->data() + w, s->size() - w);
  s->resize(w);
}

}  // namespace

std::string LocaleCodeset() {
  const char *cs = nl_langinfo(CODESET);
  return cs != nullptr && *cs != '\0' ? std::string(cs) : std::string("ANSI_X3.4-1968");
}

bool CodepageKnown(const char *codepage) {
  return Converter(codepage, "UTF-8").ok() && Converter("UTF-8", codepage).ok();
}

bool Utf8ToCodepage(std::string_view utf8, const char *codepage, std::vector<uint8_t> *out) {
  Converter cd(codepage, "UTF-8");
  if (!cd.ok()) return false;
  // The default character in the target code page ("?" in every code page
  // that keeps ASCII; converted for the others).
  char fallback[8];
  size_t fallback_len = 1;
  fallback[0] = '?';
  {
    Converter q(codepage, "UTF-8");
    char qm = '?';
    char *src = &qm;
    size_t src_left = 1;
    char *dst = fallback;
    size_t dst_left = sizeof fallback;
    if (q.ok() && iconv(q.get(), &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1))
      fallback_len = sizeof fallback - dst_left;
  }
  // Values beyond U+10FFFF become "?" here as on the way back, whatever the
  // code page (iconv would pass them into a UTF-8 one). The copy may hold a
  // PIN and is wiped.
  std::string in;
  try {
    in.assign(utf8);
  } catch (const std::bad_alloc &) {
    return false;
  }
  ReplaceBeyondUnicode(&in);
  const bool ok = ConvertAll(cd.get(), in.data(), in.size(), fallback, fallback_len, out,
                             [](unsigned char b, size_t left) {
                               size_t n = Utf8SequenceLength(b);
                               return n <= left ? n : left;
                             });
  SecureWipe(in.data(), in.size());
  return ok;
}

bool CodepageToUtf8(const uint8_t *bytes, size_t n, const char *codepage, std::string *out) {
  Converter cd("UTF-8", codepage);
  if (!cd.ok()) return false;
  if (!ConvertAll(cd.get(), reinterpret_cast<const char *>(bytes), n, "?", 1, out,
                  [](unsigned char, size_t) { return size_t{1}; }))
    return false;
  ReplaceBeyondUnicode(out);
  return true;
}

}  // namespace kr460::platform
