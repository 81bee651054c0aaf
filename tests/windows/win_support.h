// What the Windows tests share: a private folder in the build tree (which a
// Linux program beside Wine sees under its Unix path too), the process
// environment as the library reads it, and starting programs.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kr460::testing {

// The Windows tests' one temporary folder: a fresh folder named after
// `label` in `parent` (made when missing; by default a short root, so that
// the simulator's Unix sockets fit below it), removed with everything in it
// at the end, read-only entries and paths beyond MAX_PATH included.
class WinTempDir {
 public:
  explicit WinTempDir(const std::string &label, const std::string &parent = "");
  ~WinTempDir();
  WinTempDir(const WinTempDir &) = delete;
  WinTempDir &operator=(const WinTempDir &) = delete;

  const std::string &path() const { return path_; }       // "Z:\...\label-PID-TIME-N"
  const std::string &unix_path() const { return unix_; }  // "/.../label-N"
  std::string operator/(const std::string &name) const { return path_ + "\\" + name; }

 private:
  std::string path_, unix_;
};

// The Unix path of a "Z:\..." path (Wine's drive Z: is the Unix root).
std::string UnixPath(const std::string &z_path);

// SetEnvironmentVariable, which is what the library reads.
void SetEnv(const char *name, const std::string &value);
void UnsetEnv(const char *name);

// Writes `bytes` to `path`, replacing the file.
void WriteFileBytes(const std::string &path, const std::string &bytes);

// Starts this test program again with `arguments` (and the environment as it
// is now) and waits at most timeout_ms; the exit code, or -1.
int RunThisProgram(const std::string &arguments, DWORD timeout_ms);

// Starts a Linux program beside Wine (Wine runs an ELF file as a Unix
// process, with no handle to wait on): `command` goes to /bin/sh -c.
bool StartUnixCommand(const std::string &command);

// Runs `command` (sh) on the Unix side and waits at most timeout_ms for it:
// its exit status, or -1 when it did not end in time. Its output is appended
// to scratch's unix.log; the status comes back through a file in `scratch`.
int RunUnixCommand(const WinTempDir &scratch, const std::string &command, DWORD timeout_ms = 30000);
// The log of those commands, for failure messages.
std::string UnixLog(const WinTempDir &scratch);

// Reads a whole file; "" when it cannot be read.
std::string ReadFileBytes(const std::string &path);

// Waits until `predicate` holds, polling, at most timeout_ms.
template <typename P>
bool WaitUntil(P predicate, DWORD timeout_ms) {
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  for (;;) {
    if (predicate()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(10);
  }
}

bool FileExists(const std::string &path);

// A file or folder whose DACL grants everything to SYSTEM and the caller and
// whatever `extra_aces` adds (SDDL, e.g. "(A;;FR;;;WD)": everyone may read).
// Under Wine the DACL becomes the Unix mode: the caller's entry the owner
// bits, Everyone's the others bits (a DACL of the two alone leaves the file
// as the umask makes it, closed to others' writing only).
void WriteFileWithDacl(const std::string &path, const std::string &bytes,
                       const std::string &extra_aces);
void CreateDirWithDacl(const std::string &path, const std::string &extra_aces);

}  // namespace kr460::testing
