// Owners of the Windows handles, keys and blocks that the Windows form
// opens: each closes what it holds exactly once, when it goes or is reset,
// and moves but never copies (a copy would close twice).
//
//   platform::UniqueHandle file(CreateFileW(...));
//   if (!file) return OpenFailure(GetLastError());
//   platform::UniqueHKey key;
//   if (RegOpenKeyExW(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) ...
#pragma once
#include <windows.h>

#include <utility>

namespace kr460::platform {

// Traits: the handle's Type, its empty value, whether a value is one to
// close and how it is closed.
template <typename Traits>
class UniqueOwner {
 public:
  using Type = typename Traits::Type;

  UniqueOwner() = default;
  explicit UniqueOwner(Type h) : h_(h) {}
  UniqueOwner(UniqueOwner &&other) noexcept : h_(other.release()) {}
  UniqueOwner &operator=(UniqueOwner &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueOwner(const UniqueOwner &) = delete;
  UniqueOwner &operator=(const UniqueOwner &) = delete;
  ~UniqueOwner() { reset(); }

  Type get() const { return h_; }
  explicit operator bool() const { return Traits::Owns(h_); }
  // Gives up the handle without closing it.
  Type release() { return std::exchange(h_, Traits::Empty()); }
  // Closes the held handle (if any) and takes h.
  void reset(Type h = Traits::Empty()) {
    const Type old = std::exchange(h_, h);
    if (Traits::Owns(old)) Traits::Close(old);
  }
  // For a call's out parameter: closes the held handle first.
  Type *put() {
    reset();
    return &h_;
  }

 private:
  Type h_ = Traits::Empty();
};

// A HANDLE closed by kClose; the calls that make one give nullptr or
// INVALID_HANDLE_VALUE for "none", by call, and both are empty here.
template <auto kClose>
struct HandleTraits {
  using Type = HANDLE;
  static Type Empty() { return nullptr; }
  static bool Owns(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Type h) { kClose(h); }
};

// A handle or pointer for which nullptr is "none", closed by kClose.
template <typename T, auto kClose>
struct NullTraits {
  using Type = T;
  static Type Empty() { return nullptr; }
  static bool Owns(Type h) { return h != nullptr; }
  static void Close(Type h) { kClose(h); }
};

// A file, event, mutex, mapping, process or thread handle; both "no handle"
// values (nullptr and INVALID_HANDLE_VALUE) are empty.
using UniqueHandle = UniqueOwner<HandleTraits<CloseHandle>>;
// A FindFirstFile search.
using UniqueFind = UniqueOwner<HandleTraits<FindClose>>;
// An opened registry key (never a predefined root such as HKEY_CURRENT_USER).
using UniqueHKey = UniqueOwner<NullTraits<HKEY, RegCloseKey>>;
// A loaded module.
using UniqueModule = UniqueOwner<NullTraits<HMODULE, FreeLibrary>>;
// A block of LocalAlloc's heap that a call handed out (FormatMessage's
// text, a converted security descriptor or SID).
template <typename T>
using UniqueLocal = UniqueOwner<NullTraits<T *, LocalFree>>;

}  // namespace kr460::platform
