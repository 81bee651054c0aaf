#include "tests/windows/win_support.h"

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace kr460::testing {
namespace {

using platform::UniqueFind;
using platform::UniqueHandle;
using platform::UniqueLocal;
using platform::Widen;

// A security descriptor made from SDDL, freed when it goes.
UniqueLocal<void> Descriptor(const std::string &sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr))
    throw std::runtime_error("bad SDDL " + sddl);
  return UniqueLocal<void>(sd);
}

// `dir` in the \\?\ form, which any length may take.
void RemoveTree(const std::wstring &dir) {
  WIN32_FIND_DATAW entry;
  const UniqueFind find(FindFirstFileW((dir + L"\\*").c_str(), &entry));
  if (find) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(find.get(), &entry));
  }
  RemoveDirectoryW(dir.c_str());
}

std::string WindowsForm(std::string path) {
  for (char &c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string CallerSidText() {
  UniqueHandle token;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put());
  BYTE buffer[256];
  DWORD size = 0;
  std::string text;
  char *sid = nullptr;
  if (GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &sid)) {
    const UniqueLocal<char> held(sid);
    text = sid;
  }
  return text;
}

// SECURITY_ATTRIBUTES of a descriptor that outlives them.
SECURITY_ATTRIBUTES Attributes(const UniqueLocal<void> &sd) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = sd.get();
  return sa;
}

// Sets the DACL again on the existing object: Wine applies its umask to the
// mode it makes of a DACL given at creation, which drops "others may write".
void ApplyDacl(const std::string &path, const std::string &sddl) {
  const UniqueLocal<void> sd = Descriptor(sddl);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted);
  const DWORD r =
      SetNamedSecurityInfoW(Widen(path).data(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr);
  if (r != ERROR_SUCCESS) throw std::runtime_error("cannot set the DACL of " + path);
}

}  // namespace

void WriteFileWithDacl(const std::string &path, const std::string &bytes,
                       const std::string &extra_aces) {
  const std::string sddl = "D:P(A;;FA;;;SY)(A;;FA;;;" + CallerSidText() + ")" + extra_aces;
  const UniqueLocal<void> sd = Descriptor(sddl);
  SECURITY_ATTRIBUTES sa = Attributes(sd);
  UniqueHandle f(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) throw std::runtime_error("cannot write " + path);
  DWORD n = 0;
  const BOOL ok = WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  f.reset();
  if (!ok || n != bytes.size()) throw std::runtime_error("cannot write " + path);
  if (!extra_aces.empty()) ApplyDacl(path, sddl);
}

void CreateDirWithDacl(const std::string &path, const std::string &extra_aces) {
  const std::string sddl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + CallerSidText() + ")" + extra_aces;
  const UniqueLocal<void> sd = Descriptor(sddl);
  SECURITY_ATTRIBUTES sa = Attributes(sd);
  if (!CreateDirectoryW(Widen(path).c_str(), &sa))
    throw std::runtime_error("cannot create " + path);
  if (!extra_aces.empty()) ApplyDacl(path, sddl);
}

std::string UnixPath(const std::string &z_path) {
  std::string p = z_path.size() >= 2 && (z_path[0] == 'Z' || z_path[0] == 'z') && z_path[1] == ':'
                      ? z_path.substr(2)
                      : z_path;
  for (char &c : p)
    if (c == '\\') c = '/';
  return p;
}

WinTempDir::WinTempDir(const std::string &label, const std::string &parent) {
  static std::atomic<int> counter{0};
  // A short root, whatever the checkout's path: the simulator's Unix sockets
  // live below it, and a socket path has at most 107 bytes.
  const std::string root = WindowsForm(parent.empty() ? "Z:/tmp/kr460-wintest" : parent);
  // Every missing level, from the first below the drive ("Z:\").
  for (std::size_t cut = root.find('\\', 3);; cut = root.find('\\', cut + 1)) {
    CreateDirectoryW(Widen(root.substr(0, cut)).c_str(), nullptr);
    if (cut == std::string::npos) break;
  }
  // Wine reuses process IDs from one run to the next: the time tells them apart.
  path_ = root + "\\" + label + "-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(GetTickCount64() % 100000000) + "-" + std::to_string(counter++);
  RemoveTree(L"\\\\?\\" + Widen(path_));
  if (!CreateDirectoryW(Widen(path_).c_str(), nullptr))
    throw std::runtime_error("cannot create " + path_);
  unix_ = UnixPath(path_);
}

WinTempDir::~WinTempDir() {
  RemoveTree(L"\\\\?\\" + Widen(path_));
  // What Windows cannot remove (a simulator's Unix socket) goes from the
  // Unix side.
  if (FileExists(path_)) StartUnixCommand("rm -rf '" + unix_ + "'");
}

void SetEnv(const char *name, const std::string &value) {
  SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
}

void UnsetEnv(const char *name) { SetEnvironmentVariableW(Widen(name).c_str(), nullptr); }

void WriteFileBytes(const std::string &path, const std::string &bytes) {
  UniqueHandle f(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) throw std::runtime_error("cannot write " + path);
  DWORD n = 0;
  const BOOL ok = WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  f.reset();
  if (!ok || n != bytes.size()) throw std::runtime_error("cannot write " + path);
}

int RunThisProgram(const std::string &arguments, DWORD timeout_ms) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return -1;
  std::wstring command = L"\"" + std::wstring(self) + L"\" " + Widen(arguments);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  const UniqueHandle thread(pi.hThread), process(pi.hProcess);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.get(), timeout_ms) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.get(), &code);
  } else {
    TerminateProcess(process.get(), 99);
    WaitForSingleObject(process.get(), INFINITE);
  }
  return static_cast<int>(code);
}

bool StartUnixCommand(const std::string &command) {
  // Wine splits the line into the Unix program's arguments by the Windows
  // rules: one double-quoted argument for the shell.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : command) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  quoted += "\"";
  std::wstring line = L"/bin/sh -c " + Widen(quoted);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Wine gives no handles for a Unix process and leaves other values in
  // their place: nothing here may be closed.
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi) != FALSE;
}

int RunUnixCommand(const WinTempDir &scratch, const std::string &command, DWORD timeout_ms) {
  static std::atomic<int> counter{0};
  const std::string name = "unix-" + std::to_string(counter++) + ".status";
  const std::string status = scratch.unix_path() + "/" + name;
  const std::string log = scratch.unix_path() + "/unix.log";
  if (!StartUnixCommand("(" + command + ") </dev/null >>'" + log + "' 2>&1; echo $? > '" + status +
                        ".tmp' && mv '" + status + ".tmp' '" + status + "'"))
    return -1;
  const std::string done = scratch / name;
  if (!WaitUntil([&] { return FileExists(done); }, timeout_ms)) return -1;
  return std::atoi(ReadFileBytes(done).c_str());
}

std::string UnixLog(const WinTempDir &scratch) { return ReadFileBytes(scratch / "unix.log"); }

std::string ReadFileBytes(const std::string &path) {
  const UniqueHandle f(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
  if (!f) return {};
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(f.get(), buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  return text;
}

bool FileExists(const std::string &path) {
  return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace kr460::testing
