// Code page conversions through MultiByteToWideChar / WideCharToMultiByte.
//
// A code page is named by its Windows number ("936", "CP936") or by one of
// the character set names the Linux form takes ("GBK", "UTF-8", ...); the
// default is the calling thread's ANSI code page (CP_THREAD_ACP). Results are
// those of the Linux form: a malformed sequence or a character the code page
// lacks becomes the code page's "?". UTF-8 is decoded here rather than by
// Windows, which would turn a malformed sequence into U+FFFD instead.
#include "platform/codepage.h"

#include <windows.h>

#include <cctype>
#include <climits>
#include <new>

#include "crypto/wipe.h"

namespace kr460::platform {
namespace {

constexpr UINT kUtf8 = 65001;
constexpr UINT kUtf7 = 65000;
constexpr UINT kGb18030 = 54936;

struct NamedCodepage {
  const char *name;
  UINT number;
};

// Names as iconv spells them, upper case.
constexpr NamedCodepage kNames[] = {
    {"UTF-8", kUtf8},      {"UTF8", kUtf8},       {"UTF-7", kUtf7},       {"GBK", 936},
    {"GB2312", 936},       {"EUC-CN", 936},       {"GB18030", kGb18030},  {"BIG5", 950},
    {"BIG-5", 950},        {"SHIFT_JIS", 932},    {"SHIFT-JIS", 932},     {"SJIS", 932},
    {"EUC-JP", 20932},     {"EUC-KR", 51949},     {"UHC", 949},           {"KOI8-R", 20866},
    {"KOI8-U", 21866},     {"ASCII", 20127},      {"US-ASCII", 20127},    {"ANSI_X3.4-1968", 20127},
    {"LATIN1", 28591},     {"ISO-8859-1", 28591}, {"ISO-8859-2", 28592},  {"ISO-8859-3", 28593},
    {"ISO-8859-4", 28594}, {"ISO-8859-5", 28595}, {"ISO-8859-6", 28596},  {"ISO-8859-7", 28597},
    {"ISO-8859-8", 28598}, {"ISO-8859-9", 28599}, {"ISO-8859-13", 28603}, {"ISO-8859-15", 28605},
};

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char &c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Decimal digits only, 1 to 65535.
UINT ParseNumber(std::string_view s) {
  if (s.empty() || s.size() > 5) return 0;
  UINT n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<UINT>(c - '0');
  }
  return n <= 65535 ? n : 0;
}

// The code page's number, or 0 when it is unknown or not installed.
UINT CodepageNumber(const char *name) {
  if (name == nullptr) return 0;
  const std::string u = Upper(name);
  UINT n = ParseNumber(u);
  if (n == 0 && u.rfind("CP", 0) == 0) n = ParseNumber(std::string_view(u).substr(2));
  if (n == 0 && u.rfind("WINDOWS-", 0) == 0) n = ParseNumber(std::string_view(u).substr(8));
  for (const NamedCodepage &c : kNames)
    if (n == 0 && u == c.name) n = c.number;
  return n != 0 && IsValidCodePage(n) ? n : 0;
}

// Code pages whose conversions take no flags and no default character.
bool TakesNoFlags(UINT cp) {
  return cp == kUtf8 || cp == kUtf7 || cp == kGb18030 || cp == 42 || cp == 52936 ||
         (cp >= 50220 && cp <= 50229) || (cp >= 57002 && cp <= 57011);
}

// The number of bytes that an ill-formed UTF-8 sequence starting with `lead`
// takes at most (the Linux form's grouping): one "?" for all of them.
std::size_t IllFormedLength(unsigned char lead) {
  if (lead >= 0xFC && lead <= 0xFD) return 6;
  if (lead >= 0xF8 && lead <= 0xFB) return 5;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

bool IsContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Decodes the character at s[0..n): its code point, or -1 for an ill-formed
// sequence; *used is the number of bytes it takes (at least 1).
long DecodeUtf8(const unsigned char *s, std::size_t n, std::size_t *used) {
  const unsigned char b = s[0];
  *used = 1;
  if (b < 0x80) return b;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  long cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  }
  bool ok = len != 0 && n >= len;
  for (std::size_t i = 1; ok && i < len; ++i) {
    const unsigned char c = s[i];
    ok = i == 1 ? c >= lo && c <= hi : IsContinuation(c);
    cp = (cp << 6) | (c & 0x3F);
  }
  if (ok) {
    *used = len;
    return cp;
  }
  // One "?" for the lead byte and the continuation bytes that follow it.
  const std::size_t most = IllFormedLength(b);
  while (*used < most && *used < n && IsContinuation(s[*used])) ++*used;
  return -1;
}

void AppendUtf8(std::string *out, unsigned long cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 to UTF-8; an unpaired surrogate becomes "?".
void AppendUtf16(std::string *out, const wchar_t *w, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned long u = static_cast<unsigned short>(w[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const unsigned long v = static_cast<unsigned short>(w[i + 1]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? '?' : u);
  }
}

// UTF-8 to UTF-16 with "?" for each ill-formed sequence. Characters beyond
// U+FFFF become "?" unless the code page can hold them (no Windows code page
// but UTF-8, UTF-7 and GB18030 can).
void DecodeToUtf16(std::string_view utf8, bool keep_supplementary, std::wstring *w) {
  const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t used = 0;
    const long cp = DecodeUtf8(s + i, utf8.size() - i, &used);
    i += used;
    if (cp < 0 || (cp >= 0x10000 && !keep_supplementary)) {
      *w += L'?';
    } else if (cp >= 0x10000) {
      *w += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      *w += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *w += static_cast<wchar_t>(cp);
    }
  }
}

// One character's bytes to UTF-16, strictly; 0 when they are no character.
int DecodeStrictly(UINT cp, const char *bytes, int n, wchar_t *w, int cap) {
  return MultiByteToWideChar(cp, TakesNoFlags(cp) ? 0 : MB_ERR_INVALID_CHARS, bytes, n, w, cap);
}

// Wipes a wide string's whole buffer before it is dropped.
struct WipedWide {
  std::wstring text;
  ~WipedWide() { SecureWipe(text.data(), text.capacity() * sizeof(wchar_t)); }
};

}  // namespace

std::string LocaleCodeset() {
  DWORD cp = 0;
  if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<LPWSTR>(&cp), sizeof cp / sizeof(wchar_t)) == 0 ||
      cp == 0)
    cp = GetACP();
  return std::to_string(cp);
}

