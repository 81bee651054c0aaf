// The site lock. The controls declare themselves safe for untrusted callers
// (IObjectSafety), so a browser that hosts ActiveX controls would let any
// page drive the token. An object sited in a web page therefore runs its
// methods only while the page's origin is listed in the web_origins setting,
// and refuses them when the page's URL cannot be learned through the site.
//
// A site is a web page's when it leads to a browser (IServiceProvider,
// SID_SWebBrowserApp), to an HTML document (IOleClientSite::GetContainer,
// IHTMLDocument2), or to a zone-aware host's security manager
// (SID_SInternetHostSecurityManager), which only browsers offer. Script
// engines site every object they create, a local script host's included:
// a site that leads to none of these is a trusted local program's (cscript,
// wscript, VBA, PowerShell, a C++ program), and so is no site at all; the
// object then runs every method.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <string>

namespace kr460::component::win {

struct SitePage {
  bool in_page = false;  // the site is a web page's
  std::wstring url;      // the page's URL; empty when it cannot be learned
};

// What the site tells of the page: the browser's location
// (IWebBrowser2::get_LocationURL), else the document's URL
// (IHTMLDocument2::get_URL).
SitePage LearnPage(IUnknown *site);

// True with no site and with a local program's; with a web page's, true
// only when the page's URL is known and its origin is listed.
bool SiteAllows(IUnknown *site);

}  // namespace kr460::component::win
