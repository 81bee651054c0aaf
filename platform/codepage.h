// Code page conversions: iconv on Linux (codepage.cpp), the Win32 calls on
// Windows (win/codepage.cpp), with the same results.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kr460::platform {

// The calling thread's locale codeset (nl_langinfo(CODESET) after the host's
// setlocale / uselocale), e.g. "UTF-8", "GBK", "ANSI_X3.4-1968"; on Windows
// the number of the thread's ANSI code page (CP_THREAD_ACP), e.g. "936".
std::string LocaleCodeset();

// True when iconv converts between UTF-8 and the code page both ways (on
// Windows: a code page number or name of the Linux form that is installed).
bool CodepageKnown(const char *codepage);

// UTF-8 to the code page. Characters the code page cannot represent, and
// malformed UTF-8 sequences, become the default character "?". false when
// the code page is unknown (to iconv; on Windows neither a code page number
// nor a name of the Linux form) or memory runs out. Buffers used on the
// way are wiped (the text may be a PIN).
bool Utf8ToCodepage(std::string_view utf8, const char *codepage, std::vector<uint8_t> *out);

// The code page's bytes to UTF-8; a byte sequence the code page does not
// define becomes "?". false when the code page is unknown or memory runs out.
bool CodepageToUtf8(const uint8_t *bytes, size_t n, const char *codepage, std::string *out);

}  // namespace kr460::platform