bool CodepageKnown(const char *codepage) { return CodepageNumber(codepage) != 0; }

bool Utf8ToCodepage(std::string_view utf8, const char *codepage, std::vector<uint8_t> *out) {
  const UINT cp = CodepageNumber(codepage);
  if (cp == 0 || utf8.size() > INT_MAX / 4) return false;
  try {
    WipedWide w;
    w.text.reserve(utf8.size() + 1);
    DecodeToUtf16(utf8, cp == kUtf8 || cp == kUtf7 || cp == kGb18030, &w.text);
    out->clear();
    if (w.text.empty()) return true;
    const int n = static_cast<int>(w.text.size());
    const DWORD flags = TakesNoFlags(cp) ? 0 : WC_NO_BEST_FIT_CHARS;
    const int need = WideCharToMultiByte(cp, flags, w.text.data(), n, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return false;
    out->assign(static_cast<std::size_t>(need), 0);
    const int got = WideCharToMultiByte(
        cp, flags, w.text.data(), n, reinterpret_cast<char *>(out->data()), need, nullptr, nullptr);
    if (got != need) {
      SecureWipe(out->data(), out->size());
      out->clear();
      return false;
    }
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

bool CodepageToUtf8(const uint8_t *bytes, size_t n, const char *codepage, std::string *out) {
  const UINT cp = CodepageNumber(codepage);
  if (cp == 0 || n > INT_MAX / 4) return false;
  const char *in = reinterpret_cast<const char *>(bytes);
  try {
    out->clear();
    out->reserve(n * 3);
    if (cp == kUtf8) {
      WipedWide w;
      DecodeToUtf16(std::string_view(in, n), true, &w.text);
      AppendUtf16(out, w.text.data(), w.text.size());
      return true;
    }
    if (n == 0) return true;
    WipedWide w;
    const int whole = DecodeStrictly(cp, in, static_cast<int>(n), nullptr, 0);
    if (whole > 0) {
      w.text.assign(static_cast<std::size_t>(whole), L'\0');
      DecodeStrictly(cp, in, static_cast<int>(n), w.text.data(), whole);
      AppendUtf16(out, w.text.data(), w.text.size());
      return true;
    }
    // Some bytes are no character: character by character, "?" for those.
    CPINFO info{};
    const bool dbcs = GetCPInfo(cp, &info) && info.MaxCharSize == 2;
    for (size_t i = 0; i < n;) {
      wchar_t ch[4];
      const int len = dbcs && i + 1 < n && IsDBCSLeadByteEx(cp, bytes[i]) ? 2 : 1;
      const int got = DecodeStrictly(cp, in + i, len, ch, 4);
      if (got > 0) {
        AppendUtf16(out, ch, static_cast<size_t>(got));
        SecureWipe(ch, sizeof ch);
        i += static_cast<size_t>(len);
      } else {
        *out += '?';
        ++i;
      }
    }
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

}  // namespace kr460::platform
