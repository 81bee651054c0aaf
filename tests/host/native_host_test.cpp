// Native messaging frames as exact bytes, and the native host loop over real
// pipes: the origin check, frames cut short, frames above the limits, the
// acknowledgement that a shown message waits for.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/framing.h"
#include "host/hosts.h"
#include "host/origin.h"
#include "tests/host/fake_control.h"

namespace kr460::host {
namespace {

using nlohmann::json;

std::string Frame(const std::string &body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string f(4, '\0');
  std::memcpy(f.data(), &n, 4);  // the machine's own byte order
  return f + body;
}

// Owns both ends of a pipe. An end that a test closes early is set to -1, so that the destructor
// does not close a descriptor number that may belong to something else by then.
struct Pipe {
  int fd[2];
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void CloseWrite() {
    close(fd[1]);
    fd[1] = -1;
  }
};

// Writes `input` into the host on one thread while the host runs; returns
// the host's exit status and everything it wrote.
int RunHost(const std::string &input, std::string *output, testing::FakeResolver *resolver,
            std::vector<std::string> allowed) {
  Pipe in, out;
  // A pipe holds a limited number of bytes, so feeding and draining run on threads of their own.
  // Without them a large input would block here before the host starts, and a large output would
  // block the host.
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t w = write(in.fd[1], input.data() + done, input.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    in.CloseWrite();
  });
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    ssize_t r;
    while ((r = read(out.fd[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(r));
  });
  int rc = RunNativeHost(in.fd[0], out.fd[1], resolver, allowed);
  // The reader thread runs until the last write end is closed, so this has to come before its
  // join, which would otherwise never return.
  close(out.fd[1]);
  out.fd[1] = -1;
  writer.join();
  reader.join();
  *output = got;
  return rc;
}

// Splits a byte stream into frame bodies; fails the test on a bad stream.
std::vector<json> Frames(const std::string &s) {
  std::vector<json> out;
  size_t at = 0;
  while (at < s.size()) {
    EXPECT_GE(s.size() - at, 4u);
    uint32_t n;
    std::memcpy(&n, s.data() + at, 4);
    EXPECT_LE(at + 4 + n, s.size());
    out.push_back(json::parse(s.substr(at + 4, n)));
    at += 4 + n;
  }
  return out;
}

TEST(Framing, WritesLengthThenBody) {
  Pipe p;
  ASSERT_TRUE(WriteFrame(p.fd[1], "{}"));
  char buf[16];
  ASSERT_EQ(read(p.fd[0], buf, sizeof buf), 6);
  uint32_t n = 2;
  EXPECT_EQ(std::memcmp(buf, &n, 4), 0);
  EXPECT_EQ(std::string(buf + 4, 2), "{}");
  // Above the browser's 1 MiB nothing is written.
  EXPECT_FALSE(WriteFrame(p.fd[1], std::string(kMaxFrameToBrowser + 1, 'x')));
  // With the write end closed, a read of 0 bytes proves that the refused frame left not even its
  // length behind; with it open the read would block.
  p.CloseWrite();
  EXPECT_EQ(read(p.fd[0], buf, sizeof buf), 0);
}

TEST(Framing, ReadsWholeFramesAndTellsHowAStreamEnds) {
  // Each stream is read with a limit of 8 bytes. The body {"a":1} has 7 and passes, 0123456789 has
  // 10 and does not. Cut at 7 bytes, the frame of abcdef keeps its length and 3 of 6 body bytes. A
  // frame that is both too large and incomplete counts as cut short, since its end cannot be
  // reached by skipping.
  struct Case {
    std::string bytes;
    std::vector<FrameStatus> want;
  } cases[] = {
      {"", {FrameStatus::kEnd}},
      {Frame("{\"a\":1}") + Frame(""), {FrameStatus::kOk, FrameStatus::kOk, FrameStatus::kEnd}},
      {std::string("\x02\x00", 2), {FrameStatus::kCutShort}},
      {Frame("abcdef").substr(0, 7), {FrameStatus::kCutShort}},
      // A frame over the limit is skipped whole; the next one still reads.
      {Frame("0123456789") + Frame("ok"),
       {FrameStatus::kTooLarge, FrameStatus::kOk, FrameStatus::kEnd}},
      {Frame("0123456789").substr(0, 9), {FrameStatus::kCutShort}},
  };
  for (const Case &c : cases) {
    Pipe p;
    ASSERT_EQ(write(p.fd[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    p.CloseWrite();
    for (FrameStatus want : c.want) {
      std::string body;
      uint64_t announced = 0;
      EXPECT_EQ(ReadFrame(p.fd[0], 8, &body, &announced), want) << c.bytes.size();
      if (want == FrameStatus::kTooLarge) {
        EXPECT_EQ(announced, 10u);
      }
    }
  }
}

TEST(Origin, OnlyListedOriginsPass) {
  // One entry stands without a trailing slash and one with it; the cases show that the slash does
  // not matter on either side, nor does the case of the host, while scheme, host and port have to
  // match in full.
  std::vector<std::string> allowed = {"https://example.org", "http://127.0.0.1:8080/"};
  struct Case {
    const char *origin;
    bool ok;
  } cases[] = {
      {"https://example.org", true},
      {"https://EXAMPLE.org", true},
      {"https://example.org/", true},
      {"http://127.0.0.1:8080", true},
      {"http://example.org", false},
      {"https://example.org.evil.test", false},
      {"https://evil.test", false},
      {"http://127.0.0.1:8081", false},
      {"null", false},
      {"", false},
      {"chrome-extension://aaaa/", false},
  };
  for (const Case &c : cases) EXPECT_EQ(OriginAllowed(allowed, c.origin), c.ok) << c.origin;
  EXPECT_FALSE(OriginAllowed({}, "https://example.org"));
}

class NativeHost : public ::testing::Test {
 protected:
  testing::FakeResolver resolver_;
  std::vector<std::string> allowed_ = {"http://127.0.0.1:8080"};
  std::string out_;
  int Run(const std::string &input) { return RunHost(input, &out_, &resolver_, allowed_); }
};

TEST_F(NativeHost, AllowedOriginReachesTheControlOthersNever) {
  std::string ok =
      R"({"jsonrpc":"2.0","id":1,"origin":"http://127.0.0.1:8080","method":"invoke","params":{"progid":"Fake.A","method":"Bump"}})";
  std::string other =
      R"({"jsonrpc":"2.0","id":2,"origin":"https://evil.test","method":"create","params":{"progid":"Fake.A","instance":"e"}})";
  std::string none = R"({"jsonrpc":"2.0","id":3,"method":"methods","params":{"progid":"Fake.A"}})";
  // The refused requests go first, so that the counts below would show if either had got as far as
  // the resolver.
  EXPECT_EQ(Run(Frame(other) + Frame(none) + Frame(ok)), 0);
  std::vector<json> got = Frames(out_);
  ASSERT_EQ(got.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(got[i]["error"]["message"], "origin not allowed");
    EXPECT_EQ(got[i]["error"]["code"], -32001);
  }
  EXPECT_EQ(got[2]["result"], json::parse(R"({"hr":0,"retval":1})"));
  // The refused requests created and called nothing.
  EXPECT_EQ(resolver_.resolves, 1);
  EXPECT_EQ(resolver_.a.creates, 1);
}

TEST_F(NativeHost, MessagesAreFramedAheadOfTheResponse) {
  EXPECT_EQ(
      Run(Frame(
          R"({"jsonrpc":"2.0","id":1,"origin":"http://127.0.0.1:8080","method":"invoke","params":{"progid":"Fake.A","method":"Show","args":["hello"]}})")),
      0);
  std::vector<json> got = Frames(out_);
  // No acknowledgement is sent here; the input ends after the request, and that end lets the
  // control go on.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["method"], "message");
  EXPECT_EQ(got[0]["params"]["text"], "hello");
  EXPECT_EQ(got[1]["id"], 1);
}

// A control that shows a message goes on only after the browser's
// acknowledgement. The whole input is in the pipe before the host starts,
// so the bytes still unread when the control goes on tell how far the host
// had to read: up to and including the acknowledgement.
TEST(NativeHostAck, ShownMessageWaitsForTheAcknowledgement) {
  // args is put into the text as it stands, so it has to be valid JSON, here an array.
  auto invoke = [](int id, const char *method, const char *args) {
    return Frame(
        R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
        R"(,"origin":"http://127.0.0.1:8080","method":"invoke","params":{"progid":"Fake.A","method":")" +
        method + R"(","args":)" + args + "}}");
  };
  const std::string
      s1 = invoke(1, "Show", R"(["first"])"),
      b2 = invoke(2, "Bump", "[]"), b3 = invoke(3, "Bump", "[]"),
      s4 = invoke(4, "Show", R"(["second"])"),
      ack = Frame(R"({"jsonrpc":"2.0","method":"message_ack"})"),
      ack_with_id = Frame(
          R"({"jsonrpc":"2.0","id":9,"origin":"http://127.0.0.1:8080","method":"message_ack"})");
  // The unread counts follow from the order of the frames. In the second case the host reads s4
  // while the first message waits and puts it aside; the first ack then leaves ack and b3 in the
  // pipe, and the second, which releases the message of s4, leaves b3 alone.
  struct Case {
    const char *what;
    std::string input;
    std::vector<size_t> unread;    // each time Show went on
    std::vector<std::string> out;  // "message TEXT", or the id and an error code
    int rc;
  } cases[] = {
      {"a request sent before the ack is answered after the call",
       s1 + b2 + ack + b3,
       {b3.size()},
       {"message first", "1", "2", "3"},
       0},
      {"a queued request's message waits for an ack of its own",
       s1 + s4 + ack + ack + b3,
       {ack.size() + b3.size(), b3.size()},
       {"message first", "1", "message second", "4", "3"},
       0},
      {"the end of the input counts as the ack", s1 + b2, {0}, {"message first", "1", "2"}, 0},
      {"a frame cut short counts as the ack, then ends the session",
       s1 + b2 + b3.substr(0, 10),
       {0},
       {"message first", "1", "2", "null -32700"},
       1},
      {"an ack nothing waits for is ignored, one with an id is a request",
       ack + s1 + ack_with_id + ack,
       {0},
       {"message first", "1", "9 -32601"},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeResolver resolver;
    Pipe in, out;
    // Nothing reads while the input is written, so it has to fit into the pipe, which holds 65536
    // bytes by default on Linux.
    ASSERT_LT(c.input.size(), 65536u);
    ASSERT_EQ(write(in.fd[1], c.input.data(), c.input.size()),
              static_cast<ssize_t>(c.input.size()));
    in.CloseWrite();
    std::vector<size_t> unread;
    // Called when the control goes on after its message. FIONREAD counts the bytes still in the
    // pipe without taking them, so the figures hold only as long as the host reads no further than
    // the frame it needs.
    resolver.a.after_message = [&] {
      int n = -1;
      EXPECT_EQ(ioctl(in.fd[0], FIONREAD, &n), 0);
      unread.push_back(static_cast<size_t>(n));
    };
    EXPECT_EQ(RunNativeHost(in.fd[0], out.fd[1], &resolver, {"http://127.0.0.1:8080"}), c.rc);
    // The host has written all its output into the pipe by now; closing the write end lets the
    // loop below finish.
    close(out.fd[1]);
    out.fd[1] = -1;
    std::string bytes;
    char buf[65536];
    for (ssize_t r; (r = read(out.fd[0], buf, sizeof buf)) > 0;)
      bytes.append(buf, static_cast<size_t>(r));
    std::vector<std::string> got;
    // Boils each frame down to a short text in the order of arrival; an error without a usable id
    // gives "null -32700".
    for (const json &m : Frames(bytes)) {
      if (m.value("method", "") == "message")
        got.push_back("message " + m["params"]["text"].get<std::string>());
      else if (m.contains("error"))
        got.push_back(m["id"].dump() + " " + m["error"]["code"].dump());
      else
        got.push_back(m["id"].dump());
    }
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(unread, c.unread);
  }
}

TEST_F(NativeHost, CutShortFrameEndsTheHostWithAnErrorFrame) {
  std::string ok =
      R"({"jsonrpc":"2.0","id":1,"origin":"http://127.0.0.1:8080","method":"methods","params":{"progid":"Fake.A"}})";
  // Twenty bytes are the length and the first 16 of the body. The whole request before them is
  // still answered, and only then does the host end with status 1.
  EXPECT_EQ(Run(Frame(ok) + Frame(ok).substr(0, 20)), 1);
  std::vector<json> got = Frames(out_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].contains("result"));
  EXPECT_EQ(got[1]["error"]["code"], -32700);
}

TEST_F(NativeHost, FramesAboveTheLimitsAreRefusedInWords) {
  // A request above 64 MiB is skipped and answered; the next one is served.
  std::string big(4, '\0');
  // One byte above the limit. The body is sent in full, since the host has to skip all of it to
  // find the next frame.
  uint32_t n = kMaxFrameFromBrowser + 1;
  std::memcpy(big.data(), &n, 4);
  big.append(n, ' ');
  std::string ok =
      R"({"jsonrpc":"2.0","id":2,"origin":"http://127.0.0.1:8080","method":"invoke","params":{"progid":"Fake.A","method":"Echo","args":[")" +
      std::string(kMaxFrameToBrowser, 'x') + R"("]}})";
  // The text to echo is as long as the largest frame to the browser, so with the JSON around it
  // the answer is too long, while the request is far below its own limit.
  EXPECT_EQ(Run(big + Frame(ok)), 0);
  std::vector<json> got = Frames(out_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["error"]["code"], -32600);
  EXPECT_NE(got[0]["error"]["message"].get<std::string>().find("64 MiB"), std::string::npos);
  // An answer above the browser's 1 MiB becomes an error of its own.
  EXPECT_EQ(got[1]["id"], 2);
  EXPECT_NE(got[1]["error"]["message"].get<std::string>().find("1 MiB"), std::string::npos);
}

// Nesting beyond the limit is refused in the parser, whatever the origin,
// and the host goes on; so does an acknowledgement nested that deep.
TEST_F(NativeHost, DeepNestingIsRefusedAndTheHostGoesOn) {
  const std::string deep = std::string(110000, '[') + std::string(110000, ']');
  auto request = [&](int id, const char *origin) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"origin":")" + origin +
           R"(","method":"invoke","params":{"progid":"Fake.A","method":"Bump","args":)" + deep +
           "}}";
  };
  std::string ok =
      R"({"jsonrpc":"2.0","id":5,"origin":"http://127.0.0.1:8080","method":"invoke","params":{"progid":"Fake.A","method":"Bump"}})";
  EXPECT_EQ(
      Run(Frame(request(1, "https://evil.test")) + Frame(request(2, "http://127.0.0.1:8080")) +
          Frame(R"({"jsonrpc":"2.0","method":"message_ack","x":)" + deep + "}") + Frame(ok)),
      0);
  std::vector<json> got = Frames(out_);
  // Four frames, since the acknowledgement that is nested too deep gets an error answer, unlike a
  // plain one.
  ASSERT_EQ(got.size(), 4u);
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(got[i]["error"]["code"], -32600);
    EXPECT_NE(got[i]["error"]["message"].get<std::string>().find("64 levels"), std::string::npos);
  }
  // A count of 1 shows that request 2, which has an allowed origin and the same method, did not
  // run.
  EXPECT_EQ(got[3]["result"]["retval"], 1);
  EXPECT_EQ(resolver_.resolves, 1);
}

TEST_F(NativeHost, MalformedJsonIsAnsweredAndTheHostGoesOn) {
  std::string ok =
      R"({"jsonrpc":"2.0","id":5,"origin":"http://127.0.0.1:8080","method":"methods","params":{"progid":"Fake.A"}})";
  // The frame is whole and only its text is broken, so the next frame can still be found; a frame
  // cut short ends the host instead.
  EXPECT_EQ(Run(Frame("{\"jsonrpc\":") + Frame(ok)), 0);
  std::vector<json> got = Frames(out_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["error"]["code"], -32700);
  EXPECT_EQ(got[1]["id"], 5);
}

}  // namespace
}  // namespace kr460::host
