// The script host's request/response table, shared by the Linux test of
// `kr460 script` and the Windows one of `kr460.exe script` under Wine: the
// same requests must give the same answers on both forms. The token is the
// flow tests' one: serial kSerialHex, user PIN kUserPin.
#pragma once
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kr460::host::testing {

inline constexpr const char *kUserPin = "12345678";
inline constexpr const char *kDevPin = "abcdefghijklmnopqrstuvwx";  // 24 bytes
inline constexpr const char *kSerialHex = "0011223344556677";

// A request line.
inline std::string Request(int id, const std::string &method, const nlohmann::json &params) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}
      .dump();
}
inline std::string Call(int id, const std::string &instance, const std::string &method,
                        const nlohmann::json &args = nlohmann::json::array()) {
  return Request(id, "invoke", {{"instance", instance}, {"method", method}, {"args", args}});
}
inline std::string Create(int id, const std::string &progid, const std::string &instance) {
  return Request(id, "create", {{"progid", progid}, {"instance", instance}});
}

// The result (or the whole response when it has none) of response `id`.
inline nlohmann::json ResultOf(const std::vector<nlohmann::json> &out, int id) {
  for (const nlohmann::json &j : out)
    if (j.contains("id") && j["id"] == id) return j.contains("result") ? j["result"] : j;
  ADD_FAILURE() << "no response " << id;
  return {};
}

// Create, invoke by name and by DISPID, the type information, release.
inline std::vector<std::string> SessionRequests() {
  return {
      Create(1, "KR460App.KR460", "a"),
      Call(2, "a", "Enum"),
      Call(3, "a", "Open"),
      Call(4, "a", "GetSN"),
      Call(5, "a", "VerifyPIN", {0, kUserPin}),
      Call(6, "a", "VerifyPIN", {0, "87654321"}),
      Request(7, "invoke", {{"instance", "a"}, {"method", 1}}),  // GetSN by DISPID
      Request(8, "methods", {{"progid", "KR460App.KR460.1"}}),
      Request(9, "release", {{"instance", "a"}}),
      Call(10, "a", "GetSN"),
  };
}

inline void CheckSessionResponses(const std::vector<nlohmann::json> &out) {
  using nlohmann::json;
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(ResultOf(out, 1), json::parse(R"({"clsid":"{9222986D-9A56-4324-99E0-FDAC970EE0B0}"})"));
  EXPECT_EQ(ResultOf(out, 2), json::parse(R"({"hr":0,"retval":1})"));
  EXPECT_EQ(ResultOf(out, 3), json::parse(R"({"hr":0,"retval":0})"));
  EXPECT_EQ(ResultOf(out, 4), json({{"hr", 0}, {"retval", kSerialHex}}));
  EXPECT_EQ(ResultOf(out, 5), json::parse(R"({"hr":0,"retval":0})"));
  // Why: the library's code, a wrong PIN with 9 tries left (of 10).
  EXPECT_EQ(ResultOf(out, 6), json::parse(R"({"hr":1,"retval":-5,
      "library":{"code":"0xF0000CC9","text":"未知的错误"}})"));
  EXPECT_EQ(ResultOf(out, 7)["retval"], kSerialHex);
  json methods = ResultOf(out, 8);
  ASSERT_EQ(methods.size(), 21u);
  EXPECT_EQ(
      methods[3],
      json::parse(
          R"({"dispid":4,"name":"VerifyPIN","help":"Verifies the user PIN (type 0, 8 bytes) or the developer PIN (type 1, 24 bytes) on the current token.","params":[
      {"name":"dwFlags","type":"unsigned long","direction":"in"},
      {"name":"pbPIN","type":"BSTR","direction":"in"},
      {"name":"lRet","type":"long*","direction":"out,retval"}]})"));
  EXPECT_EQ(methods[20]["name"], "ExportPubKey");
  EXPECT_EQ(out[9]["error"]["code"], -32602);
}

// The initialization control's message for a PIN of the wrong length comes
// as a notification ahead of the response of the call that showed it; a
// call without a message has none. `dev_pin` is the token's developer PIN.
inline std::vector<std::string> MessageRequests(const std::string &dev_pin) {
  return {Create(1, "KeyIssuer.KR460", "k"), Call(2, "k", "InitKR460", {"too short"}),
          Call(3, "k", "InitKR460", {dev_pin})};
}

inline void CheckMessageResponses(const std::vector<nlohmann::json> &out) {
  using nlohmann::json;
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(
      out[1],
      json::parse(
          R"({"jsonrpc":"2.0","method":"message","params":{"text":"开发商密码输入长度不合法，请检查"}})"));
  EXPECT_EQ(out[2]["id"], 2);
  EXPECT_EQ(out[2]["result"], json::parse(R"({"hr":1,"retval":-11,
      "library":{"code":"0xF0000002","text":"参数错误"}})"));
  EXPECT_EQ(out[3]["result"], json::parse(R"({"hr":0,"retval":0})"));
}

// Errors of every kind, each after Create(1, "KR460App.KR460", "a") and
// Call(2, "a", "Open"): the code and a word the message must hold.
struct ErrorCase {
  std::string request;
  int code;
  const char *says;
};

inline std::vector<ErrorCase> ErrorCases() {
  return {
      {Call(3, "a", "OpenDevice", {256, "x"}), -32602, "bIndex"},
      {Call(3, "a", "VerifyPIN", {-1, kUserPin}), -32602, "dwFlags"},
      {Call(3, "a", "VerifyPIN", {0}), -32602, "takes 2 arguments"},
      {Call(3, "a", "VerifyPIN", {0, kUserPin, 1}), -32602, "takes 2 arguments"},
      {Call(3, "a", "VerifyPIN", {"0", kUserPin}), -32602, "dwFlags"},
      {Call(3, "a", "VerifyPIN", {0, 12345678}), -32602, "pbPIN"},
      {Call(3, "a", "Read", {65536, 5}), -32602, "Offset"},
      {Call(3, "a", "ReadData", {2147483648LL, 5}), -32602, "lOffset"},
      {Call(3, "a", "ChangPIN", {0, kUserPin, kUserPin, 300}), -32602, "byPinTryCount"},
      {Call(3, "a", "Fly"), -32601, "Fly"},
      {Call(3, "nobody", "Open"), -32602, "nobody"},
      {Request(3, "destroy", nlohmann::json::object()), -32601, "destroy"},
      {"{\"jsonrpc\":\"2.0\",", -32700, "JSON"},
      {Create(3, "No.Such.Class", "b"), -32602, "No.Such.Class"},
  };
}

// The request lines of the error table, with the two that come first.
inline std::vector<std::string> ErrorRequests() {
  std::vector<std::string> lines = {Create(1, "KR460App.KR460", "a"), Call(2, "a", "Open")};
  for (const ErrorCase &c : ErrorCases()) lines.push_back(c.request);
  return lines;
}

inline void CheckErrorResponses(const std::vector<nlohmann::json> &out) {
  const std::vector<ErrorCase> cases = ErrorCases();
  ASSERT_EQ(out.size(), cases.size() + 2);
  for (size_t i = 0; i < cases.size(); ++i) {
    const nlohmann::json &e = out[i + 2]["error"];
    EXPECT_EQ(e["code"], cases[i].code) << cases[i].request;
    EXPECT_NE(e["message"].get<std::string>().find(cases[i].says), std::string::npos)
        << cases[i].request << ": " << e["message"];
  }
}

}  // namespace kr460::host::testing
