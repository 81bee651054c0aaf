// The module as hosts see it: its class and nothing else, the dispatch form,
// object safety, registration, messages without a callback, and its own
// state beside the application control's in one process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "component/guid.h"
#include "kr460/kr460app.hpp"
#include "tests/issuer/issuer_fixture.h"

namespace fs = std::filesystem;

namespace kr460::issuertest {
namespace {

using IssuerModuleTest = IssuerFixture;

// Asks the module for the class's factory and reads the type information from it. The module's
// result goes to hr for the caller to check; on a refusal the function gives null, and the out
// pointer must have stayed null as well.
const KRTypeInfo *ClassInfo(IssuerModule &m, const char *clsid, HRESULT *hr) {
  GUID g{};
  EXPECT_TRUE(component::ParseGuid(clsid, &g));
  void *f = nullptr;
  *hr = m.get_class_object(&g, &KR_IID_IClassFactory, &f);
  if (*hr != S_OK) {
    EXPECT_EQ(f, nullptr);
    return nullptr;
  }
  auto *factory = static_cast<KRClassObject *>(f);
  const KRTypeInfo *ti = nullptr;
  EXPECT_EQ(factory->vtbl->GetTypeInfo(factory, &ti), S_OK);
  return ti;
}

TEST_F(IssuerModuleTest, HandsOutItsOwnClassOnly) {
  HRESULT hr;
  const KRTypeInfo *ti = ClassInfo(module_, "{FDE438C5-7862-406B-892F-4D2D7F4A1C80}", &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_NE(ti, nullptr);
  EXPECT_STREQ(ti->progid, "KeyIssuer.KR460.1");
  EXPECT_STREQ(ti->version_independent_progid, "KeyIssuer.KR460");
  EXPECT_STREQ(ti->module_version, "1.0.0.1");
  EXPECT_EQ(component::FormatGuid(ti->iid), "{56C071CE-8F55-4525-A9D0-CBD3B7537AB3}");
  EXPECT_EQ(component::FormatGuid(ti->libid), "{5DD5E228-67E6-4D2A-96FE-9587C9AF3015}");
  ASSERT_EQ(ti->method_count, 2u);
  EXPECT_STREQ(ti->methods[0].name, "InitKR460");
  EXPECT_STREQ(ti->methods[1].help,
               "Empties the one token present: verifies the developer PIN, erases its file "
               "system and creates an empty root.");

  for (const char *other : {"{9222986D-9A56-4324-99E0-FDAC970EE0B0}",  // KR460App
                            "{00000000-0000-0000-0000-000000000000}"}) {
    EXPECT_EQ(ClassInfo(module_, other, &hr), nullptr) << other;
    EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE) << other;
  }
}

// Names are looked up without regard to case, and the identifiers count from 1: InitKR460 is 1,
// ResetPIN is 2, so 3 is the first that must be refused.
TEST_F(IssuerModuleTest, DispatchFormAndObjectSafety) {
  KRObject *o = module_.obj;
  int32_t id = 0;
  ASSERT_EQ(o->vtbl->GetIDOfName(o, "resetpin", &id), S_OK);
  EXPECT_EQ(id, 2);
  // Invoke hands back the method's own HRESULT and puts the status into the result as a 32-bit
  // integer. "short" has 5 characters and fails the length check with -11; an empty variant gives
  // -4, as a null PIN does; the right PIN runs a whole issue and gives 0.
  struct Case {
    int32_t dispid;
    KRValue arg;
    HRESULT hr;
    int32_t status;
  } cases[] = {{1, {KR_VT_BSTR, 0, {.str = const_cast<char *>("short")}}, S_FALSE, -11},
               {2, {KR_VT_EMPTY, 0, {}}, S_FALSE, -4},
               {1, {KR_VT_BSTR, 0, {.str = const_cast<char *>(kDevPin)}}, S_OK, 0}};
  for (const Case &c : cases) {
    KRValue result{};
    EXPECT_EQ(o->vtbl->Invoke(o, c.dispid, &c.arg, 1, &result), c.hr);
    EXPECT_EQ(result.vt, KR_VT_I4);
    EXPECT_EQ(result.u.i4, c.status);
  }
  KRValue result{};
  EXPECT_EQ(o->vtbl->Invoke(o, 3, nullptr, 0, &result), DISP_E_MEMBERNOTFOUND);

  uint32_t supported = 9, enabled = 9;
  EXPECT_EQ(o->vtbl->GetInterfaceSafetyOptions(o, &KR_IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 1u);
  EXPECT_EQ(enabled, 0u);
  // Only bit 1 is supported, so a mask of 3 asks for one option too many. The whole request fails,
  // and the supported bit is not set either.
  EXPECT_EQ(o->vtbl->SetInterfaceSafetyOptions(o, &KR_IID_IDispatch, 3, 3), E_FAIL);
  EXPECT_EQ(o->vtbl->GetInterfaceSafetyOptions(o, &KR_IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(enabled, 0u) << "a refused mask changes nothing";
}

TEST_F(IssuerModuleTest, RefusesPointersThatAreNotItsOwn) {
  // The 7 marks the status as unwritten: a call refused for its pointers must leave it alone and
  // send nothing to the token.
  int32_t status = 7;
  EXPECT_EQ(module_.init(module_.obj, kDevPin, nullptr), E_POINTER);
  EXPECT_EQ(module_.reset(nullptr, kDevPin, &status), E_POINTER);
  auto app = KR460App::Create();
  ASSERT_TRUE(app);
  // The object is live but of the application control's class, so a check for null alone would not
  // refuse it.
  EXPECT_EQ(module_.init(app->get(), kDevPin, &status), E_POINTER);
  EXPECT_EQ(status, 7);
  EXPECT_TRUE(Ins().empty());
}

TEST_F(IssuerModuleTest, RegistrationNamesTheLoadedCopy) {
  auto reg = reinterpret_cast<KRDllRegisterServerFn>(dlsym(module_.handle, "DllRegisterServer"));
  auto unreg =
      reinterpret_cast<KRDllUnregisterServerFn>(dlsym(module_.handle, "DllUnregisterServer"));
  ASSERT_TRUE(reg && unreg);
  ASSERT_EQ(reg(), S_OK);
  const fs::path file = root_ / "registry" / "{FDE438C5-7862-406B-892F-4D2D7F4A1C80}.reg";
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  // The fixture loads a copy from the issuing folder, and the path written must be that copy's,
  // not the built module's. A missing file leaves the text empty and fails here too.
  EXPECT_NE(text.str().find("@=\"" + (issuing_ / "libkr460issuer.so.1").string() + "\""),
            std::string::npos)
      << text.str();
  EXPECT_NE(
      text.str().find("[HKEY_CLASSES_ROOT\\KeyIssuer.KR460\\CurVer]\n@=\"KeyIssuer.KR460.1\""),
      std::string::npos)
      << text.str();
  ASSERT_EQ(unreg(), S_OK);
  EXPECT_FALSE(fs::exists(file));
}

// DllCanUnloadNow takes the module lock: asked from another thread while a
// call shows its message, it answers only once the call is over.
TEST_F(IssuerModuleTest, DllCanUnloadNowWaitsForTheCallInProgress) {
  // Shared by the callback, the asking thread and the test. answered is atomic because the
  // callback reads it while the asker may be writing; answer is plain and may be read only after
  // the join. answered_during_call starts true, so only the callback's own look can clear it.
  struct During {
    KRDllCanUnloadNowFn can_unload;
    std::atomic<bool> answered{false};
    bool answered_during_call = true;
    HRESULT answer = E_FAIL;
    std::thread asker;
  } during;
  during.can_unload =
      reinterpret_cast<KRDllCanUnloadNowFn>(dlsym(module_.handle, "DllCanUnloadNow"));
  ASSERT_NE(during.can_unload, nullptr);
  module_.set_message(
      [](void *user, const char *) {
        auto *d = static_cast<During *>(user);
        d->asker = std::thread([d] {
          d->answer = d->can_unload();
          d->answered = true;
        });
        // Joining here instead would hang: the asker waits for the lock that this call holds until
        // the callback has returned. The pause gives an answer that did not wait the time to show
        // itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        d->answered_during_call = d->answered;
      },
      &during);
  EXPECT_EQ(Init("short"), (Outcome{S_FALSE, -11}));
  during.asker.join();
  EXPECT_FALSE(during.answered_during_call);
  EXPECT_EQ(during.answer, S_FALSE) << "the fixture's object still lives";
}

TEST_F(IssuerModuleTest, WithoutACallbackTheMessageGoesToStandardErrorAlone) {
  module_.set_message(nullptr, nullptr);
  // One character short: the reset tests show 24 passing the length check and 23 failing it with
  // -11.
  const std::string k23(kDevPin, 23);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Init(k23.c_str()), (Outcome{S_FALSE, -11}));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "开发商密码输入长度不合法，请检查\n");
  EXPECT_EQ(out, "");
  EXPECT_TRUE(messages_.empty());
}

TEST_F(IssuerModuleTest, TheTwoControlsInOneProcessKeepTheirOwnTokenState) {
  // The application control holds the token open with the user PIN
  // verified; the issuer scans, opens and closes it through its own table.
  auto app = KR460App::Create();
  ASSERT_TRUE(app);
  ASSERT_EQ(app->Open(), 0);
  ASSERT_EQ(app->VerifyPIN(0, kUserPin), 0);
  // Read before the issuer runs, to compare with what the same open handle gives afterwards.
  auto serial = app->GetSN();
  ASSERT_TRUE(serial);

  EXPECT_EQ(Init(kDevPin), (Outcome{S_OK, 0}));
  // A shared device table would have lost the application control's handle
  // and session key to the issuer's scan, open and close.
  EXPECT_EQ(app->VerifyPIN(0, kUserPin), 0);
  EXPECT_EQ(app->GetSN(), serial);
  EXPECT_EQ(Reset(kDevPin), (Outcome{S_OK, 0}));
  EXPECT_EQ(app->VerifyPIN(1, kDevPin), 0);
  EXPECT_EQ(app->Close(), 0);
}

}  // namespace
}  // namespace kr460::issuertest
