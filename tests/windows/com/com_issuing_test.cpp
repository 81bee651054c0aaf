// InitKR460 finds the issuing files beside KeyIssuer.DLL itself: a copy of
// the DLL in a folder of its own, loaded through its own DllGetClassObject,
// issues from that folder, whatever the current directory holds; a missing
// file stops the loads there (-13), and a folder whose file paths would not
// fit the 260-byte path buffer is refused (-17) rather than cut short.
#include "tests/windows/com/com_support.h"
// com_support.h first: it brings Winsock before windows.h.
#include <gtest/gtest.h>

#include <string>

#include "tests/windows/win_flow.h"

namespace kr460::testing {

// InitKR460 through the control's vtable (issuer_vtable.cpp): S_OK with 0,
// S_FALSE with the status; 1 for anything else.
long IssuerInitKR460(IDispatch *issuer, const wchar_t *pin);

namespace {

const std::wstring kDev(24, L'D');

class IssuingFiles : public WinFlow {
 protected:
  void SetUp() override {
    WinFlow::SetUp();
    CreateToken("t0", 0x11);
    Serve();
  }
  void TearDown() override {
    object_.reset();
    for (HMODULE m : loaded_) FreeLibrary(m);
    WinFlow::TearDown();
  }
  // A copy of KeyIssuer.DLL in `folder` (made), with the issuing files
  // beside it when `with_files`.
  std::string CopyIssuer(const std::string &folder, bool with_files) {
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string dll = folder + "\\KeyIssuer.DLL";
    const std::wstring target = L"\\\\?\\" + std::wstring(dll.begin(), dll.end());
    EXPECT_TRUE(CopyFileW(RegisteredPath(IssuerControl()).c_str(), target.c_str(), FALSE)) << dll;
    if (with_files) {
      EXPECT_EQ(RunUnixCommand(dir_, Sim("issuing-files '" + UnixPath(folder) + "'")), 0)
          << UnixLog(dir_);
    }
    return dll;
  }
  // The control of that copy, through its own class object.
  Com<IDispatch> &Load(const std::string &dll) {
    // The long form of the path, which a path beyond MAX_PATH needs.
    const std::wstring wide = L"\\\\?\\" + std::wstring(dll.begin(), dll.end());
    HMODULE module = LoadLibraryW(wide.c_str());
    EXPECT_NE(module, nullptr) << dll;
    EXPECT_NE(module, GetModuleHandleW(RegisteredPath(IssuerControl()).c_str()))
        << "a module of its own";
    loaded_.push_back(module);
    using GetClassObject = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, void **);
    auto get_class = As<GetClassObject>(GetProcAddress(module, "DllGetClassObject"));
    Com<IClassFactory> factory;
    EXPECT_EQ(get_class(IssuerControl().clsid, IID_IClassFactory, factory.out_void()), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, object_.out_void()), S_OK);
    return object_;
  }
  // Whether the token holds a read program now.
  bool Issued() {
    Com<IDispatch> app = CreateControl(AppControl());
    EXPECT_EQ(Status(app.get(), L"Open"), 0);
    EXPECT_EQ(Status(app.get(), L"VerifyPIN", {0L, L"12345678"}), 0);
    const bool issued = !Call(app.get(), L"ReadData2", {0L, 5L}).Empty();
    Status(app.get(), L"Close");
    return issued;
  }
  Apartment apartment_;
  std::vector<HMODULE> loaded_;
  Com<IDispatch> object_;
};

TEST_F(IssuingFiles, OnlyTheFilesBesideTheDllCount) {
  const std::string dll = CopyIssuer(dir_ / "bare", false);
  // The issuing files in the current directory are not looked at.
  const std::string cwd = dir_ / "current";
  CreateDirectoryA(cwd.c_str(), nullptr);
  ASSERT_EQ(RunUnixCommand(dir_, Sim("issuing-files '" + UnixPath(cwd) + "'")), 0);
  SetCurrentDirectoryA(cwd.c_str());
  EXPECT_EQ(Status(Load(dll).get(), L"InitKR460", {kDev.c_str()}), -13);
  EXPECT_FALSE(Issued());
}

TEST_F(IssuingFiles, AMissingFileStopsTheLoads) {
  const std::string dll = CopyIssuer(dir_ / "files", true);
  ASSERT_TRUE(DeleteFileA((dir_ / "files\\0005.bin").c_str()));
  Com<IDispatch> &issuer = Load(dll);
  EXPECT_EQ(Status(issuer.get(), L"InitKR460", {kDev.c_str()}), -13);
  ASSERT_EQ(RunUnixCommand(dir_, Sim("issuing-files '" + UnixPath(dir_ / "files") + "'")), 0);
  EXPECT_EQ(Status(issuer.get(), L"InitKR460", {kDev.c_str()}), 0);
  EXPECT_TRUE(Issued());
}

TEST_F(IssuingFiles, ATooLongFolderIsRefused) {
  // Nested folders, so that no one name is long: the folder's path leaves
  // less than room for "\0001.bin" and the terminator in 260 bytes.
  std::string folder = dir_.path();
  while (folder.size() < 252)
    folder.append("\\").append(std::min<size_t>(40, 252 - folder.size()), 'f');
  for (size_t at = dir_.path().size() + 1; at != std::string::npos; at = folder.find('\\', at + 1))
    CreateDirectoryA(folder.substr(0, at).c_str(), nullptr);
  const std::string dll = CopyIssuer(folder, true);
  // Through the vtable: Wine's LoadTypeLibEx cannot open a module path this
  // long, so IDispatch::Invoke, which needs the type library, fails here.
  EXPECT_EQ(IssuerInitKR460(Load(dll).get(), kDev.c_str()), -17);
  EXPECT_FALSE(Issued());
}

}  // namespace
}  // namespace kr460::testing
