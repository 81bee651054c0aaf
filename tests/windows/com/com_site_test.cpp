// The site lock: an object sited in a web page runs its methods only for a
// page whose origin is in web_origins; a page whose URL cannot be learned,
// or another origin, gets every method refused (as when no token is open,
// nothing sent); no site, or a local script host's site, works fully.
#include <gtest/gtest.h>

#include "tests/windows/com/com_support.h"
#include "tests/windows/com/fake_sites.h"
#include "tests/windows/win_flow.h"

namespace kr460::testing {
namespace {

class SiteLock : public WinFlow {
 protected:
  void SetUp() override {
    WinFlow::SetUp();
    CreateToken("t0", 0x11);
    Serve();
    SetEnv("KR460_WEB_ORIGINS", "https://allowed.example,http://127.0.0.1:8080");
  }
  void TearDown() override {
    UnsetEnv("KR460_WEB_ORIGINS");
    WinFlow::TearDown();
  }
  // A new object of the control with `site` (taken over; nullptr: none).
  Com<IDispatch> Sited(const ControlId &control, void *site) {
    Com<IDispatch> object = CreateControl(control);
    Com<IUnknown> owned(static_cast<IUnknown *>(site));
    if (object && site != nullptr) {
      EXPECT_EQ(object.As<IObjectWithSite>(IID_IObjectWithSite)->SetSite(owned.get()), S_OK);
    }
    return object;
  }
  Apartment apartment_;
};

TEST_F(SiteLock, OnlyListedPagesAndLocalHostsMayUseTheControl) {
  struct Case {
    const char *what;
    void *site;
    bool allowed;
  };
  const Case cases[] = {
      {"no site", nullptr, true},
      {"a local script host", NewLocalSite(), true},
      {"a listed page", NewBrowserSite(L"https://allowed.example/pages/issue.html?x=1#top"), true},
      {"the same origin written otherwise", NewBrowserSite(L"HTTPS://Allowed.Example:443"), true},
      {"a listed origin with its port", NewBrowserSite(L"http://127.0.0.1:8080/"), true},
      {"a listed document in a container", NewDocumentSite(L"https://allowed.example/doc"), true},
      {"another host", NewBrowserSite(L"https://allowed.example.evil.test/"), false},
      {"another scheme", NewBrowserSite(L"http://allowed.example/"), false},
      {"another port", NewBrowserSite(L"https://allowed.example:8443/"), false},
      {"user information", NewBrowserSite(L"https://allowed.example@evil.test/"), false},
      {"a local file", NewBrowserSite(L"file:///C:/pages/issue.html"), false},
      {"a browser without a URL", NewBrowserSite(nullptr), false},
      {"an empty URL", NewBrowserSite(L""), false},
      {"another document", NewDocumentSite(L"https://other.example/"), false},
      {"a document without a URL", NewDocumentSite(nullptr), false},
      {"a zone-aware host that names no page", NewSecurityManagerSite(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Com<IDispatch> app = Sited(AppControl(), c.site);
    EXPECT_EQ(Call(app.get(), L"Enum").Long(), c.allowed ? 1 : 0);
    EXPECT_EQ(Status(app.get(), L"Close"), c.allowed ? 0 : -3);
  }
}

TEST_F(SiteLock, ARefusedObjectTouchesNothing) {
  Com<IDispatch> local = CreateControl(AppControl());
  ASSERT_EQ(Status(local.get(), L"Open"), 0);
  ASSERT_EQ(Status(local.get(), L"VerifyPIN", {0L, L"12345678"}), 0);
  const long before = UrlQueries();
  Com<IDispatch> page = Sited(AppControl(), NewBrowserSite(L"https://evil.test/"));
  EXPECT_EQ(Status(page.get(), L"Open"), -3);
  EXPECT_EQ(Status(page.get(), L"VerifyPIN", {0L, L"12345678"}), -3);
  EXPECT_EQ(Call(page.get(), L"GetSN").Text(), L"");
  EXPECT_TRUE(Call(page.get(), L"ReadData2", {0L, 5L}).Empty());
  EXPECT_EQ(Status(page.get(), L"Close"), -3);
  EXPECT_EQ(UrlQueries() - before, 5) << "the page's URL is asked for at every call";
  // The token is still open through the module, untouched: a scan by the
  // refused Open would have closed its entry.
  EXPECT_EQ(Call(local.get(), L"GetSN").Text(), L"1111111111111111");
  EXPECT_EQ(Status(local.get(), L"VerifyPIN", {0L, L"12345678"}), 0);
  // The same object, its site taken away, works fully.
  Com<IObjectWithSite> with_site = page.As<IObjectWithSite>(IID_IObjectWithSite);
  Com<IUnknown> site;
  EXPECT_EQ(with_site->GetSite(IID_IUnknown, site.out_void()), S_OK);
  EXPECT_TRUE(site);
  ASSERT_EQ(with_site->SetSite(nullptr), S_OK);
  EXPECT_EQ(with_site->GetSite(IID_IUnknown, site.out_void()), E_FAIL);
  EXPECT_EQ(Status(page.get(), L"Close"), 0);
  EXPECT_EQ(Call(local.get(), L"GetSN").Text(), L"") << "closed for every object of the module";
}

TEST_F(SiteLock, TheIssuerRefusesWithoutAMessage) {
  Com<IDispatch> page = Sited(IssuerControl(), NewDocumentSite(L"https://other.example/"));
  EXPECT_EQ(Status(page.get(), L"InitKR460", {std::wstring(24, L'D').c_str()}), -12);
  EXPECT_EQ(Status(page.get(), L"ResetPIN", {std::wstring(24, L'D').c_str()}), -12);
  // Nothing was loaded: the token has no read program yet.
  Com<IDispatch> app = CreateControl(AppControl());
  ASSERT_EQ(Status(app.get(), L"Open"), 0);
  ASSERT_EQ(Status(app.get(), L"VerifyPIN", {0L, L"12345678"}), 0);
  EXPECT_TRUE(Call(app.get(), L"ReadData2", {0L, 5L}).Empty());
  ASSERT_EQ(Status(app.get(), L"Close"), 0);
  Com<IDispatch> listed = Sited(IssuerControl(), NewDocumentSite(L"https://allowed.example/issue"));
  EXPECT_EQ(Status(listed.get(), L"InitKR460", {std::wstring(24, L'D').c_str()}), 0);
  ASSERT_EQ(Status(app.get(), L"Open"), 0);
  ASSERT_EQ(Status(app.get(), L"VerifyPIN", {0L, L"12345678"}), 0);
  EXPECT_FALSE(Call(app.get(), L"ReadData2", {0L, 5L}).Empty());
  EXPECT_EQ(Status(app.get(), L"Close"), 0);
}

}  // namespace
}  // namespace kr460::testing
