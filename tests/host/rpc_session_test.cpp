// The JSON-RPC session against a fake method table: requests, every error
// code, argument checks before any call, notifications ahead of responses,
// and which instances share state.
#include "host/rpc_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/json_text.h"
#include "tests/host/fake_control.h"

namespace kr460::host {
namespace {

using nlohmann::json;
using testing::FakeResolver;

// Feeds request text to an RpcSession and gathers what it emits through its callback, so a test
// can judge the JSON a client would see. Send returns the messages one line caused, in order,
// while One expects exactly one. Behind the session, resolver_ hands out fake controls whose
// counters and recorded calls show whether a request reached a control. Each test gets a fresh
// fixture, so counts start anew, but within a test instances and counters carry over from one
// request to the next.
class Session : public ::testing::Test {
 protected:
  // HandleText takes a pointer to a mutable string, so the line is passed by value and the
  // caller's text stays intact. Clearing out_ first limits the result to this line's messages.
  std::vector<json> Send(std::string line) {
    out_.clear();
    session_.HandleText(&line);
    return out_;
  }
  // A wrong count fails the test without ending it. With several messages the last one is
  // returned, with none a null value.
  json One(const std::string &line) {
    std::vector<json> got = Send(line);
    EXPECT_EQ(got.size(), 1u) << line;
    return got.empty() ? json() : got.back();
  }
  // The arguments are raw JSON pieces: target is a whole member such as "instance":"x", and method
  // brings its own quotes. The id is fixed at 7.
  static std::string Invoke(const std::string &target, const std::string &method,
                            const std::string &args) {
    return R"({"jsonrpc":"2.0","id":7,"method":"invoke","params":{)" + target + R"(,"method":)" +
           method + R"(,"args":)" + args + "}}";
  }

  FakeResolver resolver_;
  std::vector<json> out_;
  // Declared last, so it is built after the resolver and the vector it refers to and destroyed
  // before them.
  RpcSession session_{&resolver_, [this](const json &m) { out_.push_back(m); }};
};

TEST_F(Session, CreateInvokeReleaseMethods) {
  json r = One(
      R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":"Fake.A","instance":"x"}})");
  EXPECT_EQ(
      r,
      json::parse(
          R"({"jsonrpc":"2.0","id":1,"result":{"clsid":"{0000000A-0000-0000-0000-000000000000}"}})"));

  r = One(Invoke(R"("instance":"x")", R"("Bump")", "[]"));
  EXPECT_EQ(r["result"], json::parse(R"({"hr":0,"retval":1})"));
  // By DISPID, with a string id echoed back.
  r = One(R"({"jsonrpc":"2.0","id":"s","method":"invoke","params":{"instance":"x","method":1}})");
  EXPECT_EQ(r["id"], "s");
  // The result 2 continues the count from the call by name, so DISPID 1 reached the same method on
  // the same state.
  EXPECT_EQ(r["result"]["retval"], 2);

  r = One(R"({"jsonrpc":"2.0","id":3,"method":"methods","params":{"instance":"x"}})");
  ASSERT_EQ(r["result"].size(), 5u);
  // The retval parameter is listed here, but callers do not pass it: Types has five parameters and
  // takes four arguments.
  EXPECT_EQ(r["result"][1],
            json::parse(R"({"dispid":2,"name":"Types","help":"method Types","params":[
      {"name":"lValue","type":"long","direction":"in"},
      {"name":"dwValue","type":"unsigned long","direction":"in"},
      {"name":"wValue","type":"unsigned short","direction":"in"},
      {"name":"bValue","type":"unsigned char","direction":"in"},
      {"name":"lRet","type":"long*","direction":"out,retval"}]})"));

