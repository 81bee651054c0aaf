// The Windows HID backend: the identification rules on recorded hid.dll
// answers, and the real SetupAPI / hid.dll path on Wine's own virtual HID
// devices (a mouse and a keyboard, vendor 0x845E), which it must open and
// identify as no token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr460/kr460.h"
#include "platform/backends.h"
#include "platform/settings.h"
#include "platform/win/hid_identify.h"
#include "tests/windows/win_support.h"

namespace kr460::testing {
namespace {

using platform::HidCalls;
using platform::HidIdentity;
using platform::IdentifyHidInterface;

// What one interface's hid.dll calls answered.
struct Answers {
  bool attributes_ok;
  uint16_t vendor_id, product_id;
  bool preparsed_ok;
  bool caps_ok;
  uint16_t feature_length;
  bool free_ok;
};

// The answers, and which calls were made: "a" attributes, "p" preparsed
// data, "c" capabilities, "f" free.
struct Recorded {
  Answers answers;
  std::string calls;
  uint16_t input_length, output_length;
};

// The same void pointer stands in for the device handle and for the preparsed data, so each
// callback below can get back to its record.
Recorded *AsRecord(void *p) { return static_cast<Recorded *>(p); }

const HidCalls kReplay = {
    [](void *d, uint16_t *vid, uint16_t *pid) {
      // The letter is logged before the answer is looked at, so a call that fails still shows up
      // in the sequence.
      AsRecord(d)->calls += 'a';
      *vid = AsRecord(d)->answers.vendor_id;
      *pid = AsRecord(d)->answers.product_id;
      return AsRecord(d)->answers.attributes_ok;
    },
    [](void *d, void **preparsed) {
      // Handing the record itself out as the preparsed data lets the later "c" and "f" calls log
      // into the same string. The pointer is set even when the answer is a failure, so a caller
      // that ignored the result would be seen making a further call.
      AsRecord(d)->calls += 'p';
      *preparsed = d;
      return AsRecord(d)->answers.preparsed_ok;
    },
    [](void *p, uint16_t *input, uint16_t *output, uint16_t *feature) {
      AsRecord(p)->calls += 'c';
      *input = AsRecord(p)->input_length;
      *output = AsRecord(p)->output_length;
      *feature = AsRecord(p)->answers.feature_length;
      return AsRecord(p)->answers.caps_ok;
    },
    [](void *p) {
      AsRecord(p)->calls += 'f';
      return AsRecord(p)->answers.free_ok;
    },
};

TEST(HidIdentify, RulesInOrderOnRecordedAnswers) {
  struct Case {
    const char *name;
    Answers answers;
    bool is_token;
    const char *calls;
  };
  const Case cases[] = {
      {"a token, 65-byte feature report",
       {true, 0x096E, 0x0304, true, true, 65, true},
       true,
       "apcf"},
      {"a token, 73-byte feature report",
       {true, 0x096E, 0x0304, true, true, 73, true},
       true,
       "apcf"},
      {"Wine's mouse", {true, 0x845E, 0x0001, true, true, 0, true}, false, "a"},
      {"Wine's keyboard", {true, 0x845E, 0x0002, true, true, 0, true}, false, "a"},
      {"the token's vendor, another product",
       {true, 0x096E, 0x0305, true, true, 65, true},
       false,
       "a"},
      {"another vendor, the token's product",
       {true, 0x096F, 0x0304, true, true, 65, true},
       false,
       "a"},
      {"attributes unreadable", {false, 0x096E, 0x0304, true, true, 65, true}, false, "a"},
      {"no preparsed data", {true, 0x096E, 0x0304, false, true, 65, true}, false, "ap"},
      {"capabilities unreadable, preparsed data still freed",
       {true, 0x096E, 0x0304, true, false, 65, true},
       false,
       "apcf"},
      {"a 64-byte feature report", {true, 0x096E, 0x0304, true, true, 64, true}, false, "apcf"},
      {"a 66-byte feature report", {true, 0x096E, 0x0304, true, true, 66, true}, false, "apcf"},
      {"a 74-byte feature report", {true, 0x096E, 0x0304, true, true, 74, true}, false, "apcf"},
      {"no feature report", {true, 0x096E, 0x0304, true, true, 0, true}, false, "apcf"},
      {"preparsed data that cannot be freed",
       {true, 0x096E, 0x0304, true, true, 65, false},
       false,
       "apcf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Recorded r{c.answers, "", 65, 65};
    const HidIdentity id = IdentifyHidInterface(kReplay, &r);
    EXPECT_EQ(id.is_token, c.is_token);
    EXPECT_EQ(r.calls, c.calls);
    if (c.answers.attributes_ok) {
      EXPECT_EQ(id.vendor_id, c.answers.vendor_id);
      EXPECT_EQ(id.product_id, c.answers.product_id);
    } else {
      EXPECT_EQ(id.vendor_id, 0);
    }
  }
}

// The listing keeps an interface of the token's IDs and feature report
// whatever its other reports; the open takes it only with 65-byte input and
// output reports. Interfaces of other IDs are not judged by their reports.
TEST(HidIdentify, OpenTakesTheTokensIdsOnlyWith65ByteReports) {
  const Answers token = {true, 0x096E, 0x0304, true, true, 65, true};
  const Answers keyboard = {true, 0x046D, 0xC31C, true, true, 0, true};
  const Answers unreadable = {true, 0x096E, 0x0304, true, false, 65, true};
  struct Case {
    const char *name;
    Answers answers;
    uint16_t input, output;
    bool listed_as_token, opened;
  } const cases[] = {
      {"65-byte input and output reports", token, 65, 65, true, true},
      {"33-byte input and output reports", token, 33, 33, true, false},
      {"a 64-byte input report", token, 64, 65, true, false},
      {"a 66-byte output report", token, 65, 66, true, false},
      {"no output report", token, 65, 0, true, false},
      {"capabilities unreadable", unreadable, 65, 65, false, false},
      {"a keyboard's 9-byte input report", keyboard, 9, 0, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Recorded r{c.answers, "", c.input, c.output};
    const HidIdentity id = IdentifyHidInterface(kReplay, &r);
    EXPECT_EQ(id.is_token, c.listed_as_token);
    EXPECT_EQ(platform::MovesTokenReports(id), c.opened);
  }
}

TEST(HidBackend, ListsWinesVirtualDevicesOpenedAndIdentified) {
  platform::Settings settings;
  std::string error;
  ASSERT_TRUE(platform::LoadSettings(&settings, &error)) << error;
  std::vector<platform::InterfaceInfo> listed;
  platform::kHidBackend.list(settings, platform::kTokenVendorId, platform::kTokenProductId,
                             &listed);
  int wine_devices = 0;
  for (const platform::InterfaceInfo &info : listed) {
    SCOPED_TRACE(info.path);
    // The machine may have other HID devices, about which nothing is asserted.
    if (info.vendor_id != 0x845E) continue;
    ++wine_devices;
    EXPECT_EQ(info.probe, platform::OpenResult::kOk) << "opened and closed again";
    EXPECT_EQ(info.feature_report_length, 0) << "no token: no feature report length kept";
    EXPECT_EQ(info.path.substr(0, 4), "\\\\?\\") << "a SetupAPI device interface path";
  }
  // A lower bound, since one device may show up as more than one interface.
  EXPECT_GE(wine_devices, 2) << "Wine's HID mouse and keyboard";
}

TEST(HidBackend, ScanWithOnlyWinesDevicesFindsNoTokenAndNoFailure) {
  SetEnv("KR460_BACKENDS", "hid");
  // Starts at a value other than 0, so the zero checked below must have been written by the call.
  uint32_t count = 7;
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_OK);
  EXPECT_EQ(count, 0u);
  KRContext contexts[2] = {};
  // With an array, the count goes in as its capacity and comes back as the number of tokens found.
  count = 2;
  EXPECT_EQ(KREnumTokens(contexts, &count), KR_OK);
  EXPECT_EQ(count, 0u);
  // The environment belongs to the whole process, so the variable is removed for the tests that
  // run after this one.
  UnsetEnv("KR460_BACKENDS");
}

}  // namespace
}  // namespace kr460::testing
