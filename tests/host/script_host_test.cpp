// The script host's line loop over real pipes: lines up to the limit are
// served, longer ones are read to their newline and refused, and the lines
// after them are served as if nothing had happened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/hosts.h"
#include "tests/host/fake_control.h"

namespace kr460::host {
namespace {

using nlohmann::json;

constexpr size_t kLimit = 100;

// A request with this id, padded with blanks to `size` bytes.
std::string Line(int id, size_t size) {
  std::string s = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                  R"(,"method":"methods","params":{"progid":"Fake.A"}})";
  EXPECT_LE(s.size(), size);
  s.resize(size, ' ');
  return s;
}

// Runs the host with `input` on a pipe; returns each output line as
// "ID" for a result or "ID CODE MESSAGE" for an error.
std::vector<std::string> RunLines(const std::string &input, int *rc) {
  testing::FakeResolver resolver;
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  std::thread writer([&] {
    for (size_t done = 0; done < input.size();) {
      ssize_t w = write(in[1], input.data() + done, input.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    close(in[1]);
  });
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t r; (r = read(out[0], buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<size_t>(r));
  });
  *rc = RunScriptHost(in[0], out[1], &resolver, kLimit);
  close(out[1]);
  writer.join();
  reader.join();
  close(in[0]);
  close(out[0]);
  std::vector<std::string> lines;
  std::istringstream s(got);
  for (std::string l; std::getline(s, l);) {
    json m = json::parse(l);
    std::string row = m["id"].dump();
    if (m.contains("error")) {
      row += ' ';
      row += m["error"]["code"].dump();
      row += ' ';
      row += m["error"]["message"].get<std::string>();
    }
    lines.push_back(row);
  }
  return lines;
}

TEST(ScriptHostLines, LinesAboveTheLimitAreRefusedAndTheHostGoesOn) {
  const std::string refused = " -32600 request line of ";
  struct Case {
    const char *what;
    std::string input;
    std::vector<std::string> want;
  } cases[] = {
      {"a line of the limit is served, one byte more is refused",
       Line(1, kLimit) + "\n" + Line(2, kLimit + 1) + "\n" + Line(3, 90) + "\n",
       {"1", "null" + refused + "101 bytes refused: the host takes at most 100 bytes", "3"}},
      {"a line across many reads is counted, not kept",
       Line(1, 3 * 65536 + 7) + "\r\n\n" + Line(2, 90) + "\r\n",
       {"null" + refused + "196616 bytes refused: the host takes at most 100 bytes", "2"}},
      {"a last line without its newline",
       Line(1, 90) + "\n \t\n" + Line(2, 5000),
       {"1", "null" + refused + "5000 bytes refused: the host takes at most 100 bytes"}},
      {"a last line within the limit", Line(1, 90) + "\n" + Line(2, 90), {"1", "2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int rc = -1;
    EXPECT_EQ(RunLines(c.input, &rc), c.want);
    EXPECT_EQ(rc, 0);
  }
}

}  // namespace
}  // namespace kr460::host
