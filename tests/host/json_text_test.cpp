// Request texts: the bounded parser builds what the library's own parser
// builds, and stops at the first bracket beyond the nesting limit.
#include "host/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kr460::host {
namespace {

using nlohmann::json;

std::string Nested(size_t depth, const std::string &inner = "1") {
  std::string s(depth, '[');
  s += inner;
  s.append(depth, ']');
  return s;
}

// The texts around `middle`.
std::string Wrap(const char *head, const std::string &middle, const char *tail) {
  std::string s = head;
  s += middle;
  s += tail;
  return s;
}

TEST(JsonText, BuildsWhatTheLibraryParserBuilds) {
  for (
      const char *text : {
          R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"args":[1,-2,3.5,true,null,"x"]}})",
          R"({"a":1,"a":{"b":[]}})",  // a repeated key keeps its last value
          " \t\n[ ] ",
          R"("caf\u00e9 \ud83d\ude00")",
          "18446744073709551615",
          "-9223372036854775808",
          "1e-3",
          R"({"s":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})",
      }) {
    json got;
    ASSERT_EQ(ParseJsonText(text, &got), JsonParse::kOk) << text;
    EXPECT_EQ(got, json::parse(text)) << text;
  }
}

TEST(JsonText, RefusesWhatIsNotOneJsonText) {
  for (const char *text :
       {"", " ", "{", "{\"a\":}", "[1,]", "{} {}", "[1] x", "1e400", "'a'", "\"\\x\"", "[[[[}"}) {
    json got = "left over";
    EXPECT_EQ(ParseJsonText(text, &got), JsonParse::kSyntax) << text;
    EXPECT_TRUE(got.is_null()) << text;
  }
}

TEST(JsonText, NestingStopsAtTheLimit) {
  struct Case {
    std::string text;
    JsonParse want;
  } cases[] = {
      {Nested(kMaxJsonDepth), JsonParse::kOk},
      {Nested(kMaxJsonDepth + 1), JsonParse::kTooDeep},
      {Wrap("{\"a\":", Nested(kMaxJsonDepth - 1), "}"), JsonParse::kOk},
      {Wrap("{\"a\":", Nested(kMaxJsonDepth), "}"), JsonParse::kTooDeep},
      {Wrap("[{\"a\":", Nested(kMaxJsonDepth - 3, "{}"), "}]"), JsonParse::kOk},
      {Wrap("[{\"a\":", Nested(kMaxJsonDepth - 3, "{\"b\":{}}"), "}]"), JsonParse::kTooDeep},
      // Closed brackets do not add up: only what is open at once counts.
      {Wrap("[", Nested(kMaxJsonDepth - 1) + "," + Nested(kMaxJsonDepth - 1), "]"), JsonParse::kOk},
      // Far too deep, and not even closed: refused at the 65th bracket.
      {std::string(110000, '['), JsonParse::kTooDeep},
      {Nested(110000), JsonParse::kTooDeep},
  };
  for (const Case &c : cases) {
    json got = "left over";
    EXPECT_EQ(ParseJsonText(c.text, &got), c.want) << c.text.substr(0, 80);
    if (c.want != JsonParse::kOk) {
      EXPECT_TRUE(got.is_null());
    }
  }
}

TEST(JsonText, WipesEveryString) {
  json j = json::parse(R"({"pin":"12345678","args":[["abcdefgh"],{"k":"secret"}],"n":5})");
  WipeJson(&j);
  EXPECT_EQ(j, json::parse(R"({"pin":"","args":[[""],{"k":""}],"n":5})"));
}

}  // namespace
}  // namespace kr460::host
