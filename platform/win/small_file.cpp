// The small files of the Windows form (PIN files): a plain disk file, read on
// the handle that was checked. "Private" is the counterpart of "no access
// for group or others": a DACL that lets no account but the caller, SYSTEM
// and Administrators read or write it (file_security.h). There is no null
// device rule here: NUL is not a disk file and is refused as any other.
#include <windows.h>

#include "platform/small_file.h"
#include "platform/win/file_security.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace kr460::platform {

SmallFileResult ReadSmallFile(const std::string &path, const SmallFileRules &rules,
                              std::string *content, std::string *why) {
  content->clear();
  const std::string named = std::string(rules.what) + " " + path;
  // Backup semantics open a folder too, which is then refused by kind.
  const UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ | READ_CONTROL,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    const DWORD err = GetLastError();
    *why = "cannot open " + named + ": " + SystemErrorText(err);
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? SmallFileResult::kMissing
                                                                      : SmallFileResult::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *why = named + " is not a regular file; refused";
    return SmallFileResult::kFailed;
  }
  if (rules.private_only) {
    SecurityFacts facts;
    if (!ReadSecurityFacts(file.get(), &facts)) {
      *why = "cannot read the permissions of " + named;
      return SmallFileResult::kFailed;
    }
    if (facts.others_may_read || facts.others_may_write) {
      *why = named + " may be read or written by other users; refused (let only its owner use it)";
      return SmallFileResult::kFailed;
    }
  }
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > rules.limit) {
    *why = named + " is larger than " + std::to_string(rules.limit) + " bytes; refused";
    return SmallFileResult::kFailed;
  }
  // One byte of room beyond the limit shows a file that grew since the check.
  content->resize(rules.limit + 1);
  std::size_t used = 0;
  while (used < content->size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(content->size() - used);
    if (!ReadFile(file.get(), content->data() + used, want, &n, nullptr)) {
      *why = "cannot read " + named + ": " + SystemErrorText(GetLastError());
      return SmallFileResult::kFailed;
    }
    if (n == 0) break;
    used += n;
  }
  if (used > rules.limit) {
    *why = named + " is larger than " + std::to_string(rules.limit) + " bytes; refused";
    return SmallFileResult::kFailed;
  }
  content->resize(used);
  return SmallFileResult::kRead;
}

}  // namespace kr460::platform
