/*
 * Decides from an object's site whether its methods may run. LearnPage asks the site in two
 * independent ways, through its services and through its container's document, and both add to one
 * SitePage. SiteAllows lets an object outside a page run; inside one, the page's origin must be in
 * the settings' web_origins.
 */
#include "component/win/site_lock.h"

#include <exdisp.h>
#include <mshtml.h>
#include <oleidl.h>
#include <servprov.h>
#include <shlguid.h>
#include <urlmon.h>

#include <new>

#include "component/win/page_origin.h"
#include "platform/settings.h"
#include "platform/win/wide_text.h"

namespace kr460::component::win {
namespace {

// Releases a COM pointer at the end of its scope.
template <typename T>
struct Held {
  // Stays null when a call hands nothing out, so early returns need no cleanup.
  T *p = nullptr;
  ~Held() {
    if (p != nullptr) p->Release();
  }
  void **out() { return reinterpret_cast<void **>(&p); }
};

// Takes the URL that a call handed out; keeps the first non-empty one.
void TakeUrl(HRESULT hr, BSTR text, std::wstring *url) {
  if (SUCCEEDED(hr) && text != nullptr && SysStringLen(text) != 0 && url->empty())
    url->assign(text, SysStringLen(text));
  // Frees the text on every path, as the caller of the getter owns it; SysFreeString accepts null.
  SysFreeString(text);
}

void AskServices(IUnknown *site, SitePage *page) {
  Held<IServiceProvider> services;
  if (FAILED(site->QueryInterface(IID_IServiceProvider, services.out())) || services.p == nullptr)
    return;
  Held<IWebBrowser2> browser;
  if (SUCCEEDED(services.p->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2, browser.out())) &&
      browser.p != nullptr) {
    page->in_page = true;
    BSTR text = nullptr;
    const HRESULT hr = browser.p->get_LocationURL(&text);
    TakeUrl(hr, text, &page->url);
  }
  Held<IUnknown> security;
  // The manager is not used: offering it is enough to count as a page, even where no browser
  // object answers.
  if (SUCCEEDED(services.p->QueryService(SID_SInternetHostSecurityManager,
                                         IID_IInternetHostSecurityManager, security.out())) &&
      security.p != nullptr)
    page->in_page = true;
}

void AskDocument(IUnknown *site, SitePage *page) {
  Held<IOleClientSite> client;
  Held<IOleContainer> container;
  Held<IHTMLDocument2> document;
  // Each step needs the pointer from the one before, and the first failure ends the chain with the
  // page unchanged.
  if (FAILED(site->QueryInterface(IID_IOleClientSite, client.out())) || client.p == nullptr ||
      FAILED(client.p->GetContainer(&container.p)) || container.p == nullptr ||
      FAILED(container.p->QueryInterface(IID_IHTMLDocument2, document.out())) ||
      document.p == nullptr)
    return;
  page->in_page = true;
  BSTR text = nullptr;
  const HRESULT hr = document.p->get_URL(&text);
  TakeUrl(hr, text, &page->url);
}

}  // namespace

SitePage LearnPage(IUnknown *site) {
  SitePage page;
  if (site == nullptr) return page;
  AskServices(site, &page);
  AskDocument(site, &page);
  return page;
}

bool SiteAllows(IUnknown *site) {
  // No site means that no page holds the object.
  if (site == nullptr) return true;
  try {
    const SitePage page = LearnPage(site);
    if (!page.in_page) return true;
    // A page that won't tell its URL is refused, as its origin can't be compared.
    if (page.url.empty()) return false;
    platform::Settings settings;
    std::string error;
    // Without settings there is no list to allow the page, so the answer is no.
    if (!platform::LoadSettings(&settings, &error)) return false;
    return OriginAllowed(settings.web_origins, platform::Narrow(page.url));
  } catch (const std::bad_alloc &) {
    // Running out of memory refuses as well, and the exception stays out of the COM call.
    return false;
  }
}

}  // namespace kr460::component::win
