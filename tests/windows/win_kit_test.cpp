// The Windows kit's ownership rules (a handle, key or interface is closed
// exactly once, by its last owner) and its one UTF-8/UTF-16 conversion.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "platform/win/com_ptr.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace kr460::platform {
namespace {

// Whether a kernel handle is still open.
bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(UniqueHandle, MoveHandsOverAndTheLastOwnerClosesOnce) {
  const HANDLE raw = NewEvent();
  ASSERT_TRUE(IsOpen(raw));
  {
    UniqueHandle first(raw);
    UniqueHandle second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the source is left empty
    EXPECT_EQ(second.get(), raw);
    UniqueHandle third;
    third = std::move(second);
    EXPECT_FALSE(second);  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueHandle, ResetAndAssignmentCloseWhatWasHeld) {
  const HANDLE a = NewEvent(), b = NewEvent(), c = NewEvent();
  UniqueHandle held(a);
  held.reset(b);
  EXPECT_FALSE(IsOpen(a));
  held = UniqueHandle(c);  // the move-assignment closes b
  EXPECT_FALSE(IsOpen(b));
  const HANDLE given = held.release();  // release hands back without closing
  EXPECT_EQ(given, c);
  EXPECT_FALSE(held);
  EXPECT_TRUE(IsOpen(c));
  CloseHandle(given);
}

TEST(UniqueHandle, BothNoHandleValuesAreEmpty) {
  // CreateFile's failure and CreateEvent's: nothing is closed for either
  // (closing INVALID_HANDLE_VALUE would be the process itself).
  EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(UniqueHandle(nullptr));
  EXPECT_FALSE(UniqueFind(INVALID_HANDLE_VALUE));
  UniqueHandle failed(CreateFileW(L"Z:\\no such folder\\no such file", GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(failed);
}

bool KeyIsOpen(HKEY key) {
  DWORD subkeys = 0;
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

TEST(UniqueHKey, PutAndResetCloseTheHeldKey) {
  UniqueHKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  const HKEY first = key.get();
  ASSERT_TRUE(KeyIsOpen(first));
  HKEY *slot = key.put();  // an out parameter starts empty, the old key closed
  EXPECT_EQ(*slot, nullptr);
  EXPECT_FALSE(KeyIsOpen(first));
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, slot), ERROR_SUCCESS);
  const HKEY second = key.get();
  ASSERT_TRUE(KeyIsOpen(second));
  key.reset();
  EXPECT_FALSE(KeyIsOpen(second));
}

// An interface that counts its releases.
struct Counted {
  int releases = 0;
  unsigned long Release() { return static_cast<unsigned long>(++releases); }
};

TEST(ComPtr, ReleasesOnceWhateverItWasMovedThrough) {
  Counted object;
  {
    ComPtr<Counted> first(&object);
    ComPtr<Counted> second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);  // NOLINT(bugprone-use-after-move)
    ComPtr<Counted> third;
    third = std::move(second);
    EXPECT_EQ(third.get(), &object);
    EXPECT_EQ(object.releases, 0);
  }
  EXPECT_EQ(object.releases, 1);
  ComPtr<Counted> held(&object);
  *held.put() = nullptr;  // put releases what was held
  EXPECT_EQ(object.releases, 2);
  static_assert(!std::is_copy_constructible_v<ComPtr<Counted>>);
  static_assert(!std::is_copy_assignable_v<UniqueHandle>);
}

TEST(Utf, StrictRefusesWhatLossyReplaces) {
  const std::string bad_utf8 = "a\xC3(b";  // a lead byte without its tail
  const std::wstring lone = std::wstring(L"x") + wchar_t(0xD800) + L"y";  // unpaired
  std::wstring wide;
  std::string narrow = "left over";
  EXPECT_FALSE(ToUtf16(bad_utf8, &wide, Utf::kStrict));
  EXPECT_TRUE(wide.empty());
  EXPECT_FALSE(ToUtf8(lone, &narrow, Utf::kStrict));
  EXPECT_TRUE(narrow.empty());
  EXPECT_EQ(ToUtf16(bad_utf8, nullptr, 0, Utf::kStrict), -1);
  EXPECT_NE(Widen(bad_utf8).find(wchar_t(0xFFFD)), std::wstring::npos);
  EXPECT_EQ(Narrow(lone), "x\xEF\xBF\xBDy");

  // Valid text goes both ways unchanged, with a character beyond the BMP.
  const std::string text = "K\xC3\xA4se \xF0\x9F\x94\x91";  // "Käse 🔑"
  ASSERT_TRUE(ToUtf16(text, &wide, Utf::kStrict));
  EXPECT_EQ(wide, L"K\u00E4se \U0001F511");
  ASSERT_TRUE(ToUtf8(wide, &narrow, Utf::kStrict));
  EXPECT_EQ(narrow, text);
  EXPECT_TRUE(ToUtf8(L"", &narrow, Utf::kStrict));
  EXPECT_TRUE(narrow.empty());

  // The buffer form counts, fills, and refuses a buffer that is too short.
  wchar_t buf[8];
  const int n = ToUtf16(text, nullptr, 0, Utf::kStrict);
  EXPECT_EQ(n, static_cast<int>(wide.size()));
  EXPECT_EQ(ToUtf16(text, buf, n - 1, Utf::kStrict), -1);
  EXPECT_EQ(ToUtf16(text, buf, 8, Utf::kLossy), n);
  EXPECT_EQ(std::wstring(buf, static_cast<std::size_t>(n)), wide);
}

}  // namespace
}  // namespace kr460::platform
