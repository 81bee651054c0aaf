// Automation strings (BSTR) at the COM edge, and the UTF-8 strings that the
// method rows take and give. The code page conversions of the methods
// (argument texts and result strings in the calling thread's ANSI code
// page) happen behind the rows, as in the Linux form; this edge only moves
// UTF-16 to UTF-8 and back, which loses nothing but unpaired surrogates
// (they become U+FFFD, which no ANSI code page holds either).
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <string>

namespace kr460::component::win {

// A BSTR argument as UTF-8 up to its first NUL character; a null BSTR stays
// null (the missing argument). The text is wiped when it goes (PINs and keys
// travel this way).
class Utf8Argument {
 public:
  Utf8Argument() = default;
  ~Utf8Argument();
  Utf8Argument(const Utf8Argument &) = delete;
  Utf8Argument &operator=(const Utf8Argument &) = delete;

  // False when memory runs out.
  bool Assign(BSTR text);
  // nullptr for a null BSTR.
  const char *c_str() const { return null_ ? nullptr : text_.c_str(); }

 private:
  std::string text_;
  bool null_ = true;
};

// A new BSTR holding a UTF-8 text; nullptr when memory runs out.
BSTR NewBstr(const char *utf8);

}  // namespace kr460::component::win
