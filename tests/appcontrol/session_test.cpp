// Enum, Open, OpenDevice, Close, GetSN, GetCustomerName, SetCustomerName,
// VerifyPIN and ChangPIN against simulated tokens, with the module token
// state rules.
#include <gtest/gtest.h>

#include <fstream>

#include "kr460/kr460.h"
#include "tests/appcontrol/sim_fixture.h"

namespace kr460::apptest {
namespace {

class Session : public SimFixture {};

TEST_F(Session, NoTokenEnumOpenAndOpenDevice) {
  HRESULT hr = E_FAIL;
  EXPECT_EQ(app_->Enum(&hr), 0u);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(app_->Open(), -3);
  EXPECT_EQ(app_->OpenDevice(0, "00000000"), -3);
  EXPECT_EQ(app_->Close(), 0);
  EXPECT_EQ(app_->Close(), 0);
}

// Before any Open: status methods give -3, string methods S_FALSE and leave
// the result alone.
// A discovery error (here: a settings file the library refuses) is -1.
TEST_F(Session, DiscoveryError) {
  AddToken();
  std::ofstream(root_ + "/kr460.conf") << "no_such_key = 1\n";
  HRESULT hr = S_OK;
  app_->Enum(&hr);
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(app_->Open(), -1);
  EXPECT_EQ(app_->OpenDevice(0, CodeText({})), -1);
  EXPECT_FALSE(app_->GetSN());
}

TEST_F(Session, MethodsBeforeOpen) {
  AddToken();
  KRObject *o = app_->get();
  int32_t st = 99;
  EXPECT_EQ(KR460App_VerifyPIN(o, 0, kUserPin, &st), S_FALSE);
  EXPECT_EQ(st, -3);
  EXPECT_EQ(KR460App_Write(o, 0, 1, "a", &st), S_FALSE);
  EXPECT_EQ(st, -3);
  EXPECT_EQ(app_->SetTDESKey("0123456789abcdef"), -3);
  EXPECT_EQ(app_->SetCustomerName("x"), -3);
  EXPECT_EQ(app_->ChangPIN(0, kUserPin, kUserPin, 0), -3);
  EXPECT_EQ(app_->GenRSAKey(), -3);
  char *untouched = reinterpret_cast<char *>(0x1);
  using StringMethod = HRESULT (*)(KRObject *, char **);
  const StringMethod no_arg[] = {KR460App_GetSN, KR460App_GetCustomerName};
  for (StringMethod m : no_arg) {
    EXPECT_EQ(m(o, &untouched), S_FALSE);
    EXPECT_EQ(untouched, reinterpret_cast<char *>(0x1));
  }
  EXPECT_EQ(KR460App_Read(o, 0, 5, &untouched), S_FALSE);
  EXPECT_EQ(KR460App_ReadData2(o, 0, 5, &untouched), S_FALSE);
  EXPECT_EQ(KR460App_ReadData(o, 0, 5, &untouched), S_FALSE);
  EXPECT_EQ(KR460App_RSAEncrypt(o, "a", &untouched), S_FALSE);
  EXPECT_EQ(KR460App_ExportPubKey(o, kUserPin, &untouched), S_FALSE);
  EXPECT_EQ(untouched, reinterpret_cast<char *>(0x1));
  EXPECT_TRUE(Log().empty());
}

TEST_F(Session, OpenGivesSerialAndCustomerCode) {
  AddToken();
  EXPECT_EQ(app_->Enum(), 1u);
  ASSERT_EQ(app_->Open(), 0);
  EXPECT_EQ(app_->GetSN(), "0011223344556600");
  EXPECT_EQ(app_->GetCustomerName(), CodeText({}));
  ClearLog();
  // Both come from the record: nothing is exchanged.
  EXPECT_TRUE(app_->GetSN());
  EXPECT_TRUE(Log().empty());
}

TEST_F(Session, OpenDeviceComparesTheCustomerCode) {
  AddToken();
  const std::vector<uint8_t> seed = {'a', 'c', 'm', 'e'};
  AddToken(seed);
  const std::string code = CodeText(seed);
  std::string lower = code;
  for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ASSERT_NE(lower, code) << "the code needs a letter for the case test";
  struct Case {
    uint8_t index;
    std::optional<std::string> customer;
    int32_t status;
  };
  const Case cases[] = {
      {1, code, 0},          {1, code + "trailing", 0},
      {1, lower, -2},        {1, code.substr(0, 7), -2},
      {1, std::nullopt, -2}, {0, code, -2},
      {2, code, -3},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(app_->OpenDevice(c.index, c.customer), c.status)
        << int(c.index) << " " << c.customer.value_or("(null)");
    if (c.status == 0) {
      EXPECT_EQ(app_->GetSN(), "0011223344556601");
      EXPECT_EQ(app_->GetCustomerName(), code);
    } else {
      EXPECT_FALSE(app_->GetSN()) << "no token list after a failure";
    }
  }
  // After a failed OpenDevice(1, ...) Open works on the first token.
  EXPECT_EQ(app_->OpenDevice(1, lower), -2);
  ASSERT_EQ(app_->Open(), 0);
  EXPECT_EQ(app_->GetSN(), "0011223344556600");
}

TEST_F(Session, VerifyPinCodesAndMarks) {
  AddToken();
  ASSERT_EQ(app_->Open(), 0);
  ClearLog();
  struct Case {
    uint32_t type;
    std::optional<std::string> pin;
    int32_t status;
  };
  const Case refused_without_exchange[] = {
      {0, std::nullopt, -4}, {0, "1234567", -9}, {0, "123456789", -9}, {0, kDevPin, -9},
      {1, kUserPin, -9},     {2, kUserPin, -9},  {2, kDevPin, -9},
  };
  for (const Case &c : refused_without_exchange)
    EXPECT_EQ(app_->VerifyPIN(c.type, c.pin), c.status) << c.type << " " << c.pin.value_or("");
  EXPECT_TRUE(Log().empty());

  EXPECT_EQ(app_->VerifyPIN(0, "87654321"), -5);
  EXPECT_FALSE(app_->Read(0, 5)) << "no user mark after a refusal";
  ASSERT_EQ(app_->VerifyPIN(0, kUserPin), 0);
  EXPECT_TRUE(app_->Read(0, 5));
  // A refused PIN after an accepted one keeps the mark: the read goes to
  // the token (which may have dropped its own verified state).
  EXPECT_EQ(app_->VerifyPIN(0, "87654321"), -5);
  ClearLog();
  app_->Read(0, 5);
  EXPECT_EQ(DataOf(kInsRunProgram).size(), 1u);
  ASSERT_EQ(app_->VerifyPIN(0, kUserPin), 0);
  // The user mark does not open the developer methods.
  EXPECT_EQ(app_->Write(0, 1, "a"), -11);
  ASSERT_EQ(app_->VerifyPIN(1, kDevPin), 0);
  EXPECT_EQ(app_->Write(0, 1, "a"), 0);
}

TEST_F(Session, CloseAndOpenClearTheMarks) {
  AddToken();
  OpenVerified(true, true);
  EXPECT_EQ(app_->Close(), 0);
  ASSERT_EQ(app_->Open(), 0);
  EXPECT_FALSE(app_->Read(0, 5));
  EXPECT_EQ(app_->Write(0, 1, "a"), -11);
  // A second Open without Close opens anew, marks clear.
  ASSERT_EQ(app_->VerifyPIN(0, kUserPin), 0);
  ASSERT_EQ(app_->Open(), 0);
  EXPECT_FALSE(app_->Read(0, 5));
  ASSERT_EQ(app_->VerifyPIN(0, kUserPin), 0);
  EXPECT_TRUE(app_->Read(0, 5)) << "the newly opened token works";
}

// Enum during an open token returns every library entry to closed: the
// record still answers GetSN, commands fail, Close reports the context code.
TEST_F(Session, EnumWhileOpen) {
  AddToken();
  OpenVerified(false, false);
  EXPECT_EQ(app_->Enum(), 1u);
  EXPECT_EQ(app_->GetSN(), "0011223344556600");
  EXPECT_EQ(app_->VerifyPIN(0, kUserPin), -5);
  EXPECT_EQ(static_cast<uint32_t>(app_->Close()), KR_ERR_CONTEXT);
  ASSERT_EQ(app_->Open(), 0);
  EXPECT_EQ(app_->VerifyPIN(0, kUserPin), 0);
}

// An Open or OpenDevice that fails before it makes a new list leaves the held
// list as its scan leaves it: records readable, the token no longer open.
TEST_F(Session, FailedReopenKeepsTheHeldRecords) {
  AddToken();
  OpenVerified(true, false);
  EXPECT_EQ(app_->OpenDevice(3, CodeText({})), -3);
  EXPECT_EQ(app_->GetSN(), "0011223344556600");
  ClearLog();
  app_->Read(0, 5);
  EXPECT_EQ(Log().size(), 0u) << "the token is closed: nothing reaches it";
  EXPECT_EQ(static_cast<uint32_t>(app_->Close()), KR_ERR_CONTEXT);
  ASSERT_EQ(app_->OpenDevice(0, CodeText({})), 0);
  EXPECT_FALSE(app_->Read(0, 5)) << "marks cleared by the new open";
}

// The module has its own copy of the token access library: a scan by
// another copy in the process (this test's) leaves the module's token open.
TEST_F(Session, ModuleKeepsItsOwnDeviceTable) {
  AddToken();
  OpenVerified(false, false);
  uint32_t count = 0;
  KREnumTokens(nullptr, &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(app_->VerifyPIN(0, kUserPin), 0);
  EXPECT_EQ(app_->Close(), 0);
}

TEST_F(Session, TwoObjectsShareTheModuleState) {
  AddToken();
  auto other = KR460App::Create();
  ASSERT_TRUE(other);
  ASSERT_EQ(app_->Open(), 0);
  ASSERT_EQ(other->VerifyPIN(0, kUserPin), 0);
  EXPECT_TRUE(app_->Read(0, 5));
  EXPECT_EQ(other->Close(), 0);
  EXPECT_FALSE(app_->GetSN());
}

TEST_F(Session, SetCustomerNameCodes) {
  AddToken();
  ASSERT_EQ(app_->Open(), 0);
  EXPECT_EQ(app_->SetCustomerName("acme"), -11);
  ASSERT_EQ(app_->VerifyPIN(1, kDevPin), 0);
  EXPECT_EQ(app_->SetCustomerName(std::nullopt), -4);
  EXPECT_EQ(app_->SetCustomerName(std::string(251, 's')), -9);
  EXPECT_EQ(app_->SetCustomerName(""), -7);
  ClearLog();
  EXPECT_EQ(app_->SetCustomerName(std::string(250, 's')), 0);
  EXPECT_EQ(app_->SetCustomerName("acme"), 0);
  // The held code is the one read at open.
  EXPECT_EQ(app_->GetCustomerName(), CodeText({}));
  ASSERT_EQ(app_->Open(), 0);
  EXPECT_EQ(app_->GetCustomerName(), CodeText({'a', 'c', 'm', 'e'}));
}

TEST_F(Session, ChangPinCodes) {
  AddToken();
  ASSERT_EQ(app_->Open(), 0);
  struct Case {
    uint32_t type;
    std::optional<std::string> old_pin, new_pin;
    int32_t status;
  };
  const Case cases[] = {
      {0, kUserPin, std::nullopt, -4},   {0, kUserPin, "1234567", -9},
      {1, kDevPin, kUserPin, -9},        {2, kUserPin, kUserPin, -9},
      {0, "123456789", "87654321", -8},   // lengths differ: the library refuses
      {0, std::nullopt, "87654321", -8},  // missing old PIN counts as empty
      {0, "00000000", "87654321", -8},    // wrong old PIN
      {0, kUserPin, "87654321", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(app_->ChangPIN(c.type, c.old_pin, c.new_pin, 0), c.status)
        << c.type << " " << c.old_pin.value_or("(null)") << " " << c.new_pin.value_or("(null)");
  // No mark is needed or set; the new PIN is the one the token takes now.
  EXPECT_FALSE(app_->Read(0, 5));
  EXPECT_EQ(app_->VerifyPIN(0, kUserPin), -5);
  EXPECT_EQ(app_->VerifyPIN(0, "87654321"), 0);
}

}  // namespace
}  // namespace kr460::apptest

namespace kr460::apptest {
namespace {

// The code KR460App_GetLastResult gives after the object's last call.
uint32_t LastResult(KRObject *obj, std::string *text = nullptr) {
  uint32_t code = 0xDEADBEEF;
  const char *t = nullptr;
  EXPECT_EQ(KR460App_GetLastResult(obj, &code, &t), S_OK);
  if (text != nullptr) *text = t;
  return code;
}

using LastResultTest = SimFixture;

// The statuses stay as they were; the library's code tells the causes apart.
TEST_F(LastResultTest, TellsApartWhatTheStatusCannot) {
  AddToken();
  KRObject *obj = app_->get();
  uint32_t code = 0;
  EXPECT_EQ(KR460App_GetLastResult(nullptr, &code, nullptr), E_POINTER);
  EXPECT_EQ(KR460App_GetLastResult(obj, nullptr, nullptr), E_POINTER);

  EXPECT_FALSE(app_->Sign("x", 1));
  EXPECT_EQ(LastResult(obj), KR_ERR_CONTEXT) << "no token open";
  OpenVerified(true, false);
  EXPECT_EQ(LastResult(obj), 0u) << "a done call leaves 0";
  std::string text;
  EXPECT_FALSE(app_->Sign(std::string(256, 's'), 1));
  EXPECT_EQ(LastResult(obj, &text), KR_ERR_PARAMETER) << "over the limit";
  EXPECT_EQ(text, "参数错误");
  EXPECT_TRUE(Log().empty()) << "refused before any exchange";
  EXPECT_EQ(app_->Write(0, 1, "x"), -11);
  EXPECT_EQ(LastResult(obj), KR_ERR_DEV_PIN_NOT_VERIFIED);

  // Locked: the try limit of the simulated token is 10.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(app_->VerifyPIN(0, "87654321"), -5);
  EXPECT_EQ(LastResult(obj), KR_ERR_SW63_BASE | 0xC0u) << "wrong, no tries left";
  EXPECT_EQ(app_->VerifyPIN(0, kUserPin), -5);
  EXPECT_EQ(LastResult(obj, &text), KR_ERR_PIN_LOCKED);
  EXPECT_EQ(text, "PIN码锁死");

  // Gone: the same -5, with the code of the exchange that found it gone (over
  // the simulator the flush of the input queue, 0xFFFFFFFF).
  EXPECT_EQ(app_->VerifyPIN(1, kDevPin), 0);
  server_->Unplug("t0");
  EXPECT_EQ(app_->VerifyPIN(1, kDevPin), -5);
  const uint32_t gone = LastResult(obj, &text);
  EXPECT_EQ(gone, KR_ERR_FLUSH_FAILED) << std::hex << gone;
  EXPECT_EQ(text, std::string(KRGetErrorMessage(gone)));

  // Another object's calls leave this one's code alone.
  auto other = KR460App::Create();
  ASSERT_TRUE(other);
  other->Close();
  EXPECT_FALSE(other->Sign("x", 1));
  EXPECT_EQ(LastResult(other->get()), KR_ERR_CONTEXT);
  EXPECT_EQ(LastResult(obj), gone);
}

}  // namespace
}  // namespace kr460::apptest
