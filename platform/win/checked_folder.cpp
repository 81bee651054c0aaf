// The Windows form reads the folder by its path, as the initialization
// control always has: no descriptor to open files relative to, and no rule on
// the owner or the rights of the folder or its files.
#include "platform/checked_folder.h"

#include <windows.h>

#include "platform/disk_file.h"
#include "platform/win/wide_text.h"

namespace kr460::platform {
namespace {

std::string Join(const std::string &folder, const char *name) {
  return folder.empty() || folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

}  // namespace

CheckedFolder::~CheckedFolder() = default;

bool CheckedFolder::is_open() const { return fd_ >= 0; }

bool CheckedFolder::Open(const std::string &path, std::string *why) {
  fd_ = -1;
  path_ = path;
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *why = std::string("cannot open the ") + folder_noun_ + " " + path + ": no such folder";
    return false;
  }
  fd_ = 0;
  return true;
}

bool CheckedFolder::Check(const char *name, uint64_t *size, std::string *why) const {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (fd_ < 0 ||
      !GetFileAttributesExW(Widen(Join(path_, name)).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *why = std::string("the ") + file_noun_ + " " + name + " is missing from " + path_;
    return false;
  }
  *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

int64_t CheckedFolder::Read(const char *name, uint8_t *buffer, std::size_t capacity,
                            std::string *why) const {
  const int64_t n = fd_ < 0 ? -1 : ReadDiskFile(Join(path_, name).c_str(), buffer, capacity);
  if (n < 0) *why = std::string("cannot read the ") + file_noun_ + " " + name + " in " + path_;
  return n;
}

}  // namespace kr460::platform
