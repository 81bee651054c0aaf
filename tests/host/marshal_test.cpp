// The host's marshalling of JSON arguments against each parameter type: the
// range of every number type at both ends and one past them, the kinds of
// JSON a type refuses, and the null string.
#include "host/marshal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/param_types.h"

namespace kr460::host {
namespace {

using nlohmann::json;
using namespace component::params;

struct Case {
  const component::AutomationType &type;
  json arg;
  bool passes;
};

// The one-parameter method of a case.
bool Marshal(const Case &c, std::vector<Value> *out, std::string *error) {
  const KRParamInfo params[] = {In(c.type, "p"), Ret(kLong, "r")};
  const KRMethodInfo method{1, "M", "", 2, params};
  return MarshalArguments(method, json::array({c.arg}), out, error);
}

TEST(Marshal, EachTypeTakesItsRangeAndRefusesOnePastIt) {
  const Case cases[] = {
      {kLong, INT32_MIN, true},
      {kLong, INT32_MAX, true},
      {kLong, int64_t{INT32_MIN} - 1, false},
      {kLong, int64_t{INT32_MAX} + 1, false},
      {kULong, 0, true},
      {kULong, UINT32_MAX, true},
      {kULong, -1, false},
      {kULong, int64_t{UINT32_MAX} + 1, false},
      {kUShort, 0, true},
      {kUShort, UINT16_MAX, true},
      {kUShort, -1, false},
      {kUShort, UINT16_MAX + 1, false},
      {kUChar, 0, true},
      {kUChar, UINT8_MAX, true},
      {kUChar, -1, false},
      {kUChar, UINT8_MAX + 1, false},
      {kULong, UINT64_MAX, false},  // beyond int64: out of range, not wrapped
      {kLong, 1.5, false},
      {kLong, "1", false},
      {kLong, nullptr, false},
      {kBstr, "text", true},
      {kBstr, nullptr, true},  // the null string
      {kBstr, 1, false},
  };
  for (const Case &c : cases) {
    std::vector<Value> out;
    std::string error;
    const bool passed = Marshal(c, &out, &error);
    EXPECT_EQ(passed, c.passes) << c.type.name << " " << c.arg.dump() << ": " << error;
    if (passed) {
      ASSERT_EQ(out.size(), 1u);
      if (c.arg.is_number_integer()) {
        EXPECT_EQ(out[0].number, c.arg.get<int64_t>());
      }
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_NE(error.find("parameter p"), std::string::npos) << error;
    }
  }
}

TEST(Marshal, RangeErrorNamesTheTypesBounds) {
  std::vector<Value> out;
  std::string error;
  ASSERT_FALSE(Marshal({kUChar, 256, false}, &out, &error));
  EXPECT_EQ(error, "parameter p is out of range for unsigned char (0..255)");
}

// What a host can pass is what a row can have: [in] numbers and strings,
// [out,retval] long, unsigned long, strings and VARIANTs.
TEST(Marshal, HostCanPassTheRowsTypes) {
  for (const component::AutomationType *t : {&kLong, &kULong, &kUShort, &kUChar, &kBstr})
    EXPECT_TRUE(HostCanPass(In(*t, "p"))) << t->name;
  EXPECT_FALSE(HostCanPass(In(kVariant, "p")));
  for (const component::AutomationType *t : {&kLong, &kULong, &kBstr, &kVariant})
    EXPECT_TRUE(HostCanPass(Ret(*t, "r"))) << t->name;
  for (const component::AutomationType *t : {&kUShort, &kUChar})
    EXPECT_FALSE(HostCanPass(Ret(*t, "r"))) << t->name;
  EXPECT_FALSE(HostCanPass(KRParamInfo{"p", "short", 2, KR_PARAM_IN}));  // VT_I2
}

}  // namespace
}  // namespace kr460::host