  r = One(R"({"jsonrpc":"2.0","id":4,"method":"release","params":{"instance":"x"}})");
  EXPECT_TRUE(r.contains("result"));
  // Releasing forgets the name, so the call that worked above is now a parameter error.
  r = One(Invoke(R"("instance":"x")", R"("Bump")", "[]"));
  EXPECT_EQ(r["error"]["code"], kInvalidParams);
}

TEST_F(Session, NullStringsAndUnwrittenResults) {
  EXPECT_EQ(One(Invoke(R"("progid":"Fake.A")", R"("Echo")", R"(["hi"])"))["result"],
            json::parse(R"({"hr":0,"retval":"hi"})"));
  EXPECT_EQ(One(Invoke(R"("progid":"Fake.A")", R"("Echo")", "[null]"))["result"],
            json::parse(R"({"hr":1,"retval":null})"));
  ASSERT_EQ(resolver_.a.calls.size(), 2u);
  // A JSON null arrives at the control as a null value of its own kind; it is neither refused nor
  // turned into an empty string.
  EXPECT_EQ(resolver_.a.calls[1][0].kind, Value::Kind::kNull);
}

// Every argument error is answered before the control is called.
TEST_F(Session, ArgumentsAreCheckedAgainstTheMethodTable) {
  // Here names is text the error message must contain: the parameter at fault or the expected
  // count. The numeric rows sit one step outside a range, such as 65536 for an unsigned short, or
  // test conversion: 18446744073709551615 fits no signed 64-bit integer.
  struct Case {
    const char *method, *args, *names;
  } cases[] = {
      {"\"Types\"", "[1,2,3]", "takes 4 arguments"},
      {"\"Types\"", "[1,2,3,4,5]", "takes 4 arguments"},
      {"\"Types\"", "[2147483648,0,0,0]", "lValue"},
      {"\"Types\"", "[-2147483649,0,0,0]", "lValue"},
      {"\"Types\"", "[0,-1,0,0]", "dwValue"},
      {"\"Types\"", "[0,4294967296,0,0]", "dwValue"},
      {"\"Types\"", "[0,0,65536,0]", "wValue"},
      {"\"Types\"", "[0,0,0,256]", "bValue"},
      {"\"Types\"", "[0,0,0,-1]", "bValue"},
      {"\"Types\"", "[0,0,0,18446744073709551615]", "bValue"},
      {"\"Types\"", "[1.5,0,0,0]", "lValue"},
      {"\"Types\"", "[\"1\",0,0,0]", "lValue"},
      {"\"Types\"", "[true,0,0,0]", "lValue"},
      {"\"Types\"", "[null,0,0,0]", "lValue"},
      {"\"Echo\"", "[12]", "bstrText"},
      {"\"Echo\"", "[[\"a\"]]", "bstrText"},
      {"\"Echo\"", "{\"a\":1}", "args"},
  };
  for (const Case &c : cases) {
    json r = One(Invoke(R"("progid":"Fake.A")", c.method, c.args));
    EXPECT_EQ(r["error"]["code"], kInvalidParams) << c.args;
    EXPECT_NE(r["error"]["message"].get<std::string>().find(c.names), std::string::npos)
        << c.args << ": " << r["error"]["message"];
  }
  // This has to come before the valid call below, which does reach the control.
  EXPECT_TRUE(resolver_.a.calls.empty());
  // The edges of each range pass.
  json r = One(Invoke(R"("progid":"Fake.A")", "\"Types\"", "[-2147483648,4294967295,65535,255]"));
  // The sum is 2147549437, beyond a signed 32-bit integer, so the LL suffixes keep the arithmetic
  // in 64 bits.
  EXPECT_EQ(r["result"]["retval"], -2147483648LL + 4294967295LL + 65535 + 255);
}

TEST_F(Session, ErrorCodes) {
  // Several rows below depend on x: one reuses the name for another class and must be told it
  // exists, others need a live instance to get as far as the method lookup.
  One(R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":"Fake.A","instance":"x"}})");
  struct Case {
    const char *request;
    int code;
    const char *says;
  } cases[] = {
      {"{not json", kParseError, "not valid JSON"},
      {"[1,2]", kInvalidRequest, "object"},
      {R"({"jsonrpc":"1.0","id":1,"method":"create"})", kInvalidRequest, "2.0"},
      {R"({"jsonrpc":"2.0","id":1})", kInvalidRequest, "method"},
      {R"({"jsonrpc":"2.0","id":{},"method":"create"})", kInvalidRequest, "id"},
      {R"({"jsonrpc":"2.0","id":1,"method":"launch"})", kMethodNotFound, "launch"},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":[1]})", kInvalidParams, "object"},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"instance":"y"}})", kInvalidParams,
       "progid"},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":"Fake.A"}})", kInvalidParams,
       "instance"},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":"Fake.C","instance":"y"}})",
       kInvalidParams, "Fake.C"},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":"Fake.B","instance":"x"}})",
       kInvalidParams, "exists"},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"instance":"nobody","method":"Bump"}})",
       kInvalidParams, "nobody"},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"instance":"x"}})", kInvalidParams,
       "method"},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"instance":"x","method":"Nope"}})",
       kMethodNotFound, "Nope"},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"instance":"x","method":99}})",
       kMethodNotFound, "99"},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"instance":"x","method":"Broken"}})",
       kInternalError, "0x80004005"},
      {R"({"jsonrpc":"2.0","id":1,"method":"release","params":{"instance":"nobody"}})",
       kInvalidParams, "nobody"},
      {R"({"jsonrpc":"2.0","id":1,"method":"methods","params":{"progid":"Fake.C"}})",
       kInvalidParams, "Fake.C"},
  };
  for (const Case &c : cases) {
    json r = One(c.request);
    EXPECT_EQ(r["error"]["code"], c.code) << c.request;
    EXPECT_NE(r["error"]["message"].get<std::string>().find(c.says), std::string::npos)
        << c.request << ": " << r["error"]["message"];
  }
  // Fake.B still resolves but now fails to create, which gives a server error, whereas the
  // unresolvable Fake.C above was a parameter error. The last check expects Bump to return 1, so
  // no earlier request advanced the counter of x.
  resolver_.b.refuse_create = true;
  EXPECT_EQ(
      One(R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":"Fake.B","instance":"z"}})")
          ["error"]["code"],
      kServerError);
  // The session goes on after every error.
  EXPECT_EQ(One(Invoke(R"("instance":"x")", R"("Bump")", "[]"))["result"]["retval"], 1);
}

