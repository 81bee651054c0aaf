// The COM objects of both controls as a C++ client sees them: the interfaces
// they answer, object safety, class information, aggregation, the module's
// unload answer and the class objects that DllGetClassObject hands out.
#include "tests/windows/com/com_support.h"
// com_support.h first: it brings Winsock before windows.h.
#include <gtest/gtest.h>
#include <ocidl.h>
#include <oleidl.h>

namespace kr460::testing {
namespace {

// IDispatchEx (dispex.h), which no import library defines.
constexpr IID kIidDispatchEx = {
    0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};

// Each test runs once for each of the two controls, whose record arrives as a pointer parameter.
// The apartment is a fixture member, so it is torn down after the test body, when the body's local
// interface pointers have already been released.
class ComObjects : public ::testing::TestWithParam<const ControlId *> {
 protected:
  // Refers to the one static record behind AppControl() or IssuerControl(), which is why the tests
  // may compare addresses to learn which control they run for.
  const ControlId &control() const { return *GetParam(); }
  Apartment apartment_;
};

TEST_P(ComObjects, QueryInterfaceAnswersTheControlsInterfaces) {
  Com<IDispatch> object = CreateControl(control());
  ASSERT_TRUE(object);
  Com<IUnknown> identity = object.As<IUnknown>(IID_IUnknown);
  const IID answered[] = {IID_IUnknown,           control().iid,     IID_IDispatch,
                          IID_IPersistStreamInit, IID_IPersist,      IID_IProvideClassInfo,
                          IID_IProvideClassInfo2, IID_IObjectSafety, IID_IObjectWithSite};
  for (const IID &iid : answered) {
    Com<IUnknown> p;
    ASSERT_EQ(object->QueryInterface(iid, p.out_void()), S_OK);
    // Every interface leads back to the one identity.
    EXPECT_EQ(p.As<IUnknown>(IID_IUnknown).get(), identity.get());
  }
  // The dual interface is the IDispatch pointer.
  EXPECT_EQ(object.As<IUnknown>(control().iid).get(), reinterpret_cast<IUnknown *>(object.get()));
  const ControlId &other = &control() == &AppControl() ? IssuerControl() : AppControl();
  const IID refused[] = {IID_IOleObject, IID_IViewObject,     IID_IClassFactory,
                         kIidDispatchEx, IID_IPersistStorage, other.iid};
  for (const IID &iid : refused) {
    // Starts as a non-null marker, so the null check shows that the refusal itself cleared the
    // pointer.
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(object->QueryInterface(iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
}

TEST_P(ComObjects, ObjectSafetyHasTheOneOption) {
  Com<IObjectSafety> safety = CreateControl(control()).As<IObjectSafety>(IID_IObjectSafety);
  ASSERT_TRUE(safety);
  // Nine is none of the answers expected below, so a call that left the variables alone would be
  // noticed.
  DWORD supported = 9, enabled = 9;
  for (const IID &iid : {IID_IDispatch, IID_IPersistStreamInit, control().iid}) {
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(iid, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, DWORD{INTERFACESAFE_FOR_UNTRUSTED_CALLER});
    EXPECT_EQ(enabled, 0u) << "a new object has no option set";
  }
  // The second argument is the mask of options to change and the third their new state: 1 with 1
  // sets the caller option, 1 with 0 clears it further down.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                              INTERFACESAFE_FOR_UNTRUSTED_CALLER),
            S_OK);
  safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
  EXPECT_EQ(enabled, DWORD{INTERFACESAFE_FOR_UNTRUSTED_CALLER});
  // Untrusted data is never supported, alone or with the caller option;
  // nothing changes then.
  for (DWORD mask : {DWORD{INTERFACESAFE_FOR_UNTRUSTED_DATA}, DWORD{3}})
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, mask, 0), E_FAIL);
  safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
  EXPECT_EQ(enabled, DWORD{INTERFACESAFE_FOR_UNTRUSTED_CALLER});
  // A mask clears what it names.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 1, 0), S_OK);
  safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
  EXPECT_EQ(enabled, 0u);
  // An interface the object does not have.
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IOleObject, &supported, &enabled), E_NOINTERFACE);
  // supported still held 1 from the last successful call, so the zero here was written by the
  // refused one.
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IOleObject, 1, 1), E_NOINTERFACE);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, nullptr), E_POINTER);
}

