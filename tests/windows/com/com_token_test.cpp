// Both controls against the Linux simulator, as a C++ client calls them:
// through IDispatch and through the dual interface's vtable (the widl
// header of the type library), with null and cut strings, texts in the
// thread's ANSI code page, and the two modules' separate state.
#include "tests/windows/com/com_support.h"
// com_support.h first: it brings Winsock before windows.h.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KR460App.h"  // the interface as widl writes it, installed as include\KR460App.h
#include "tests/windows/win_flow.h"

namespace kr460::testing {
namespace {

const wchar_t *const kUser = L"12345678";

// InitKR460 (or ResetPIN) with the null string through the initialization
// control's vtable (issuer_vtable.cpp, with that type library's header).
}  // namespace
long IssuerWithNullPin(IDispatch *issuer, bool init);
namespace {

const std::wstring kDev(24, L'D');
constexpr long kErrContext = static_cast<long>(0xF0000019u);

class ComToken : public WinFlow {
 protected:
  void SetUp() override {
    WinFlow::SetUp();
    CreateToken("t0", 0x11);
    Serve();
    app_ = CreateControl(AppControl());
    issuer_ = CreateControl(IssuerControl());
    ASSERT_TRUE(app_ && issuer_);
  }
  void TearDown() override {
    if (app_) Status(app_.get(), L"Close");
    app_.reset();
    issuer_.reset();
    WinFlow::TearDown();
  }
  void OpenVerified() {
    ASSERT_EQ(Status(app_.get(), L"Open"), 0);
    ASSERT_EQ(Status(app_.get(), L"VerifyPIN", {0L, kUser}), 0);
    ASSERT_EQ(Status(app_.get(), L"VerifyPIN", {1L, kDev.c_str()}), 0);
  }
  Apartment apartment_;
  Com<IDispatch> app_, issuer_;
};

// A client written against the installed header alone: the class and the
// interface by the header's GUIDs, then Enum through the vtable.
TEST_F(ComToken, AClientOfTheHeaderCreatesTheControlByItsGuids) {
  EXPECT_TRUE(IsEqualGUID(__uuidof(KR460), AppControl().clsid));
  EXPECT_TRUE(IsEqualGUID(__uuidof(IKR460), AppControl().iid));
  IKR460 *app = nullptr;
  ASSERT_EQ(CoCreateInstance(__uuidof(KR460), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IKR460),
                             reinterpret_cast<void **>(&app)),
            S_OK);
  ULONG count = 9;
  EXPECT_EQ(app->Enum(&count), S_OK);
  EXPECT_EQ(count, 1u);
  app->Release();
}

TEST_F(ComToken, TheVtableIsTheTypeLibrarysInterface) {
  Com<IKR460> app = app_.As<IKR460>(AppControl().iid);
  ASSERT_TRUE(app);
  ULONG count = 9;
  EXPECT_EQ(app->Enum(&count), S_OK);
  EXPECT_EQ(count, 1u);
  LONG status = 9;
  ASSERT_EQ(app->Open(&status), S_OK);
  EXPECT_EQ(status, 0);
  Bstr serial;
  ASSERT_EQ(app->GetSN(serial.out()), S_OK);
  EXPECT_EQ(serial.text(), L"1111111111111111");
  Bstr pin(kUser);
  ASSERT_EQ(app->VerifyPIN(0, pin.get(), &status), S_OK);
  Bstr dev(kDev.c_str());
  ASSERT_EQ(app->VerifyPIN(1, dev.get(), &status), S_OK);
  EXPECT_EQ(app->VerifyPIN(2, dev.get(), &status), S_FALSE);
  EXPECT_EQ(status, -9);
  // A result the method does not write stays as it was.
  BSTR untouched = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(app->Read(0, 5, &untouched), S_FALSE) << "no read program on a blank token";
  EXPECT_EQ(untouched, reinterpret_cast<BSTR>(1));
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(app->ReadData2(0, 5, &v), S_FALSE);
  EXPECT_EQ(V_VT(&v), VT_EMPTY);
  EXPECT_EQ(app->Close(&status), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(app->Close(nullptr), E_POINTER);
}

// A call that was not done leaves the token library's result as the
// thread's error information, its HRESULT still S_FALSE; a done call leaves
// none. Through IDispatch, as a script calls, the call raises nothing.
TEST_F(ComToken, ANotDoneCallLeavesTheLibraryResultAsErrorInformation) {
  Com<IKR460> app = app_.As<IKR460>(AppControl().iid);
  ASSERT_TRUE(app);
  auto description = [](std::wstring *source) {
    IErrorInfo *info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return std::wstring(L"(none)");
    BSTR d = nullptr, s = nullptr;
    info->GetDescription(&d);
    info->GetSource(&s);
    std::wstring out = d ? d : L"";
    if (source) *source = s ? s : L"";
    SysFreeString(d);
    SysFreeString(s);
    info->Release();
    return out;
  };
  Bstr data(L"x");
  Bstr signature;
  EXPECT_EQ(app->Sign(data.get(), 1, signature.out()), S_FALSE);
  std::wstring source;
  EXPECT_EQ(description(&source), L"0xF0000019: KRContext \u53C2\u6570\u9519\u8BEF");
  EXPECT_EQ(source, L"KR460App.KR460");
  LONG status = 9;
  ASSERT_EQ(app->Open(&status), S_OK);
  EXPECT_EQ(description(nullptr), L"(none)") << "a done call leaves none";
  EXPECT_EQ(Status(app_.get(), L"Write", {0L, 1L, L"x"}), -11) << "no exception";
  EXPECT_EQ(description(nullptr),
            L"0xF0000006: \u5F00\u53D1\u5546\u53E3\u4EE4\u6CA1\u6709\u9A8C\u8BC1");
}

// A null string is a missing argument (-4, -2 for OpenDevice, S_FALSE for
// a string method); only ChangPIN's old PIN counts as empty. Through the
// vtable: Wine's ITypeInfo::Invoke copies a null BSTR argument into an
// empty one, so IDispatch callers cannot pass the null string there.
TEST_F(ComToken, NullStringsAreMissingArguments) {
  OpenVerified();
  Com<IKR460> app = app_.As<IKR460>(AppControl().iid);
  struct Case {
    const char *what;
    HRESULT (*call)(IKR460 *, LONG *);
    LONG status;
  };
  const Case cases[] = {
      {"VerifyPIN", [](IKR460 *a, LONG *s) { return a->VerifyPIN(0, nullptr, s); }, -4},
      {"Write", [](IKR460 *a, LONG *s) { return a->Write(0, 0, nullptr, s); }, -4},
      {"SetTDESKey", [](IKR460 *a, LONG *s) { return a->SetTDESKey(nullptr, s); }, -4},
      {"SetCustomerName", [](IKR460 *a, LONG *s) { return a->SetCustomerName(nullptr, s); }, -4},
      {"ChangPIN new",
       [](IKR460 *a, LONG *s) { return a->ChangPIN(0, Bstr(L"12345678").get(), nullptr, 0, s); },
       -4},
      {"ChangPIN old",
       [](IKR460 *a, LONG *s) { return a->ChangPIN(0, nullptr, Bstr(L"87654321").get(), 0, s); },
       -8},
      {"OpenDevice", [](IKR460 *a, LONG *s) { return a->OpenDevice(0, nullptr, s); }, -2},
  };
  for (const Case &c : cases) {
    LONG status = 9;
    EXPECT_EQ(c.call(app.get(), &status), S_FALSE) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }
  ASSERT_EQ(Status(app_.get(), L"Open"), 0);
  ASSERT_EQ(Status(app_.get(), L"VerifyPIN", {0L, kUser}), 0);
  BSTR text = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(app->TDESEncrypt(nullptr, &text), S_FALSE);
  EXPECT_EQ(text, reinterpret_cast<BSTR>(1));
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(app->ExportPubKey(nullptr, &v), S_FALSE);
  EXPECT_EQ(V_VT(&v), VT_EMPTY);
  // The initialization control, after it has opened the one token.
  EXPECT_EQ(IssuerWithNullPin(issuer_.get(), true), -4);
  EXPECT_EQ(IssuerWithNullPin(issuer_.get(), false), -4);
}

TEST_F(ComToken, ATextEndsAtItsFirstNulCharacter) {
  ASSERT_EQ(Status(app_.get(), L"Open"), 0);
  Com<IKR460> app = app_.As<IKR460>(AppControl().iid);
  Bstr pin(L"12345678\0tail", 13);
  LONG status = 9;
  EXPECT_EQ(app->VerifyPIN(0, pin.get(), &status), S_OK);
  EXPECT_EQ(status, 0);
}

// Texts cross in the calling thread's ANSI code page (KR460_TEST_ACP names
// the one this run's environment gives): lengths are its byte counts, and
// characters it lacks become "?".
TEST_F(ComToken, TextsCrossInTheThreadsCodePage) {
  const char *acp = std::getenv("KR460_TEST_ACP");
  ASSERT_NE(acp, nullptr);
  ASSERT_EQ(std::to_string(GetACP()), acp);
  ASSERT_EQ(Status(issuer_.get(), L"InitKR460", {kDev.c_str()}), 0);
  OpenVerified();
  const std::wstring chinese = L"\u4e2d\u6587";  // two characters
  const std::wstring latin = L"\u00e9t\u00e9";   // e-acute, t, e-acute: 1252 has them
  const std::wstring thai = L"\u0e01t\u0e01";    // ko kai, t, ko kai: neither has them
  if (std::string(acp) == "936") {
    // Two bytes a character: four characters are an 8-byte PIN, which the
    // token refuses (rather than -9 for a wrong length).
    EXPECT_EQ(Status(app_.get(), L"VerifyPIN", {0L, (chinese + chinese).c_str()}), -5);
    ASSERT_EQ(Status(app_.get(), L"VerifyPIN", {0L, kUser}), 0)
        << "the refusal ended the token's verified state";
    ASSERT_EQ(Status(app_.get(), L"Write", {0L, 5L, chinese.c_str()}), 0);
    EXPECT_EQ(Call(app_.get(), L"ReadData", {0L, 4L}).Text(), chinese);
    ASSERT_EQ(Status(app_.get(), L"Write", {0L, 4L, thai.c_str()}), 0);
    EXPECT_EQ(Call(app_.get(), L"ReadData", {0L, 3L}).Text(), L"?t?");
  } else {
    EXPECT_EQ(Status(app_.get(), L"VerifyPIN", {0L, (chinese + chinese).c_str()}), -9);
    ASSERT_EQ(Status(app_.get(), L"Write", {0L, 4L, latin.c_str()}), 0);
    EXPECT_EQ(Call(app_.get(), L"ReadData", {0L, 3L}).Text(), latin);
    ASSERT_EQ(Status(app_.get(), L"Write", {0L, 3L, chinese.c_str()}), 0);
    EXPECT_EQ(Call(app_.get(), L"ReadData", {0L, 2L}).Text(), L"??");
    ASSERT_EQ(Status(app_.get(), L"Write", {0L, 4L, thai.c_str()}), 0);
    EXPECT_EQ(Call(app_.get(), L"ReadData", {0L, 3L}).Text(), L"?t?");
  }
}

// Each DLL has its own device table: the issuer's scans leave the token
// that the application control holds open, as the application control's own
// Enum does not.
TEST_F(ComToken, TheTwoModulesKeepSeparateState) {
  OpenVerified();
  ASSERT_EQ(Status(issuer_.get(), L"InitKR460", {kDev.c_str()}), 0);
  EXPECT_EQ(Status(app_.get(), L"VerifyPIN", {0L, kUser}), 0);
  EXPECT_FALSE(Call(app_.get(), L"ReadData2", {0L, 5L}).Empty()) << "the PIN marks are still set";
  EXPECT_EQ(Status(issuer_.get(), L"ResetPIN", {kDev.c_str()}), 0);
  EXPECT_EQ(Status(app_.get(), L"Close"), 0);
  ASSERT_EQ(Status(app_.get(), L"Open"), 0);
  EXPECT_EQ(Call(app_.get(), L"Enum").Long(), 1);
  EXPECT_EQ(Status(app_.get(), L"VerifyPIN", {0L, kUser}), -5);
  EXPECT_EQ(Status(app_.get(), L"Close"), kErrContext);
}

}  // namespace
}  // namespace kr460::testing
