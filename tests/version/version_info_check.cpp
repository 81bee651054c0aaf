// version_info_check FILE KEY=VALUE...: reads FILE's version resource with
// GetFileVersionInfoW and VerQueryValueW and checks that each KEY of its
// StringFileInfo block 040904B0 is exactly VALUE, and that the fixed file
// version is FileVersion's (four numbers, missing ones 0). A Unix path (as
// CTest passes it) is taken as its Z: form. Prints each mismatch; exit 0
// when there is none.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring WindowsPath(std::wstring path) {
  if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
  for (wchar_t &c : path)
    if (c == L'/') c = L'\\';
  return path;
}

std::wstring FixedVersion(const VS_FIXEDFILEINFO &fixed) {
  return std::to_wstring(HIWORD(fixed.dwFileVersionMS)) + L"." +
         std::to_wstring(LOWORD(fixed.dwFileVersionMS)) + L"." +
         std::to_wstring(HIWORD(fixed.dwFileVersionLS)) + L"." +
         std::to_wstring(LOWORD(fixed.dwFileVersionLS));
}

// "0.1.0" -> "0.1.0.0".
std::wstring FourNumbers(std::wstring version) {
  int dots = 0;
  for (wchar_t c : version) dots += c == L'.';
  for (; dots < 3; ++dots) version += L".0";
  return version;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: version_info_check FILE KEY=VALUE...\n");
    return 2;
  }
  const std::wstring path = WindowsPath(argv[1]);
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  std::vector<BYTE> block(size);
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
    std::fprintf(stderr, "%ls: no version resource (error %lu)\n", path.c_str(), GetLastError());
    return 1;
  }
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    const std::wstring pair = argv[i];
    const std::size_t eq = pair.find(L'=');
    if (eq == std::wstring::npos) {
      std::fprintf(stderr, "not KEY=VALUE: %ls\n", argv[i]);
      return 2;
    }
    const std::wstring key = pair.substr(0, eq), want = pair.substr(eq + 1);
    const std::wstring query = L"\\StringFileInfo\\040904B0\\" + key;
    void *value = nullptr;
    UINT length = 0;
    std::wstring got = L"(none)";
    if (VerQueryValueW(block.data(), query.c_str(), &value, &length) && value != nullptr)
      got = static_cast<const wchar_t *>(value);
    if (got != want) {
      std::printf("%ls: %ls is \"%ls\", not \"%ls\"\n", path.c_str(), key.c_str(), got.c_str(),
                  want.c_str());
      ++failures;
    }
    if (key == L"FileVersion") {
      VS_FIXEDFILEINFO *fixed = nullptr;
      if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) ||
          fixed == nullptr) {
        std::printf("%ls: no fixed file information\n", path.c_str());
        ++failures;
      } else if (FixedVersion(*fixed) != FourNumbers(want)) {
        std::printf("%ls: the fixed file version is %ls, not %ls\n", path.c_str(),
                    FixedVersion(*fixed).c_str(), FourNumbers(want).c_str());
        ++failures;
      }
    }
  }
  std::printf("%d mismatches\n", failures);
  return failures == 0 ? 0 : 1;
}
