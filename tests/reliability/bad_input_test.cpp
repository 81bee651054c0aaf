// Bad input to every method of both controls through `kr460 script`: the
// rows come from each class's own method table, one bad value of each
// parameter's type at a time. Every row answers a JSON-RPC error or the
// method's documented result, the host lives on, and a refused call leaves
// the token's state as it was.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/reliability/world.h"

namespace kr460::reliability {
namespace {

using nlohmann::json;

constexpr char kRawMarker[] = "@@raw@@";

struct Bad {
  const char *label;
  json value;
  const char *raw = nullptr;  // replaces the marker in the request text
};

std::vector<Bad> BadNumbers() {
  return {{"negative", -1},
          {"above 32 bits", 4294967296LL},
          {"below long", -2147483649LL},
          {"huge", 1e300},
          {"fraction", 1.5},
          {"text", "7"},
          {"null", nullptr},
          {"bool", true},
          {"array", json::array()},
          {"object", json::object()}};
}

std::vector<Bad> BadStrings() {
  return {{"null", nullptr},
          {"empty", ""},
          {"1 MiB", std::string(1 << 20, 'A')},
          {"embedded NUL", std::string("12\0"
                                       "345678",
                                       9)},
          {"invalid UTF-8", kRawMarker, "\"\xFF\xFE\xC3\""},
          {"lone surrogate", kRawMarker, "\"\\ud800\""},
          {"number", 5},
          {"array", json::array({"a"})},
          {"object", json::object()}};
}

json Default(const std::string &type) {
  if (type == "BSTR") return "00112233";
  if (type == "unsigned char") return 8;
  return 0;
}

// The status results each control documents.
const std::set<int64_t> kAppStatus = {0, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11};
const std::set<int64_t> kIssuerStatus = {0, -1, -3, -4, -5, -6, -11, -12, -13, -15, -16, -17};

// Empty when `r` is an acceptable answer for `method`; *refused says
// whether the call was turned down.
std::string Check(const json &r, const json &method, const std::set<int64_t> &statuses,
                  bool *refused) {
  if (r.is_null()) return "no answer: the host hung or died";
  if (!r.is_object()) return "garbled answer " + r.dump();
  *refused = true;
  if (r.contains("error")) {
    const int code = r["error"].value("code", 0);
    if (code == -32700 || code == -32600 || code == -32601 || code == -32602) return {};
    return "unexpected error " + r.dump();
  }
  const json &res = r["result"];
  const int hr = res.value("hr", -1);
  const json &retval = res["retval"];
  if (hr != 0 && hr != 1) return "hr " + res.dump();
  *refused = hr == 1;
  std::string out_type;
  for (const json &p : method["params"])
    if (p["direction"] != "in") out_type = p["type"];
  if (out_type == "long*") {
    if (!retval.is_number_integer() || !statuses.count(retval.get<int64_t>()) ||
        (hr == 0) != (retval == 0))
      return "undocumented status " + res.dump();
  } else if (out_type == "unsigned long*") {
    if (!retval.is_number_unsigned() && !(retval.is_number_integer() && retval >= 0))
      return "count " + res.dump();
  } else if ((hr == 0 && !retval.is_string()) || (hr == 1 && !retval.is_null())) {
    return "string result " + res.dump();
  }
  return {};
}

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.AddIssuedToken("t1");
    world_.StartSimProcess();
  }

  json Ask(const std::string &text) { return host_.Ask(text, 60000); }

  void OpenVerified() {
    ASSERT_EQ(Ask(Call(++id_, "a", "Open"))["result"]["retval"], 0);
    ASSERT_EQ(Ask(Call(++id_, "a", "VerifyPIN", {0, kUserPin}))["result"]["retval"], 0);
    ASSERT_EQ(Ask(Call(++id_, "a", "VerifyPIN", {1, kDevPin}))["result"]["retval"], 0);
  }

  // Every row of one class; `after` runs after each row of the methods it names.
  void RunTable(const std::string &instance, const std::set<int64_t> &statuses,
                const std::set<std::string> &pin_methods, const std::set<std::string> &reopen) {
    const json methods = Ask(json{{"jsonrpc", "2.0"},
                                  {"id", ++id_},
                                  {"method", "methods"},
                                  {"params", {{"instance", instance}}}}
                                 .dump())["result"];
    ASSERT_TRUE(methods.is_array() && !methods.empty());
    for (const json &m : methods) {
      const std::string name = m["name"];
      json good = json::array();
      std::vector<std::string> types;
      for (const json &p : m["params"]) {
        if (p["direction"] != "in") continue;
        types.push_back(p["type"]);
        good.push_back(Default(p["type"]));
      }
      struct Row {
        std::string label;
        json args;
        const char *raw;
      };
      std::vector<Row> rows;
      json extra = good;
      extra.push_back(1);
      rows.push_back({"one argument too many", extra, nullptr});
      if (!good.empty()) rows.push_back({"no arguments", json::array(), nullptr});
      rows.push_back({"args not an array", json("x"), nullptr});
      for (size_t i = 0; i < types.size(); ++i)
        for (const Bad &b : types[i] == "BSTR" ? BadStrings() : BadNumbers()) {
          json args = good;
          args[i] = b.value;
          rows.push_back({"argument " + std::to_string(i + 1) + " " + b.label, args, b.raw});
        }

      for (const Row &row : rows) {
        SCOPED_TRACE(name + ": " + row.label);
        const std::string before = StateFile(world_, "t1");
        std::string text = Call(++id_, instance, name, row.args);
        if (row.raw)
          text.replace(text.find(std::string("\"") + kRawMarker + "\""),
                       std::string(kRawMarker).size() + 2, row.raw);
        bool refused = false;
        const json r = Ask(text);
        const std::string fault = Check(r, m, statuses, &refused);
        ASSERT_EQ(fault, "");
        // A wrong PIN counts against the token's tries by design.
        if (refused && !pin_methods.count(name)) {
          EXPECT_EQ(StateFile(world_, "t1"), before) << "a refused call changed the token";
        }
        if (instance == "a" && (pin_methods.count(name) || reopen.count(name))) OpenVerified();
      }
    }
  }

  World world_;
  ScriptProcess host_;
  int id_ = 0;
};

TEST_F(BadInput, EveryMethodOfBothControlsAnswersBadArguments) {
  ASSERT_TRUE(Ask(Create(++id_, "KR460App.KR460", "a")).contains("result"));
  OpenVerified();
  RunTable("a", kAppStatus, {"VerifyPIN", "ChangPIN", "ExportPubKey"},
           {"Open", "OpenDevice", "Close", "SetCustomerName"});
  // The host still serves the token.
  EXPECT_EQ(Ask(Call(++id_, "a", "GetSN"))["result"]["retval"], "0011223344556600");
  ASSERT_EQ(Ask(Call(++id_, "a", "Close"))["result"]["retval"], 0);

  // The issuing control, on the token the application control let go of.
  ASSERT_TRUE(Ask(Create(++id_, "KeyIssuer.KR460", "k")).contains("result"));
  RunTable("k", kIssuerStatus, {}, {});
  EXPECT_EQ(Ask(Call(++id_, "a", "Open"))["result"]["retval"], 0);
}

}  // namespace
}  // namespace kr460::reliability