// Brackets beyond the limit are refused before anything walks the request;
// the depth that fits goes on to the usual checks.
TEST_F(Session, NestingBeyondTheLimitIsRefusedBeforeAnyControl) {
  // Builds nested arrays, the outermost being args itself: depth 1 gives [], an empty argument
  // list. With the limit at 64, depth 62 plus the request object and params just fits and fails
  // only on the argument check, while depth 63 makes 65 levels and is refused. The unclosed run of
  // [ is also reported as too deep, not as a parse error, so the limit applies before the missing
  // end is noticed.
  auto args = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The request object, params and the args array are three levels.
  struct Case {
    std::string request;
    int code;
    const char *says;
  } cases[] = {
      {Invoke(R"("progid":"Fake.A")", R"("Bump")", args(kMaxJsonDepth - 2)), kInvalidParams,
       "argument"},
      {Invoke(R"("progid":"Fake.A")", R"("Bump")", args(kMaxJsonDepth - 1)), kInvalidRequest,
       "deeper than 64 levels"},
      {Invoke(R"("progid":"Fake.A")", R"("Bump")", args(110000)), kInvalidRequest,
       "deeper than 64 levels"},
      {args(110000), kInvalidRequest, "deeper than 64 levels"},
      {std::string(110000, '{'), kParseError, "not valid JSON"},  // a key must come first
      {std::string(110000, '['), kInvalidRequest, "deeper than 64 levels"},
  };
  for (const Case &c : cases) {
    json r = One(c.request);
    // Only the start of the request is printed, as some run to hundreds of thousands of
    // characters.
    EXPECT_EQ(r["error"]["code"], c.code) << c.request.substr(0, 120);
    EXPECT_NE(r["error"]["message"].get<std::string>().find(c.says), std::string::npos)
        << r["error"]["message"];
  }
  EXPECT_EQ(resolver_.a.counter, 0);
  EXPECT_EQ(One(Invoke(R"("progid":"Fake.A")", R"("Bump")", "[]"))["result"]["retval"], 1);
}

