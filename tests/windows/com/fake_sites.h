// Sites a test gives a control through IObjectWithSite::SetSite, standing
// in for the places a control can live: a browser page (IServiceProvider
// with SID_SWebBrowserApp and IWebBrowser2::get_LocationURL), an HTML
// document in an OLE container (IOleClientSite::GetContainer,
// IHTMLDocument2::get_URL), a zone-aware host that names no URL (only
// SID_SInternetHostSecurityManager), and a local script host (an
// IServiceProvider that offers nothing, as script engines site every
// object they create). Each is a new COM object with one reference, handed
// out as its IUnknown (void * here, because this header is shared by code
// built with the C and the C++ forms of the COM interfaces).
#pragma once

namespace kr460::testing {

// url nullptr: the browser's get_LocationURL fails.
void *NewBrowserSite(const wchar_t *url);
void *NewDocumentSite(const wchar_t *url);
void *NewSecurityManagerSite();
void *NewLocalSite();

// The number of get_LocationURL and get_URL calls the fakes answered.
long UrlQueries();

}  // namespace kr460::testing
