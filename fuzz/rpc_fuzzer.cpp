// The script host's JSON requests: each line of the input is one request
// text for one session, over a small control with every parameter type.
// Every request with an id gets exactly one response, every output message
// is JSON-RPC 2.0 and can be written out. Then the same input goes through
// the script host's own line loop, with a line limit small enough to reach:
// every line above it is refused, and the rest are served as before.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "component/param_types.h"
#include "host/control.h"
#include "host/hosts.h"
#include "host/rpc_session.h"

namespace {

using namespace kr460::host;

class Echo : public Instance {
 public:
  explicit Echo(MessageSink *show) : show_(show) {}
  int32_t Invoke(const KRMethodInfo &method, const std::vector<Value> &args,
                 Value *retval) override {
    const int32_t dispid = method.dispid;
    if (dispid == 3 && *show_ && !args.empty()) (*show_)(args[0].text);
    if (!args.empty()) *retval = args.back();
    return dispid == 2 ? 1 : 0;
  }

 private:
  MessageSink *show_;
};

using kr460::component::In;
using kr460::component::kBstr;
using kr460::component::kLong;
using kr460::component::kUChar;
using kr460::component::kULong;
using kr460::component::kUShort;
using kr460::component::kVariant;
using kr460::component::Ret;

constexpr KRParamInfo kNumbers[] = {In(kLong, "a"), In(kULong, "b"), In(kUShort, "c"),
                                    In(kUChar, "d"), Ret(kLong, "ret")};
constexpr KRParamInfo kText[] = {In(kBstr, "s"), Ret(kBstr, "ret")};
constexpr KRParamInfo kShow[] = {In(kBstr, "s"), Ret(kVariant, "ret")};
constexpr KRParamInfo kUnsigned[] = {Ret(kULong, "ret")};
constexpr KRMethodInfo kTable[] = {
    {1, "Numbers", "", 5, kNumbers},
    {2, "Text", "", 2, kText},
    {3, "Show", "", 2, kShow},
    {4, "Unsigned", "", 1, kUnsigned},
};

class EchoClass : public ControlClass {
 public:
  const std::string &clsid() const override { return clsid_; }
  const std::string &progid() const override { return progid_; }
  std::span<const KRMethodInfo> methods() const override { return kTable; }
  std::unique_ptr<Instance> Create(std::string *) override {
    return std::make_unique<Echo>(&show_);
  }
  void SetSinks(MessageSink message, ProgressSink) override { show_ = std::move(message); }

 private:
  std::string clsid_ = "{0000000F-0000-0000-0000-000000000000}";
  std::string progid_ = "Fuzz.Echo.1";
  MessageSink show_;
};

class Resolver : public ClassResolver {
 public:
  ControlClass *Resolve(const std::string &progid, std::string *error) override {
    if (progid == "Fuzz.Echo" || progid == "Fuzz.Echo.1") return &cls_;
    *error = "no class \"" + progid + "\"";
    return nullptr;
  }

 private:
  EchoClass cls_;
};

constexpr size_t kLineLimit = 256;

// A file in memory holding `bytes`, read from its start.
int MemoryFile(const std::string &bytes) {
  int fd = memfd_create("fuzz_rpc", 0);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < bytes.size();) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) std::abort();
    done += static_cast<size_t>(w);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  return fd;
}

void RunLineLoop(const std::string &input) {
  size_t over = 0;
  for (size_t start = 0; start < input.size();) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    if (end - start > kLineLimit) ++over;
    start = end + 1;
  }
  Resolver resolver;
  const int in = MemoryFile(input), out = MemoryFile({});
  if (RunScriptHost(in, out, &resolver, kLineLimit) != 0) std::abort();
  std::string written;
  char buf[65536];
  if (lseek(out, 0, SEEK_SET) != 0) std::abort();
  for (ssize_t r; (r = read(out, buf, sizeof buf)) > 0;)
    written.append(buf, static_cast<size_t>(r));
  close(in);
  close(out);
  size_t refused = 0;
  for (size_t start = 0; start < written.size();) {
    const size_t end = written.find('\n', start);
    if (end == std::string::npos) std::abort();  // every message ends its line
    const nlohmann::json m = nlohmann::json::parse(written.substr(start, end - start));
    if (!m.is_object() || m.value("jsonrpc", "") != "2.0") std::abort();
    if (m.contains("error") && m["error"].value("message", "").rfind("request line of ", 0) == 0)
      ++refused;
    start = end + 1;
  }
  if (refused != over) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Resolver resolver;
  size_t responses = 0;
  RpcSession session(&resolver, [&](const nlohmann::json &m) {
    if (!m.is_object() || m.value("jsonrpc", "") != "2.0") std::abort();
    if (m.contains("id")) ++responses;
    // As the hosts write messages out.
    (void)m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
  const std::string input(reinterpret_cast<const char *>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    const bool wants_answer = parsed.is_object() && parsed.contains("id");
    responses = 0;
    session.HandleText(&line);
    if (!line.empty() || responses > 1 || (wants_answer && responses != 1)) std::abort();
    start = end + 1;
  }
  RunLineLoop(input);
  return 0;
}