TEST_P(ComObjects, ProvideClassInfo2GivesTheCoclass) {
  Com<IProvideClassInfo2> info =
      CreateControl(control()).As<IProvideClassInfo2>(IID_IProvideClassInfo2);
  ASSERT_TRUE(info);
  Com<ITypeInfo> coclass;
  ASSERT_EQ(info->GetClassInfo(coclass.out()), S_OK);
  TYPEATTR *attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, control().clsid));
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  // The attributes belong to the type information and go back to it while coclass is still held;
  // attr may not be read after this.
  coclass->ReleaseTypeAttr(attr);
  Bstr name, help;
  ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, name.out(), help.out(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(name.text(), L"KR460");
  EXPECT_EQ(help.text(), L"KR460 Class");
  // No events: no source interface.
  GUID source = control().iid;
  // source goes in holding a real GUID, so GUID_NULL afterwards means the failing call cleared it.
  EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), E_FAIL);
  EXPECT_TRUE(IsEqualGUID(source, GUID_NULL));
}

// An outer object that aggregates a control: it counts its references and
// answers IUnknown itself.
class Outer : public IUnknown {
 public:
  // Counts refused queries as well as answered ones, and passes nothing on to the inner object, so
  // a query for anything but IUnknown ends here in E_NOINTERFACE.
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
    ++queries;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  // Only counts and never deletes, since the test keeps the object on its stack and reads refs
  // after the control has let go.
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  long refs = 1, queries = 0;
};

TEST_P(ComObjects, CanBeAggregated) {
  Outer outer;
  Com<IUnknown> inner;
  // The pointer returned is the control's own unknown, which answers queries itself and keeps the
  // aggregate alive; the test has to hold it for as long as it uses dispatch.
  ASSERT_EQ(CoCreateInstance(control().clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             inner.out_void()),
            S_OK);
  EXPECT_EQ(outer.refs, 1) << "the inner unknown counts its own references";
  Com<IDispatch> dispatch;
  ASSERT_EQ(inner->QueryInterface(IID_IDispatch, dispatch.out_void()), S_OK);
  EXPECT_EQ(outer.refs, 2) << "an interface's references are the outer object's";
  // The interfaces' QueryInterface goes to the outer object.
  Com<IUnknown> back;
  EXPECT_EQ(dispatch->QueryInterface(IID_IUnknown, back.out_void()), S_OK);
  EXPECT_EQ(back.get(), static_cast<IUnknown *>(&outer));
  // Only the query through dispatch may arrive at the outer object; the earlier one on inner is
  // for the control itself to answer.
  EXPECT_EQ(outer.queries, 1);
  // back is a counted reference to outer, taking refs from 2 to 3; dropping it restores 2, so that
  // releasing dispatch below ends at 1.
  back.reset();
  // Its dispatch form works through the aggregate.
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(&control() == &AppControl() ? L"Close" : L"ResetPIN");
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  EXPECT_EQ(id, &control() == &AppControl() ? 17 : 2);
  if (&control() == &AppControl()) {
    EXPECT_EQ(Status(dispatch.get(), L"Close"), 0);
  }
  // dispatch goes before inner, because its references count on outer and do not keep the control
  // alive; the other order would leave it dangling.
  dispatch.reset();
  EXPECT_EQ(outer.refs, 1);
  inner.reset();
  // Only IUnknown can be asked for with an outer object.
  void *p = reinterpret_cast<void *>(1);
  EXPECT_EQ(CoCreateInstance(control().clsid, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch, &p),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
}

TEST_P(ComObjects, CanUnloadOnlyWithoutObjectsAndLocks) {
  using CanUnload = HRESULT(STDAPICALLTYPE *)();
  using GetClassObject = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, void **);
  // The test holds the DLL itself, so that COM may not unload it between
  // the calls.
  HMODULE held = LoadLibraryW(RegisteredPath(control()).c_str());
  ASSERT_NE(held, nullptr);
  auto can_unload = As<CanUnload>(GetProcAddress(held, "DllCanUnloadNow"));
  auto get_class = As<GetClassObject>(GetProcAddress(held, "DllGetClassObject"));
  ASSERT_TRUE(can_unload && get_class);
  // The baseline needs a module without objects or locks, so an object leaked by an earlier test
  // in this process could make it fail.
  EXPECT_EQ(can_unload(), S_OK);
  Com<IClassFactory> factory;
  ASSERT_EQ(get_class(control().clsid, IID_IClassFactory, factory.out_void()), S_OK);
  EXPECT_EQ(can_unload(), S_OK) << "the class object itself does not hold the module";
  Com<IDispatch> a, b;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, a.out_void()), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, b.out_void()), S_OK);
  EXPECT_EQ(can_unload(), S_FALSE);
  a.reset();
  EXPECT_EQ(can_unload(), S_FALSE) << "one object is left";
  b.reset();
  EXPECT_EQ(can_unload(), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(can_unload(), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(can_unload(), S_OK);
  // An unlock without a lock does not take an object's place.
  factory->LockServer(FALSE);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, a.out_void()), S_OK);
  // Had the surplus unlock taken a shared count from 0 to -1, the new object would only bring it
  // back to 0 and the answer would be S_OK.
  EXPECT_EQ(can_unload(), S_FALSE);
  a.reset();
  EXPECT_EQ(can_unload(), S_OK);
  // The class object's code lives in the DLL, so it is released before the test gives up its hold
  // on the module.
  factory.reset();
  FreeLibrary(held);
}

