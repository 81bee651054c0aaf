// The folders whose files other programs run: the rules on an existing
// folder's owner and DACL, the DACLs new folders get, folders made and
// refused on disk, a file replaced through a new random name, and a
// machine-wide install folder taken over.
//
// Under Wine a file's owner is its Unix owner (uid 65534 stands for another
// account) and its DACL is made from the mode bits (others' bits: Everyone).
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>

#include "platform/win/file_security.h"
#include "platform/win/folder_security.h"
#include "platform/win/wide_text.h"
#include "tests/windows/win_support.h"

namespace kr460::testing {
namespace {

using platform::FolderScope;

std::wstring CallerSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  BYTE buffer[256];
  DWORD size = sizeof buffer;
  GetTokenInformation(token, TokenUser, buffer, size, &size);
  CloseHandle(token);
  LPWSTR text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &text);
  std::wstring out = text;
  LocalFree(text);
  return out;
}

std::string ProblemOf(const std::wstring &sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr))
    return "bad SDDL";
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  GetSecurityDescriptorOwner(sd, &owner, &defaulted);
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::string problem = platform::FolderSecurityProblem(owner, present ? dacl : nullptr);
  LocalFree(sd);
  return problem;
}

TEST(FolderSecurity, WhoMayOwnAndWhoMayWrite) {
  const std::wstring me = CallerSid();
  const std::wstring stranger = L"S-1-5-21-1004336348-1177238915-682003330-1010";
  struct Case {
    std::wstring sddl;
    const char *problem;  // a part of the refusal; "" when accepted
  } cases[] = {
      {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", ""},
      {L"O:SYD:P(A;;FA;;;SY)", ""},
      {L"O:" + me + L"D:P(A;OICI;FA;;;" + me + L")", ""},
      {L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FA;;;BA)", ""},
      // What %ProgramData% hands down: Users may create folders there.
      {L"O:BAD:(A;;FA;;;SY)(A;CI;0x4;;;BU)", "may be written by S-1-5-32-545"},
      {L"O:BAD:P(A;;FA;;;SY)(A;;0x2;;;WD)", "may be written by S-1-1-0"},
      {L"O:BAD:P(A;;WD;;;AU)", "may be written by S-1-5-11"},
      {L"O:BAD:P(A;;FA;;;" + stranger + L")", "may be written by S-1-5-21-1004336348"},
      {L"O:" + stranger + L"D:P(A;;FA;;;SY)", "belongs to S-1-5-21-1004336348"},
      // Entries that give nobody anything on the folder itself.
      {L"O:BAD:P(A;OICIIO;FA;;;BU)(A;OICIIO;FA;;;CO)(A;;FA;;;CO)(D;;FA;;;WD)", ""},
      {L"O:BAD:P(A;;0x1200a9;;;WD)", ""},
  };
  for (const Case &c : cases) {
    const std::string problem = ProblemOf(c.sddl);
    if (c.problem[0] == '\0')
      EXPECT_EQ(problem, "") << platform::Narrow(c.sddl);
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos)
          << platform::Narrow(c.sddl) << ": " << problem;
  }
  // A null DACL lets everyone do anything.
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  EXPECT_EQ(platform::FolderSecurityProblem(admins, nullptr),
            "has no DACL (everyone may change it)");
}

