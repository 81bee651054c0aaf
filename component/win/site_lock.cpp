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
#include "platform/win/com_ptr.h"
#include "platform/win/wide_text.h"

namespace kr460::component::win {
namespace {

using platform::ComPtr;

// Takes the URL that a call handed out; keeps the first non-empty one.
void TakeUrl(HRESULT hr, BSTR text, std::wstring *url) {
  const platform::UniqueBstr held(text);
  if (SUCCEEDED(hr) && text != nullptr && SysStringLen(text) != 0 && url->empty())
    url->assign(text, SysStringLen(text));
}

void AskServices(IUnknown *site, SitePage *page) {
  ComPtr<IServiceProvider> services;
  if (FAILED(site->QueryInterface(IID_IServiceProvider, services.put_void())) || !services) return;
  ComPtr<IWebBrowser2> browser;
  if (SUCCEEDED(services->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2, browser.put_void())) &&
      browser) {
    page->in_page = true;
    BSTR text = nullptr;
    const HRESULT hr = browser->get_LocationURL(&text);
    TakeUrl(hr, text, &page->url);
  }
  ComPtr<IUnknown> security;
  if (SUCCEEDED(services->QueryService(SID_SInternetHostSecurityManager,
                                       IID_IInternetHostSecurityManager, security.put_void())) &&
      security)
    page->in_page = true;
}

void AskDocument(IUnknown *site, SitePage *page) {
  ComPtr<IOleClientSite> client;
  ComPtr<IOleContainer> container;
  ComPtr<IHTMLDocument2> document;
  if (FAILED(site->QueryInterface(IID_IOleClientSite, client.put_void())) || !client ||
      FAILED(client->GetContainer(container.put())) || !container ||
      FAILED(container->QueryInterface(IID_IHTMLDocument2, document.put_void())) || !document)
    return;
  page->in_page = true;
  BSTR text = nullptr;
  const HRESULT hr = document->get_URL(&text);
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
