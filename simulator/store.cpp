#include "simulator/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "simulator/sim_crypto.h"
#include "simulator/sim_harness.h"
#include "simulator/store_lock.h"

namespace kr460sim {

namespace {

using nlohmann::json;
constexpr int kFormat = 1;
constexpr std::size_t kMaxDepth = 32;

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::runtime_error("state file: bad hex digit");
}

std::vector<std::uint8_t> Unhex(const std::string& s) {
  if (s.size() % 2) throw std::runtime_error("state file: odd hex length");
  std::vector<std::uint8_t> v(s.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<std::uint8_t>(Nibble(s[2 * i]) << 4 | Nibble(s[2 * i + 1]));
  return v;
}

template <std::size_t N>
std::array<std::uint8_t, N> UnhexFixed(const std::string& s) {
  auto v = Unhex(s);
  if (v.size() != N) throw std::runtime_error("state file: field of wrong length");
  std::array<std::uint8_t, N> a{};
  std::copy(v.begin(), v.end(), a.begin());
  return a;
}

PinRecord PinFromJson(const json& j) {
  PinRecord p;
  p.salt = UnhexFixed<16>(j.at("salt").get<std::string>());
  p.hash = UnhexFixed<32>(j.at("hash").get<std::string>());
  p.iterations = j.at("iterations").get<std::uint32_t>();
  p.try_limit = j.at("try_limit").get<std::uint8_t>();
  p.remaining = j.at("remaining").get<std::uint8_t>();
  if (p.iterations == 0 || p.iterations > kMaxPinHashRounds || p.try_limit == 0 ||
      p.try_limit > kMaxTryLimit || p.remaining > p.try_limit)
    throw std::runtime_error("state file: bad PIN record");
  return p;
}

std::unique_ptr<Node> NodeFromJson(const json& j, std::size_t depth) {
  if (depth > kMaxDepth) throw std::runtime_error("state file: directories nested too deep");
  auto n = std::make_unique<Node>();
  n->id = j.at("id").get<std::uint16_t>();
  if (j.value("dir", false)) {
    n->is_dir = true;
    n->dir_size = j.at("size").get<std::uint32_t>() & 0xFFFFFF;
    for (const auto& c : j.at("children")) n->AddChild(NodeFromJson(c, depth + 1));
  } else {
    n->kind = j.at("kind").get<std::uint8_t>();
    n->data = Unhex(j.at("data").get<std::string>());
    if (n->data.size() > 0xFFFF) throw std::runtime_error("state file: file too large");
  }
  return n;
}

// The state file's text is written directly rather than through a JSON
// document: every string in it is hex or a token name ([A-Za-z0-9._-]), so
// nothing needs escaping, and each file's bytes are hexed once, straight into
// the one buffer (reserved up front, so no partial copy of key data is left in
// freed memory).
class StateText {
 public:
  explicit StateText(std::size_t reserve) { out_.reserve(reserve); }
  std::string Take() { return std::move(out_); }

  void Open(char c) {
    Sep();
    out_ += c;
    first_ = true;
  }
  void Close(char c) {
    out_ += c;
    first_ = false;
  }
  void Key(const char* k) {
    Sep();
    out_ += '"';
    out_ += k;
    out_ += "\":";
    first_ = true;  // the value follows without a comma
  }
  void Number(std::uint64_t v) {
    Sep();
    out_ += std::to_string(v);
  }
  void Literal(const char* v) {
    Sep();
    out_ += v;
  }
  void Text(const std::string& v) {  // a token name: nothing to escape
    Sep();
    out_ += '"';
    out_ += v;
    out_ += '"';
  }
  void HexText(const std::uint8_t* p, std::size_t n) {
    static const char d[] = "0123456789abcdef";
    Sep();
    out_ += '"';
    const std::size_t at = out_.size();
    out_.resize(at + 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      out_[at + 2 * i] = d[p[i] >> 4];
      out_[at + 2 * i + 1] = d[p[i] & 15];
    }
    out_ += '"';
  }
  template <class C>
  void HexText(const C& c) {
    HexText(c.data(), c.size());
  }

 private:
  void Sep() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
};

std::size_t TextBound(const Node& n) {
  std::size_t b = 96 + 2 * n.data.size();
  for (const auto& c : n.children) b += TextBound(*c);
  return b;
}

void PutPin(StateText& t, const PinRecord& p) {
  t.Open('{');
  t.Key("salt"), t.HexText(p.salt);
  t.Key("hash"), t.HexText(p.hash);
  t.Key("iterations"), t.Number(p.iterations);
  t.Key("try_limit"), t.Number(p.try_limit);
  t.Key("remaining"), t.Number(p.remaining);
  t.Close('}');
}

void PutNode(StateText& t, const Node& n) {
  t.Open('{');
  t.Key("id"), t.Number(n.id);
  if (n.is_dir) {
    t.Key("dir"), t.Literal("true");
    t.Key("size"), t.Number(n.dir_size);
    t.Key("children"), t.Open('[');
    for (const auto& c : n.children) PutNode(t, *c);
    t.Close(']');
  } else {
    t.Key("kind"), t.Number(n.kind);
    t.Key("data"), t.HexText(n.data);
  }
  t.Close('}');
}

std::string StateToText(const TokenState& s) {
  const Settings& st = s.settings;
  StateText t(1024 + 2 * s.customer_seed.size() + s.name.size() +
              (s.root ? TextBound(*s.root) : 0));
  t.Open('{');
  t.Key("format"), t.Number(kFormat);
  t.Key("name"), t.Text(s.name);
  t.Key("serial"), t.HexText(s.serial);
  t.Key("user_pin"), PutPin(t, s.user);
  t.Key("dev_pin"), PutPin(t, s.dev);
  t.Key("customer_seed"), t.HexText(s.customer_seed);
  t.Key("pin_hash_rounds"), t.Number(s.pin_hash_rounds);
  t.Key("settings"), t.Open('{');
  t.Key("mode"), t.Number(st.mode);
  t.Key("mode_param"), t.Number(st.mode_param);
  t.Key("e7"), t.Number(st.e7);
  t.Key("label"), t.HexText(st.label);
  t.Key("block30"), t.HexText(st.block30);
  t.Close('}');
  t.Key("root");
  if (s.root)
    PutNode(t, *s.root);
  else
    t.Literal("null");
  t.Close('}');
  return t.Take();
}

TokenState StateFromJson(const json& j) {
  if (j.at("format").get<int>() != kFormat) throw std::runtime_error("state file: unknown format");
  TokenState s;
  s.name = j.at("name").get<std::string>();
  s.serial = UnhexFixed<8>(j.at("serial").get<std::string>());
  s.user = PinFromJson(j.at("user_pin"));
  s.dev = PinFromJson(j.at("dev_pin"));
  s.customer_seed = Unhex(j.at("customer_seed").get<std::string>());
  // Files written before the count was a choice of the token's hold 10000.
  s.pin_hash_rounds = j.value("pin_hash_rounds", kDefaultPinHashRounds);
  if (s.pin_hash_rounds == 0 || s.pin_hash_rounds > kMaxPinHashRounds)
    throw std::runtime_error("state file: bad PIN hash rounds");
  const json& st = j.at("settings");
  s.settings.mode = st.at("mode").get<std::uint8_t>();
  s.settings.mode_param = st.at("mode_param").get<std::uint8_t>();
  s.settings.e7 = st.at("e7").get<std::uint8_t>();
  s.settings.label = UnhexFixed<16>(st.at("label").get<std::string>());
  s.settings.block30 = UnhexFixed<8>(st.at("block30").get<std::string>());
  if (!j.at("root").is_null()) {
    s.root = NodeFromJson(j.at("root"), 0);
    if (!s.root->is_dir || s.root->id != kRootId) throw std::runtime_error("state file: bad root");
  }
  return s;
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw std::runtime_error(std::string("state file: write failed: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

void FsyncDir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("store: cannot open directory " + dir.string());
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) throw std::runtime_error("store: fsync of directory failed");
}

}  // namespace

bool ValidTokenName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::filesystem::path TokenFile(const std::filesystem::path& store, const std::string& name) {
  if (!ValidTokenName(name)) throw std::runtime_error("invalid token name '" + name + "'");
  return store / (name + ".token");
}

TokenState LoadToken(const std::filesystem::path& store, const std::string& name) {
  auto path = TokenFile(store, name);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("no token '" + name + "' in " + store.string());
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    TokenState s = StateFromJson(json::parse(ss.str()));
    if (s.name != name) throw std::runtime_error("state file: name differs from file name");
    return s;
  } catch (const json::exception& e) {
    throw std::runtime_error("state file " + path.string() + " unreadable: " + e.what());
  }
}

void SaveToken(const std::filesystem::path& store, const TokenState& state) {
  auto path = TokenFile(store, state.name);
  std::string text = StateToText(state);
  std::string tmpl = (store / ("." + state.name + ".token.XXXXXX")).string();
  std::vector<char> tmp(tmpl.begin(), tmpl.end());
  tmp.push_back('\0');
  int fd = ::mkstemp(tmp.data());  // mode 0600
  if (fd < 0) throw std::runtime_error("store: cannot create a file in " + store.string());
  try {
    WriteAll(fd, text);
    if (::fsync(fd) != 0) throw std::runtime_error("store: fsync failed");
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.data());
    Wipe(text.data(), text.size());
    throw;
  }
  ::close(fd);
  Wipe(text.data(), text.size());
  if (::rename(tmp.data(), path.c_str()) != 0) {
    ::unlink(tmp.data());
    throw std::runtime_error("store: rename failed");
  }
  FsyncDir(store);
}

