// The fakes through the C form of the COM interfaces (CINTERFACE): each
// vtable is filled with a stub that stops the test program, then the entries
// a control calls are set by name. The stub cannot answer: on x86 a
// __stdcall method removes its own arguments from the stack, so one stub for
// entries of different arguments would return onto a broken stack.
#define CINTERFACE
#define COBJMACROS
#include "tests/windows/com/fake_sites.h"

#include <windows.h>
#include <exdisp.h>
#include <mshtml.h>
#include <oleidl.h>
#include <servprov.h>
#include <shlguid.h>
#include <urlmon.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kr460::testing {
namespace {

// One count for every fake in the process, and nothing here resets it: the queries of a single
// step are the difference between two UrlQueries() readings.
std::atomic<long> g_url_queries{0};

[[noreturn]] void STDMETHODCALLTYPE NotFaked() {
  std::fputs("fake site: the control called an entry that the fakes do not have\n", stderr);
  std::fflush(stderr);
  std::abort();
}

template <typename Vtbl>
void FillWithStubs(Vtbl *v) {
  auto **slots = reinterpret_cast<void (**)()>(v);
  for (size_t i = 0; i < sizeof(Vtbl) / sizeof(void *); ++i)
    slots[i] = reinterpret_cast<void (*)()>(&NotFaked);
}

// One fake object: a vtable pointer (the interface), a reference count and
// what it answers with.
struct Fake {
  // Must stay the first member, and Fake must get no virtual functions: a COM caller reads the
  // vtable pointer at the address it was given, and From casts that same address back.
  const void *vtbl;
  // The first reference belongs to whoever called NewFake.
  std::atomic<long> refs{1};
  // Only the pointer is kept, so it has to name a GUID that outlives the object, such as the IID_
  // constants.
  const IID *iid;  // the one interface it has besides IUnknown
  std::wstring url;
  // Tells "no URL" (E_FAIL) from an empty URL (S_OK with an empty string).
  bool has_url = false;
  // Owned: this object holds one reference, which FakeRelease gives back when its own count
  // reaches zero.
  void *next = nullptr;  // the object it hands on (browser, container, document)
  bool offers_browser = false, offers_security = false;
};

Fake *From(void *self) { return static_cast<Fake *>(self); }

// Both accepted interfaces are the same pointer, since a Fake has a single vtable. The added
// reference is the caller's to release.
HRESULT STDMETHODCALLTYPE FakeQueryInterface(void *self, REFIID iid, void **out) {
  Fake *f = From(self);
  *out = nullptr;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, *f->iid)) return E_NOINTERFACE;
  ++f->refs;
  *out = self;
  return S_OK;
}

ULONG STDMETHODCALLTYPE FakeAddRef(void *self) { return static_cast<ULONG>(++From(self)->refs); }

ULONG STDMETHODCALLTYPE FakeRelease(void *self) {
  Fake *f = From(self);
  // Kept in a local because the count is still returned after f has been deleted.
  const long left = --f->refs;
  if (left == 0) {
    // Releasing the next object can free that one too, so the last Release of a document site runs
    // down the chain: site, container, document.
    if (f->next != nullptr)
      reinterpret_cast<IUnknown *>(f->next)->lpVtbl->Release(reinterpret_cast<IUnknown *>(f->next));
    delete f;
  }
  return static_cast<ULONG>(left);
}