TEST_F(Session, MessageReachesTheClientBeforeTheResponse) {
  // Uses Send because this call yields two messages, which One would report as a failure.
  std::vector<json> got = Send(Invoke(R"("progid":"Fake.A")", R"("Show")", R"(["wrong length"])"));
  ASSERT_EQ(got.size(), 2u);
  // Comparing the whole object also proves that the message carries no id, which marks it as a
  // notification.
  EXPECT_EQ(
      got[0],
      json::parse(R"({"jsonrpc":"2.0","method":"message","params":{"text":"wrong length"}})"));
  EXPECT_EQ(got[1]["id"], 7);
  EXPECT_EQ(got[1]["result"], json::parse(R"({"hr":1,"retval":-11})"));
}

TEST_F(Session, InstancesOfOneClassShareItsStateOthersDoNot) {
  One(R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":"Fake.A","instance":"x"}})");
  One(R"({"jsonrpc":"2.0","id":2,"method":"create","params":{"progid":"Fake.A.1","instance":"y"}})");
  One(R"({"jsonrpc":"2.0","id":3,"method":"create","params":{"progid":"Fake.B","instance":"z"}})");
  // x and y were created under two ProgIDs of one class, and the calls through Fake.A use its
  // default instance, yet the count runs on 1, 2, 3. z belongs to Fake.B and starts at 1.
  EXPECT_EQ(One(Invoke(R"("instance":"x")", R"("Bump")", "[]"))["result"]["retval"], 1);
  EXPECT_EQ(One(Invoke(R"("instance":"y")", R"("Bump")", "[]"))["result"]["retval"], 2);
  EXPECT_EQ(One(Invoke(R"("progid":"Fake.A")", R"("Bump")", "[]"))["result"]["retval"], 3);
  EXPECT_EQ(One(Invoke(R"("instance":"z")", R"("Bump")", "[]"))["result"]["retval"], 1);
  // The default instance of a ProgID is made once.
  One(Invoke(R"("progid":"Fake.A")", R"("Bump")", "[]"));
  // The three are x, y and the default instance; a new default for the second call by ProgID would
  // make four.
  EXPECT_EQ(resolver_.a.creates, 3);
}

TEST_F(Session, NotificationsFromTheClientGetNoResponse) {
  EXPECT_TRUE(
      Send(R"({"jsonrpc":"2.0","method":"invoke","params":{"progid":"Fake.A","method":"Bump"}})")
          .empty());
  // The request had no id and got no answer, but the counter shows it was still carried out.
  EXPECT_EQ(resolver_.a.counter, 1);
  // Unless the notification itself is malformed.
  EXPECT_EQ(Send("{").size(), 1u);
}

TEST_F(Session, GateRefusesBeforeAnyControlIsReached) {
  // The gate sees the parsed request and sets the code and reason only when it refuses. A request
  // without an origin reads as an empty string and is turned away.
  session_.SetGate([](const json &r, int *code, std::string *why) {
    if (r.value("origin", "") == "https://ok.example") return true;
    *code = kOriginNotAllowed;
    *why = "origin not allowed";
    return false;
  });
  json r = One(R"({"jsonrpc":"2.0","id":1,"method":"methods","params":{"progid":"Fake.A"}})");
  EXPECT_EQ(r["error"], json::parse(R"({"code":-32001,"message":"origin not allowed"})"));
  // Not even the ProgID was looked up, so the gate runs ahead of the resolver.
  EXPECT_EQ(resolver_.resolves, 0);
  r = One(
      R"({"jsonrpc":"2.0","id":1,"origin":"https://ok.example","method":"methods","params":{"progid":"Fake.A"}})");
  EXPECT_TRUE(r.contains("result"));
}

}  // namespace
}  // namespace kr460::host