TEST_P(ComObjects, ClassObjectsOnlyForTheirOwnClsid) {
  using GetClassObject = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, void **);
  auto get_class = As<GetClassObject>(EntryPoint(control(), "DllGetClassObject"));
  ASSERT_NE(get_class, nullptr);
  const ControlId &other = &control() == &AppControl() ? IssuerControl() : AppControl();
  const GUID foreign = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The last of the three is the control's own interface GUID, which belongs to the control but
  // names no class.
  for (const GUID &clsid : {other.clsid, foreign, control().iid}) {
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(get_class(clsid, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
  }
  Com<IUnknown> factory;
  EXPECT_EQ(get_class(control().clsid, IID_IUnknown, factory.out_void()), S_OK);
  // out_void() first releases the class object obtained above, so factory is null when the refused
  // request is made.
  EXPECT_EQ(get_class(control().clsid, IID_IDispatch, factory.out_void()), E_NOINTERFACE);
}

TEST_P(ComObjects, PersistsItsExtent) {
  Com<IPersistStreamInit> persist =
      CreateControl(control()).As<IPersistStreamInit>(IID_IPersistStreamInit);
  ASSERT_TRUE(persist);
  CLSID clsid;
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, control().clsid));
  ASSERT_EQ(persist->InitNew(), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  Com<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.out()), S_OK);
  ASSERT_EQ(persist->Save(stream.get(), TRUE), S_OK);
  // A version word and the extent, _cx and _cy, two inches square.
  const DWORD expected[] = {0x0300, 5080, 5080};
  // Room for one DWORD more than expected: an overlong record would read 16 bytes and not the 12
  // required.
  DWORD saved[4] = {};
  ULONG read = 0;
  // Save left the position at the end of the data; without the rewind the read would return
  // nothing.
  stream->Seek({}, STREAM_SEEK_SET, nullptr);
  stream->Read(saved, sizeof saved, &read);
  ASSERT_EQ(read, sizeof expected);
  EXPECT_EQ(std::vector<DWORD>(saved, saved + 3), std::vector<DWORD>(expected, expected + 3));
  stream->Seek({}, STREAM_SEEK_SET, nullptr);
  // A second, fresh object must accept what the first one saved.
  EXPECT_EQ(
      CreateControl(control()).As<IPersistStreamInit>(IID_IPersistStreamInit)->Load(stream.get()),
      S_OK);
}

INSTANTIATE_TEST_SUITE_P(BothControls, ComObjects,
                         ::testing::Values(&AppControl(), &IssuerControl()), [](const auto &info) {
                           return info.param == &AppControl() ? "KR460App" : "KeyIssuer";
                         });

}  // namespace
}  // namespace kr460::testing