HRESULT HandOut(Fake *f, BSTR *out) {
  // Counted before the URL is looked at, so a query that ends in E_FAIL counts as well.
  ++g_url_queries;
  *out = nullptr;
  if (!f->has_url) return E_FAIL;
  *out = SysAllocStringLen(f->url.data(), static_cast<UINT>(f->url.size()));
  // An empty URL still gives a non-null BSTR; null means the allocation failed. The caller frees
  // the string.
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- the browser ----

HRESULT STDMETHODCALLTYPE BrowserLocationUrl(IWebBrowser2 *self, BSTR *out) {
  return HandOut(From(self), out);
}

const IWebBrowser2Vtbl *BrowserVtbl() {
  // Built once, on the first call, and shared by all browsers; being static, it outlives every
  // object that points to it.
  static const IWebBrowser2Vtbl vtbl = [] {
    IWebBrowser2Vtbl v;
    FillWithStubs(&v);
    // The shared functions take self as void *, while each entry names its own interface type,
    // hence the casts.
    v.QueryInterface = reinterpret_cast<decltype(v.QueryInterface)>(&FakeQueryInterface);
    v.AddRef = reinterpret_cast<decltype(v.AddRef)>(&FakeAddRef);
    v.Release = reinterpret_cast<decltype(v.Release)>(&FakeRelease);
    v.get_LocationURL = &BrowserLocationUrl;
    return v;
  }();
  return &vtbl;
}

// ---- the HTML document and its container ----

HRESULT STDMETHODCALLTYPE DocumentUrl(IHTMLDocument2 *self, BSTR *out) {
  return HandOut(From(self), out);
}

const IHTMLDocument2Vtbl *DocumentVtbl() {
  static const IHTMLDocument2Vtbl vtbl = [] {
    IHTMLDocument2Vtbl v;
    FillWithStubs(&v);
    v.QueryInterface = reinterpret_cast<decltype(v.QueryInterface)>(&FakeQueryInterface);
    v.AddRef = reinterpret_cast<decltype(v.AddRef)>(&FakeAddRef);
    v.Release = reinterpret_cast<decltype(v.Release)>(&FakeRelease);
    v.get_URL = &DocumentUrl;
    return v;
  }();
  return &vtbl;
}

// The container is the document itself: it answers IOleContainer and
// IHTMLDocument2, as a browser's document object does.
HRESULT STDMETHODCALLTYPE ContainerQueryInterface(IOleContainer *self, REFIID iid, void **out) {
  Fake *f = From(self);
  *out = nullptr;
  if (IsEqualIID(iid, IID_IHTMLDocument2)) {
    // The document is a Fake of its own, so the reference taken here is counted there and not on
    // the container. The way back is closed: the document answers E_NOINTERFACE for IOleContainer.
    IUnknown *doc = static_cast<IUnknown *>(f->next);
    return doc->lpVtbl->QueryInterface(doc, iid, out);
  }
  return FakeQueryInterface(self, iid, out);
}

const IOleContainerVtbl *ContainerVtbl() {
  static const IOleContainerVtbl vtbl = [] {
    IOleContainerVtbl v;
    FillWithStubs(&v);
    v.QueryInterface = &ContainerQueryInterface;
    v.AddRef = reinterpret_cast<decltype(v.AddRef)>(&FakeAddRef);
    v.Release = reinterpret_cast<decltype(v.Release)>(&FakeRelease);
    return v;
  }();
  return &vtbl;
}

HRESULT STDMETHODCALLTYPE ClientSiteGetContainer(IOleClientSite *self, IOleContainer **out) {
  IUnknown *container = static_cast<IUnknown *>(From(self)->next);
  // The caller releases what it gets; without this AddRef that release would use up the reference
  // the site holds in next.
  container->lpVtbl->AddRef(container);
  *out = reinterpret_cast<IOleContainer *>(container);
  return S_OK;
}

const IOleClientSiteVtbl *ClientSiteVtbl() {
  static const IOleClientSiteVtbl vtbl = [] {
    IOleClientSiteVtbl v;
    FillWithStubs(&v);
    v.QueryInterface = reinterpret_cast<decltype(v.QueryInterface)>(&FakeQueryInterface);
    v.AddRef = reinterpret_cast<decltype(v.AddRef)>(&FakeAddRef);
    v.Release = reinterpret_cast<decltype(v.Release)>(&FakeRelease);
    v.GetContainer = &ClientSiteGetContainer;
    return v;
  }();
  return &vtbl;
}

// ---- the service provider ----

HRESULT STDMETHODCALLTYPE ProviderQueryService(IServiceProvider *self, REFGUID service, REFIID iid,
                                               void **out) {
  Fake *f = From(self);
  *out = nullptr;
  // The service picks the object, then the browser judges iid itself: IWebBrowser2 and IUnknown
  // succeed, others give E_NOINTERFACE.
  if (f->offers_browser && IsEqualGUID(service, SID_SWebBrowserApp)) {
    IUnknown *browser = static_cast<IUnknown *>(f->next);
    return browser->lpVtbl->QueryInterface(browser, iid, out);
  }
  if (f->offers_security && IsEqualGUID(service, SID_SInternetHostSecurityManager)) {
    // Any object will do: the control only asks whether there is one.
    f->refs++;
    *out = self;
    return S_OK;
  }
  return E_NOINTERFACE;
}

const IServiceProviderVtbl *ProviderVtbl() {
  static const IServiceProviderVtbl vtbl = [] {
    IServiceProviderVtbl v;
    FillWithStubs(&v);
    v.QueryInterface = reinterpret_cast<decltype(v.QueryInterface)>(&FakeQueryInterface);
    v.AddRef = reinterpret_cast<decltype(v.AddRef)>(&FakeAddRef);
    v.Release = reinterpret_cast<decltype(v.Release)>(&FakeRelease);
    v.QueryService = &ProviderQueryService;
    return v;
  }();
  return &vtbl;
}

// vtbl and iid must belong to the same interface: FakeQueryInterface hands out the object for iid
// without looking at the vtable.
Fake *NewFake(const void *vtbl, const IID *iid) {
  Fake *f = new Fake;
  f->vtbl = vtbl;
  f->iid = iid;
  return f;
}

void SetUrl(Fake *f, const wchar_t *url) {
  f->has_url = url != nullptr;
  if (url != nullptr) f->url = url;
}

}  // namespace

// The browser's first reference moves into next without an AddRef, so one Release of the site
// frees both objects.
void *NewBrowserSite(const wchar_t *url) {
  Fake *browser = NewFake(BrowserVtbl(), &IID_IWebBrowser2);
  SetUrl(browser, url);
  Fake *site = NewFake(ProviderVtbl(), &IID_IServiceProvider);
  site->offers_browser = true;
  site->next = browser;
  return site;
}

// Each of the three objects starts with one reference, held by the link before it. GetContainer
// raises the container to 2, and the caller's Release brings it back to 1.
void *NewDocumentSite(const wchar_t *url) {
  Fake *document = NewFake(DocumentVtbl(), &IID_IHTMLDocument2);
  SetUrl(document, url);
  Fake *container = NewFake(ContainerVtbl(), &IID_IOleContainer);
  container->next = document;
  Fake *site = NewFake(ClientSiteVtbl(), &IID_IOleClientSite);
  site->next = container;
  return site;
}

void *NewSecurityManagerSite() {
  Fake *site = NewFake(ProviderVtbl(), &IID_IServiceProvider);
  site->offers_security = true;
  return site;
}

// Both offers stay false, so QueryService refuses every service and no URL query can follow.
void *NewLocalSite() { return NewFake(ProviderVtbl(), &IID_IServiceProvider); }

long UrlQueries() { return g_url_queries.load(); }

}  // namespace kr460::testing