void RemoveStaleTemporaries(const std::filesystem::path& store, const std::string& name) {
  const std::string prefix = "." + name + ".token.";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(store, ec)) {
    std::string f = e.path().filename().string();
    if (f.size() == prefix.size() + 6 && f.compare(0, prefix.size(), prefix) == 0)
      ::unlink(e.path().c_str());
  }
}

void CreateToken(const std::filesystem::path& store, const TokenSpec& token) {
  if (!ValidTokenName(token.name))
    throw std::runtime_error("invalid token name '" + token.name + "'");
  if (token.user_pin.size() != 8) throw std::runtime_error("the user PIN must be 8 bytes");
  if (token.dev_pin.size() != 24) throw std::runtime_error("the developer PIN must be 24 bytes");
  for (auto t : {token.user_try_limit, token.dev_try_limit})
    if (t == 0 || t > kMaxTryLimit) throw std::runtime_error("try limits must be 1 to 15");
  if (token.customer_seed.size() > 256)
    throw std::runtime_error("the customer seed holds at most 256 bytes");
  if (token.pin_hash_rounds == 0 || token.pin_hash_rounds > kMaxPinHashRounds)
    throw std::runtime_error("PIN hash rounds must be 1 to 1000000");
  std::error_code ec;
  std::filesystem::create_directories(store, ec);
  if (ec) throw std::runtime_error("cannot create store " + store.string() + ": " + ec.message());
  auto path = TokenFile(store, token.name);
  if (std::filesystem::exists(path))
    throw std::runtime_error("token '" + token.name + "' exists already");
  TokenState s;
  s.name = token.name;
  s.serial = token.serial;
  s.pin_hash_rounds = token.pin_hash_rounds;
  s.user = MakePinRecord(token.user_pin, token.user_try_limit, s.pin_hash_rounds);
  s.dev = MakePinRecord(token.dev_pin, token.dev_try_limit, s.pin_hash_rounds);
  s.customer_seed = token.customer_seed;
  s.root = MakeDir(kRootId, 0);
  SaveToken(store, s);
}

std::vector<std::string> ListTokens(const std::filesystem::path& store) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(store, ec)) {
    std::string f = e.path().filename().string();
    const std::string suffix = ".token";
    if (f.size() > suffix.size() &&
        f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0) {
      std::string name = f.substr(0, f.size() - suffix.size());
      if (ValidTokenName(name)) names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A served token lives on in its server, whose next save would bring the
// file back: a store that is being served keeps its tokens.
void RemoveToken(const std::filesystem::path& store, const std::string& name) {
  auto path = TokenFile(store, name);
  if (!std::filesystem::exists(path))
    throw std::runtime_error("no token '" + name + "' in " + store.string());
  StoreLock lock(store);
  if (::unlink(path.c_str()) != 0)
    throw std::runtime_error("no token '" + name + "' in " + store.string());
  FsyncDir(store);
}

std::array<std::uint8_t, 4> CustomerCodeForSeed(const std::vector<std::uint8_t>& seed) {
  auto h = Sha256(seed);
  return {h[0], h[1], h[2], h[3]};
}

}  // namespace kr460sim