// New folders: machine-wide Administrators and SYSTEM full control, Users
// read and execute; per user the caller, SYSTEM and Administrators; nothing
// inherited from above; both accepted by the rules once made.
TEST(FolderSecurity, TheDaclsNewFoldersGet) {
  struct Case {
    FolderScope scope;
    std::wstring dacl;
  } cases[] = {
      {FolderScope::kMachine, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"},
      {FolderScope::kUser,
       L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + CallerSid() + L")"},
  };
  for (const Case &c : cases) {
    platform::LocalDescriptor sd = platform::FolderDescriptor(c.scope);
    ASSERT_TRUE(sd);
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd.get(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    EXPECT_EQ(std::wstring(text), c.dacl);
    LocalFree(text);
    EXPECT_EQ(ProblemOf(L"O:BA" + c.dacl), "");
  }
}

// The levels are made, then found again and accepted; a level that another
// account owns, that others may write to, or that is no folder is refused.
TEST(FolderSecurity, FoldersMadeAndFoldersRefused) {
  WinTempDir dir("folders");
  const std::wstring base = platform::Widen(dir.path());
  std::string why;
  for (FolderScope scope : {FolderScope::kMachine, FolderScope::kUser}) {
    const std::wstring relative = scope == FolderScope::kMachine ? L"m\\hosts" : L"u\\hosts";
    ASSERT_TRUE(platform::MakeTrustedFolders(base, relative, scope, &why)) << why;
    EXPECT_TRUE(FileExists(platform::Narrow(base + L"\\" + relative)));
    EXPECT_TRUE(platform::MakeTrustedFolders(base, relative, scope, &why)) << why;
  }
  // Nobody but the caller may write to what was made.
  EXPECT_EQ(RunUnixCommand(dir, "test -z \"$(find '" + dir.unix_path() + "/m' -perm /022)\""), 0)
      << UnixLog(dir);

  CreateDirectoryA((dir / "foreign").c_str(), nullptr);
  ASSERT_EQ(RunUnixCommand(dir, "chown 65534 '" + dir.unix_path() + "/foreign'"), 0)
      << UnixLog(dir);
  CreateDirWithDacl(dir / "open", "(A;OICI;FA;;;WD)");
  WriteFileBytes(dir / "file", "");
  struct Case {
    const char *relative, *why;
  } cases[] = {
      {"foreign\\hosts", "foreign belongs to "},
      {"open\\hosts", "open may be written by S-1-1-0"},
      {"file\\hosts", "file is not a folder"},
  };
  for (const Case &c : cases) {
    why.clear();
    EXPECT_FALSE(platform::MakeTrustedFolders(base, platform::Widen(c.relative),
                                              FolderScope::kMachine, &why))
        << c.relative;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_FALSE(FileExists(dir / c.relative)) << "made inside a refused folder";
  }
}

// The file is written under a new name, never through a file already lying
// at a name that could be guessed: the one planted at the old temporary
// name stays as it was, and the result is the caller's.
TEST(FolderSecurity, AFileIsReplacedThroughANewRandomName) {
  WinTempDir dir("replace");
  const std::string target = dir / "org.kr460.host.bat";
  WriteFileBytes(target, "old");
  WriteFileBytes(target + ".tmp", "planted");
  ASSERT_EQ(RunUnixCommand(dir, "chown 65534 '" + UnixPath(target) + ".tmp' && chmod 666 '" +
                                    UnixPath(target) + ".tmp'"),
            0)
      << UnixLog(dir);
  std::string why;
  ASSERT_TRUE(platform::ReplaceFileWhole(platform::Widen(target), "new", &why)) << why;
  EXPECT_EQ(ReadFileBytes(target), "new");
  EXPECT_EQ(ReadFileBytes(target + ".tmp"), "planted");
  HANDLE h = CreateFileA(target.c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  platform::SecurityFacts facts;
  ASSERT_TRUE(platform::ReadSecurityFacts(h, &facts));
  CloseHandle(h);
  EXPECT_TRUE(facts.owner_is_caller);
  EXPECT_FALSE(facts.others_may_write);
  // Nothing else is left: the folder holds the two files.
  EXPECT_EQ(
      RunUnixCommand(dir, "test $(ls -A '" + dir.unix_path() + "' | grep -v unix | wc -l) = 2"), 0)
      << UnixLog(dir);
  // A folder the file cannot be written in: refused, nothing left behind.
  EXPECT_FALSE(platform::ReplaceFileWhole(platform::Widen(dir / "missing\\x"), "new", &why));
  EXPECT_NE(why.find("cannot create"), std::string::npos) << why;
}

// A machine-wide install folder that others could write to (a folder of
// its own outside Program Files, which inherits "Authenticated Users:
// Modify" there), and what lies in it, end up closed to them.
TEST(FolderSecurity, AnInstallFolderIsTakenOver) {
  WinTempDir dir("install");
  const std::string root = dir / "kr460";
  CreateDirWithDacl(root, "(A;OICI;FA;;;WD)");
  CreateDirWithDacl(root + "\\issuer", "(A;OICI;FA;;;WD)");
  WriteFileWithDacl(root + "\\issuer\\KeyIssuer.DLL", "dll", "(A;;FA;;;WD)");
  WriteFileWithDacl(root + "\\HID.DLL", "planted", "(A;;FA;;;WD)");
  std::string why;
  ASSERT_TRUE(platform::SecureMachineFolder(platform::Widen(root), &why)) << why;
  EXPECT_EQ(RunUnixCommand(dir, "test -z \"$(find '" + UnixPath(root) + "' -perm /002)\""), 0)
      << UnixLog(dir) << ": others may still write";
  // A file in the folder's place is no folder to take over.
  WriteFileBytes(dir / "file", "");
  EXPECT_FALSE(platform::SecureMachineFolder(platform::Widen(dir / "file"), &why));
  EXPECT_NE(why.find("is not a folder"), std::string::npos) << why;
}

}  // namespace
}  // namespace kr460::testing
