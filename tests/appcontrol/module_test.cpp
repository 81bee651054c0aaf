// The module as a host sees it: exported symbols, entry points, class
// object, object lifetimes, object safety, the dispatch form and the
// registration files.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "component/guid.h"
#include "component/linux/registration.h"
#include "tests/appcontrol/sim_fixture.h"
#include "tests/component/command_output.h"

namespace kr460::apptest {
namespace {

namespace fs = std::filesystem;
using component::FormatGuid;
using tests::CommandOutput;

const GUID kClsid = {
    0x9222986Du, 0x9A56u, 0x4324u, {0x99, 0xE0, 0xFD, 0xAC, 0x97, 0x0E, 0xE0, 0xB0}};
const GUID kIid = {0xFC91CB94u, 0x6BA4u, 0x48E9u, {0x91, 0x9C, 0xF4, 0x18, 0xCC, 0x5B, 0x2D, 0x9A}};
const GUID kIssuerClsid = {
    0xFDE438C5u, 0x7862u, 0x406Bu, {0x89, 0x2F, 0x4D, 0x2D, 0x7F, 0x4A, 0x1C, 0x80}};
const GUID kIViewObject = {0x0000010Du, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIOleObject = {0x00000112u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIMarshal = {0x00000003u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

TEST(Module, ExportsOnlyTheEntryPointsAndThePlainInterface) {
  std::set<std::string> names;
  std::istringstream lines(CommandOutput(std::string("nm -D --defined-only ") + KR460APP_PATH));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string addr, type, name;
    f >> addr >> type >> name;
    if (type == "A") continue;  // the version node
    names.insert(name.substr(0, name.find('@')));
  }
  const std::set<std::string> expected = {
      "DllGetClassObject",        "DllCanUnloadNow",      "DllRegisterServer",
      "DllUnregisterServer",      "KR460App_TypeInfo",    "KR460App_Create",
      "KR460App_Release",         "KR460App_FreeString",  "KR460App_GetLastResult",
      "KR460App_GetSN",           "KR460App_Enum",        "KR460App_Open",
      "KR460App_VerifyPIN",       "KR460App_Write",       "KR460App_Read",
      "KR460App_RSAEncrypt",      "KR460App_RSADecrypt",  "KR460App_SetTDESKey",
      "KR460App_TDESEncrypt",     "KR460App_TDESDecrypt", "KR460App_GetCustomerName",
      "KR460App_SetCustomerName", "KR460App_ChangPIN",    "KR460App_GenRSAKey",
      "KR460App_ReadData",        "KR460App_Close",       "KR460App_ReadData2",
      "KR460App_OpenDevice",      "KR460App_Sign",        "KR460App_ExportPubKey"};
  EXPECT_EQ(names, expected);
  EXPECT_NE(CommandOutput(std::string("objdump -p ") + KR460APP_PATH)
                .find("SONAME               libkr460app.so.1"),
            std::string::npos);
}

TEST(Module, TypeInformation) {
  const KRTypeInfo *t = KR460App_TypeInfo();
  EXPECT_EQ(FormatGuid(t->clsid), "{9222986D-9A56-4324-99E0-FDAC970EE0B0}");
  EXPECT_EQ(FormatGuid(t->iid), "{FC91CB94-6BA4-48E9-919C-F418CC5B2D9A}");
  EXPECT_EQ(FormatGuid(t->libid), "{BA76FCA8-CC44-4678-B483-B305198CACB2}");
  EXPECT_STREQ(t->progid, "KR460App.KR460.1");
  EXPECT_STREQ(t->version_independent_progid, "KR460App.KR460");
  EXPECT_STREQ(t->coclass_name, "KR460");
  EXPECT_STREQ(t->coclass_help, "KR460 Class");
  EXPECT_STREQ(t->interface_name, "IKR460");
  EXPECT_STREQ(t->interface_help, "IKR460 Interface");
  EXPECT_STREQ(t->typelib_name, "KR460APPLib");
  EXPECT_STREQ(t->typelib_help, "KR460App 1.0 Type Library");
  EXPECT_EQ(t->typelib_major * 10 + t->typelib_minor, 10);
  EXPECT_STREQ(t->module_version, "1.0.0.8");
  EXPECT_STREQ(t->threading_model, "Apartment");
  const char *names[] = {"GetSN",           "Enum",        "Open",        "VerifyPIN",
                         "Write",           "Read",        "RSAEncrypt",  "RSADecrypt",
                         "SetTDESKey",      "TDESEncrypt", "TDESDecrypt", "GetCustomerName",
                         "SetCustomerName", "ChangPIN",    "GenRSAKey",   "ReadData",
                         "Close",           "ReadData2",   "OpenDevice",  "Sign",
                         "ExportPubKey"};
  ASSERT_EQ(t->method_count, 21u);
  for (uint32_t i = 0; i < 21; ++i) {
    const KRMethodInfo &m = t->methods[i];
    EXPECT_EQ(m.dispid, static_cast<int32_t>(i + 1));
    EXPECT_STREQ(m.name, names[i]);
    EXPECT_NE(std::string(m.help).find(' '), std::string::npos) << "a sentence: " << m.name;
    ASSERT_GE(m.param_count, 1u);
    EXPECT_EQ(m.params[m.param_count - 1].flags, KR_PARAM_OUT | KR_PARAM_RETVAL) << m.name;
  }
  // One full row: ChangPIN.
  const KRMethodInfo &c = t->methods[13];
  ASSERT_EQ(c.param_count, 5u);
  const char *pn[] = {"dwPinType", "pbOldPin", "pbNewPin", "byPinTryCount", "lRet"};
  const char *pt[] = {"unsigned long", "BSTR", "BSTR", "unsigned char", "long*"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(c.params[i].name, pn[i]);
    EXPECT_STREQ(c.params[i].type_name, pt[i]);
  }
  EXPECT_STREQ(t->methods[17].params[2].type_name, "VARIANT*");
}

TEST(Module, ClassObjectAndUnloading) {
  void *p = nullptr;
  EXPECT_EQ(DllGetClassObject(&kIssuerClsid, &KR_IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(DllGetClassObject(&kClsid, &KR_IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(DllGetClassObject(&kClsid, &kIViewObject, &p), E_NOINTERFACE);
  ASSERT_EQ(DllGetClassObject(&kClsid, &KR_IID_IClassFactory, &p), S_OK);
  auto *cf = static_cast<KRClassObject *>(p);
  const KRTypeInfo *t = nullptr;
  ASSERT_EQ(cf->vtbl->GetTypeInfo(cf, &t), S_OK);
  EXPECT_EQ(t, KR460App_TypeInfo());

  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  void *obj = nullptr;
  int outer = 0;
  EXPECT_EQ(cf->vtbl->CreateInstance(cf, &outer, &kIid, &obj), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(cf->vtbl->CreateInstance(cf, nullptr, &kIMarshal, &obj), E_NOINTERFACE);
  EXPECT_EQ(DllCanUnloadNow(), S_OK) << "a refused instance does not stay";
  ASSERT_EQ(cf->vtbl->CreateInstance(cf, nullptr, &kIid, &obj), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  auto *o = static_cast<KRObject *>(obj);
  void *q = nullptr;
  for (const GUID *g : {&KR_IID_IUnknown, &KR_IID_IDispatch, &KR_IID_IObjectSafety, &kIid}) {
    ASSERT_EQ(o->vtbl->QueryInterface(o, g, &q), S_OK);
    EXPECT_EQ(q, obj);
    o->vtbl->Release(o);
  }
  EXPECT_EQ(o->vtbl->QueryInterface(o, &kIMarshal, &q), E_NOINTERFACE);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(o->vtbl->Release(o), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  EXPECT_EQ(cf->vtbl->LockServer(cf, 1), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(cf->vtbl->LockServer(cf, 0), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  // An unlock without a lock does not count a live object away.
  {
    auto live = KR460App::Create();
    EXPECT_EQ(cf->vtbl->LockServer(cf, 0), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  cf->vtbl->Release(cf);
}

TEST(Module, ObjectSafety) {
  auto a = KR460App::Create();
  auto b = KR460App::Create();
  ASSERT_TRUE(a && b);
  KRObject *o = a->get();
  uint32_t sup = 9, en = 9;
  for (const GUID *g : {&KR_IID_IDispatch, &KR_IID_IPersistStreamInit, &kIid, &kIOleObject}) {
    EXPECT_EQ(o->vtbl->GetInterfaceSafetyOptions(o, g, &sup, &en), S_OK);
    EXPECT_EQ(sup, 1u);
    EXPECT_EQ(en, 0u);
  }
  EXPECT_EQ(o->vtbl->GetInterfaceSafetyOptions(o, &kIMarshal, &sup, &en), E_NOINTERFACE);
  EXPECT_EQ(sup, 0u);
  EXPECT_EQ(en, 0u);
  EXPECT_EQ(o->vtbl->GetInterfaceSafetyOptions(o, &KR_IID_IDispatch, nullptr, &en), E_POINTER);
  EXPECT_EQ(o->vtbl->GetInterfaceSafetyOptions(o, &KR_IID_IDispatch, &sup, nullptr), E_POINTER);

  struct Step {
    uint32_t mask, enabled;
    HRESULT hr;
    uint32_t after;
  };
  const Step steps[] = {
      {1, 1, S_OK, 1}, {2, 2, E_FAIL, 1}, {3, 0, E_FAIL, 1},
      {0, 0, S_OK, 1}, {1, 0, S_OK, 0},   {1, 3, S_OK, 1},
  };
  for (const Step &s : steps) {
    EXPECT_EQ(o->vtbl->SetInterfaceSafetyOptions(o, &KR_IID_IDispatch, s.mask, s.enabled), s.hr);
    ASSERT_EQ(o->vtbl->GetInterfaceSafetyOptions(o, &KR_IID_IPersistStreamInit, &sup, &en), S_OK);
    EXPECT_EQ(en, s.after) << s.mask << "/" << s.enabled;
  }
  EXPECT_EQ(o->vtbl->SetInterfaceSafetyOptions(o, &kIMarshal, 1, 1), E_NOINTERFACE);
  // Options are per object.
  KRObject *other = b->get();
  ASSERT_EQ(other->vtbl->GetInterfaceSafetyOptions(other, &KR_IID_IDispatch, &sup, &en), S_OK);
  EXPECT_EQ(en, 0u);
}

TEST(Module, PlainFunctionsRefuseBadPointers) {
  auto a = KR460App::Create();
  ASSERT_TRUE(a);
  char *s = nullptr;
  int32_t st = 0;
  EXPECT_EQ(KR460App_GetSN(nullptr, &s), E_POINTER);
  EXPECT_EQ(KR460App_GetSN(a->get(), nullptr), E_POINTER);
  EXPECT_EQ(KR460App_Open(a->get(), nullptr), E_POINTER);
  KRObject fake{nullptr};
  EXPECT_EQ(KR460App_Open(&fake, &st), E_POINTER) << "not an object of this module";
  EXPECT_EQ(KR460App_Create(nullptr), E_POINTER);
  KR460App_Release(nullptr);
  KR460App_FreeString(nullptr);
}

class Dispatch : public SimFixture {};

TEST_F(Dispatch, InvokeRunsMethodsByDispid) {
  AddToken();
  KRObject *o = app_->get();
  int32_t id = 0;
  EXPECT_EQ(o->vtbl->GetIDOfName(o, "verifypin", &id), S_OK);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(o->vtbl->GetIDOfName(o, "Nope", &id), DISP_E_UNKNOWNNAME);

  auto str = [](const char *s) {
    KRValue v{};
    v.vt = KR_VT_BSTR;
    v.u.str = const_cast<char *>(s);
    return v;
  };
  auto i4 = [](int32_t n) {
    KRValue v{};
    v.vt = KR_VT_I4;
    v.u.i4 = n;
    return v;
  };
  KRValue r{};
  ASSERT_EQ(o->vtbl->Invoke(o, 2, nullptr, 0, &r), S_OK);
  EXPECT_EQ(r.vt, KR_VT_UI4);
  EXPECT_EQ(r.u.ui4, 1u);
  ASSERT_EQ(o->vtbl->Invoke(o, 3, nullptr, 0, &r), S_OK);
  EXPECT_EQ(r.vt, KR_VT_I4);
  EXPECT_EQ(r.u.i4, 0);
  // Numbers of any integer type that fits; a null string as KR_VT_EMPTY.
  KRValue pin_args[] = {i4(0), KRValue{}};
  EXPECT_EQ(o->vtbl->Invoke(o, 4, pin_args, 2, &r), S_FALSE);
  EXPECT_EQ(r.u.i4, -4);
  pin_args[1] = str(kUserPin);
  ASSERT_EQ(o->vtbl->Invoke(o, 4, pin_args, 2, &r), S_OK);
  KRValue dev_args[] = {i4(1), str(kDevPin)};
  ASSERT_EQ(o->vtbl->Invoke(o, 4, dev_args, 2, &r), S_OK);
  KRValue write_args[] = {i4(0), i4(6), str("hello")};
  ASSERT_EQ(o->vtbl->Invoke(o, 5, write_args, 3, &r), S_OK);
  KRValue read_args[] = {i4(0), i4(5)};
  ASSERT_EQ(o->vtbl->Invoke(o, 18, read_args, 2, &r), S_OK);  // ReadData2: a VARIANT
  ASSERT_EQ(r.vt, KR_VT_BSTR);
  EXPECT_STREQ(r.u.str, "hello");
  o->vtbl->ClearValue(&r);
  EXPECT_EQ(r.vt, KR_VT_EMPTY);
  // A string method that fails leaves the result empty.
  KRValue bad_read[] = {i4(0), i4(1)};
  EXPECT_EQ(o->vtbl->Invoke(o, 6, bad_read, 2, &r), S_FALSE);
  EXPECT_EQ(r.vt, KR_VT_EMPTY);

  struct Bad {
    int32_t dispid;
    std::vector<KRValue> args;
    HRESULT hr;
  };
  const Bad bad[] = {
      {22, {}, DISP_E_MEMBERNOTFOUND},
      {0, {}, DISP_E_MEMBERNOTFOUND},
      {4, {i4(0)}, DISP_E_BADPARAMCOUNT},
      {3, {i4(0)}, DISP_E_BADPARAMCOUNT},
      {4, {str("0"), str(kUserPin)}, DISP_E_TYPEMISMATCH},
      {4, {i4(0), i4(1)}, DISP_E_TYPEMISMATCH},
      {4, {i4(-1), str(kUserPin)}, DISP_E_OVERFLOW},
      {6, {i4(65536), i4(5)}, DISP_E_OVERFLOW},
      {6, {i4(0), i4(256)}, DISP_E_OVERFLOW},
  };
  for (const Bad &b : bad) {
    EXPECT_EQ(o->vtbl->Invoke(o, b.dispid, b.args.data(), static_cast<uint32_t>(b.args.size()), &r),
              b.hr)
        << b.dispid;
    EXPECT_EQ(r.vt, KR_VT_EMPTY);
  }
  EXPECT_EQ(o->vtbl->Invoke(o, 2, nullptr, 0, nullptr), E_POINTER);
}

// Calls from several threads never overlap on the module state.
TEST_F(Dispatch, CallsFromThreadsAreSerialised) {
  AddToken();
  ASSERT_EQ(app_->Open(), 0);
  ASSERT_EQ(app_->VerifyPIN(0, kUserPin), 0);
  ASSERT_EQ(app_->VerifyPIN(1, kDevPin), 0);
  ASSERT_EQ(app_->Write(0, 3, "ok"), 0);
  std::vector<std::thread> threads;
  std::atomic<int> reads{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      auto mine = KR460App::Create();
      for (int i = 0; i < 10; ++i)
        if (mine->ReadData(0, 10) == "ok") ++reads;
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(reads.load(), 40);
}

class Registration : public SimFixture {};

TEST_F(Registration, WritesAndRemovesTheClassFile) {
  const fs::path dir = root_ + "/registry";
  fs::create_directories(dir);
  std::ofstream(dir / "other.reg") << "kept";
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const fs::path file = dir / "{9222986D-9A56-4324-99E0-FDAC970EE0B0}.reg";
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  char folder[PATH_MAX];
  ASSERT_NE(realpath(fs::path(KR460APP_PATH).parent_path().c_str(), folder), nullptr);
  const std::string m = std::string(folder) + "/libkr460app.so.1";
  const std::string c = "HKEY_CLASSES_ROOT\\CLSID\\{9222986D-9A56-4324-99E0-FDAC970EE0B0}";
  const std::string expected =
      "Windows Registry Editor Version 5.00\n"
      "\n[HKEY_CLASSES_ROOT\\KR460App.KR460.1]\n@=\"KR460 Class\"\n"
      "\n[HKEY_CLASSES_ROOT\\KR460App.KR460.1\\CLSID]\n@=\"{9222986D-9A56-4324-99E0-FDAC970EE0B0}\"\n"
      "\n[HKEY_CLASSES_ROOT\\KR460App.KR460]\n@=\"KR460 Class\"\n"
      "\n[HKEY_CLASSES_ROOT\\KR460App.KR460\\CLSID]\n@=\"{9222986D-9A56-4324-99E0-FDAC970EE0B0}\"\n"
      "\n[HKEY_CLASSES_ROOT\\KR460App.KR460\\CurVer]\n@=\"KR460App.KR460.1\"\n"
      "\n[" +
      c +
      "]\n@=\"KR460 Class\"\n"
      "\n[" +
      c +
      "\\ProgID]\n@=\"KR460App.KR460.1\"\n"
      "\n[" +
      c +
      "\\VersionIndependentProgID]\n@=\"KR460App.KR460\"\n"
      "\n[" +
      c +
      "\\Programmable]\n"
      "\n[" +
      c + "\\InprocServer32]\n@=\"" + m +
      "\"\n\"ThreadingModel\"=\"Apartment\"\n"
      "\n[" +
      c +
      "\\Control]\n"
      "\n[" +
      c +
      "\\Insertable]\n"
      "\n[" +
      c + "\\ToolboxBitmap32]\n@=\"" + m +
      ", 102\"\n"
      "\n[" +
      c +
      "\\MiscStatus]\n@=\"0\"\n"
      "\n[" +
      c +
      "\\MiscStatus\\1]\n@=\"131473\"\n"
      "\n[" +
      c +
      "\\TypeLib]\n@=\"{BA76FCA8-CC44-4678-B483-B305198CACB2}\"\n"
      "\n[" +
      c + "\\Version]\n@=\"1.0\"\n";
  EXPECT_EQ(content.str(), expected);
  std::vector<component::RegistryKey> keys;
  ASSERT_TRUE(component::ParseRegistrationFile(content.str(), &keys));
  EXPECT_EQ(keys, component::RegistrationEntries(*KR460App_TypeInfo(), m));

  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir / "other.reg")) << "only what registration wrote goes";
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  std::vector<fs::path> left;
  for (const auto &e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"other.reg"});
}

TEST_F(Registration, FailsWhenTheDirectoryCannotBeMade) {
  std::ofstream(root_ + "/blocker") << "x";
  setenv("KR460_REGISTRY", (root_ + "/blocker/registry").c_str(), 1);
  EXPECT_EQ(DllRegisterServer(), SELFREG_E_CLASS);
}

}  // namespace
}  // namespace kr460::apptest
