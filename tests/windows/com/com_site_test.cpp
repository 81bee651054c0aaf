// The site lock: an object sited in a web page runs its methods only for a
// page whose origin is in web_origins; a page whose URL cannot be learned,
// or another origin, gets every method refused (as when no token is open,
// nothing sent); no site, or a local script host's site, works fully.
#include <gtest/gtest.h>

#include "tests/windows/com/com_support.h"
// After com_support.h, which brings winsock2.h before windows.h.
#include <servprov.h>

#include "component/win/message_service.h"
#include "tests/windows/com/fake_sites.h"
#include "tests/windows/win_flow.h"

namespace kr460::testing {
namespace {

// A host's site that offers the message service and keeps the texts it
// gets. Every other question goes to `inner` (a page's site), if any.
class MessageSite final : public IServiceProvider, public component::win::IKR460MessageService {
 public:
  explicit MessageSite(void *inner) : inner_(static_cast<IUnknown *>(inner)) {}
  std::vector<std::wstring> texts;

  STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IServiceProvider))
      *out = static_cast<IServiceProvider *>(this);
    else if (IsEqualIID(iid, component::win::kMessageServiceId))
      *out = static_cast<IKR460MessageService *>(this);
    else
      return inner_ ? inner_->QueryInterface(iid, out) : E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs_); }
  STDMETHODIMP QueryService(REFGUID service, REFIID iid, void **out) override {
    if (IsEqualGUID(service, component::win::kMessageServiceId)) return QueryInterface(iid, out);
    *out = nullptr;
    Com<IServiceProvider> services = inner_.As<IServiceProvider>(IID_IServiceProvider);
    return services ? services->QueryService(service, iid, out) : E_NOINTERFACE;
  }
  STDMETHODIMP ShowMessage(LPCWSTR text) override {
    texts.emplace_back(text);
    return S_OK;
  }

 private:
  long refs_ = 1;  // on the test's stack: never deleted
  Com<IUnknown> inner_;
};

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

namespace kr460::testing {
namespace {

// A site with the host's message service gets the initialization control's
// messages instead of a box, and stays a local program's site; a page that
// offers the service too is still a page, refused without a message.
TEST_F(SiteLock, AHostsMessageServiceGetsTheMessagesAndOpensNoLock) {
  const std::wstring pin_length =
      L"\u5f00\u53d1\u5546\u5bc6\u7801\u8f93\u5165\u957f\u5ea6"
      L"\u4e0d\u5408\u6cd5\uff0c\u8bf7\u68c0\u67e5";
  MessageSite local(nullptr);
  Com<IDispatch> issuer = CreateControl(IssuerControl());
  ASSERT_EQ(issuer.As<IObjectWithSite>(IID_IObjectWithSite)
                ->SetSite(static_cast<IServiceProvider *>(&local)),
            S_OK);
  EXPECT_EQ(Status(issuer.get(), L"InitKR460", {L"too short"}), -11);
  EXPECT_EQ(local.texts, std::vector<std::wstring>{pin_length});
  EXPECT_EQ(Status(issuer.get(), L"InitKR460", {std::wstring(24, L'D').c_str()}), 0);
  EXPECT_EQ(local.texts.size(), 1u) << "a call without a message sent one";

  MessageSite page(NewBrowserSite(L"https://evil.test/"));
  Com<IDispatch> refused = CreateControl(IssuerControl());
  ASSERT_EQ(refused.As<IObjectWithSite>(IID_IObjectWithSite)
                ->SetSite(static_cast<IServiceProvider *>(&page)),
            S_OK);
  EXPECT_EQ(Status(refused.get(), L"InitKR460", {L"too short"}), -12);
  EXPECT_TRUE(page.texts.empty());
  MessageSite listed(NewBrowserSite(L"https://allowed.example/"));
  Com<IDispatch> app = CreateControl(AppControl());
  ASSERT_EQ(app.As<IObjectWithSite>(IID_IObjectWithSite)
                ->SetSite(static_cast<IServiceProvider *>(&listed)),
            S_OK);
  EXPECT_EQ(Call(app.get(), L"Enum").Long(), 1);
  ASSERT_EQ(app.As<IObjectWithSite>(IID_IObjectWithSite)->SetSite(nullptr), S_OK);
  ASSERT_EQ(refused.As<IObjectWithSite>(IID_IObjectWithSite)->SetSite(nullptr), S_OK);
  ASSERT_EQ(issuer.As<IObjectWithSite>(IID_IObjectWithSite)->SetSite(nullptr), S_OK);
}

}  // namespace
}  // namespace kr460::testing
