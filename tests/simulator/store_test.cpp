// The state file: the PIN hash rounds a token is made with, files from
// before the count was stored, and a full state through save and load.
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "simulator/store.h"
#include "tests/simulator/sim_fixture.h"

namespace simtest {
namespace {

using nlohmann::json;

// The verifier as OpenSSL computes it on its own.
std::array<std::uint8_t, 32> Verifier(const Bytes& pin, const kr460sim::PinRecord& rec) {
  std::array<std::uint8_t, 32> out{};
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin.data()),
                              static_cast<int>(pin.size()), rec.salt.data(),
                              static_cast<int>(rec.salt.size()), static_cast<int>(rec.iterations),
                              EVP_sha256(), static_cast<int>(out.size()), out.data()),
            1);
  return out;
}

json ReadJson(const std::filesystem::path& p) {
  std::ifstream in(p);
  return json::parse(in);
}

void WriteJson(const std::filesystem::path& p, const json& j) { std::ofstream(p) << j.dump(); }

TEST(SimPinHashRounds, TheTokensCountMakesEveryVerifierIncludingAChangedPin) {
  for (std::uint32_t rounds : {1u, 100u, 10000u}) {
    SCOPED_TRACE(rounds);
    TempDir d;
    const auto store = d.path() / "store", sim = d.path() / "sim";
    auto token = MakeToken("tok");
    token.pin_hash_rounds = rounds;
    kr460sim::CreateToken(store, token);
    EXPECT_EQ(ReadJson(store / "tok.token").at("pin_hash_rounds"), rounds);
    auto s = kr460sim::LoadToken(store, "tok");
    EXPECT_EQ(s.pin_hash_rounds, rounds);
    EXPECT_EQ(s.user.iterations, rounds);
    EXPECT_EQ(s.dev.iterations, rounds);
    EXPECT_EQ(Verifier(kUserPin, s.user), s.user.hash);
    EXPECT_EQ(Verifier(kDevPin, s.dev), s.dev.hash);

    const Bytes new_pin = FromText("87654321");
    {
      kr460sim::Server server(store, sim);
      Client c(sim / "tok.sock");
      ASSERT_TRUE(c.OpenSession().has_value());
      Bytes change(19, 8);  // 8, old PIN, 8, new PIN, 0xFF: the default try limit
      std::copy(kUserPin.begin(), kUserPin.end(), change.begin() + 1);
      std::copy(new_pin.begin(), new_pin.end(), change.begin() + 10);
      change[18] = 0xFF;
      ASSERT_EQ(c.Cmd(0x24, 3, 0, change).sw, 0x9000);
      EXPECT_EQ(c.Cmd(0x20, 0, 0, new_pin).sw, 0x9000);
      EXPECT_EQ(c.Cmd(0x20, 1, 0, kDevPin).sw, 0x9000);
    }
    s = kr460sim::LoadToken(store, "tok");
    EXPECT_EQ(s.user.iterations, rounds);
    EXPECT_EQ(Verifier(new_pin, s.user), s.user.hash);
  }
}

TEST(SimPinHashRounds, OutOfRangeCountsAreRefused) {
  TempDir d;
  for (std::uint32_t rounds : {0u, 1000001u}) {
    auto token = MakeToken("tok");
    token.pin_hash_rounds = rounds;
    EXPECT_THROW(kr460sim::CreateToken(d.path(), token), std::runtime_error) << rounds;
  }
  EXPECT_TRUE(kr460sim::ListTokens(d.path()).empty());
}

TEST(SimPinHashRounds, StateFilesWithoutTheCountReadAsTenThousand) {
  TempDir d;
  const auto file = d.path() / "tok.token";
  auto token = MakeToken("tok");
  token.pin_hash_rounds = 10000;
  kr460sim::CreateToken(d.path(), token);
  json j = ReadJson(file);
  j.erase("pin_hash_rounds");
  WriteJson(file, j);
  auto s = kr460sim::LoadToken(d.path(), "tok");
  EXPECT_EQ(s.pin_hash_rounds, 10000u);
  EXPECT_TRUE(kr460sim::PinMatches(s.user, kUserPin.data(), kUserPin.size()));

  // Counts no token could have been made with make the file unreadable.
  const std::pair<const char*, std::uint64_t> bad[] = {{"pin_hash_rounds", 0},
                                                       {"pin_hash_rounds", 1000001},
                                                       {"iterations", 0},
                                                       {"iterations", 1000001}};
  for (const auto& [key, value] : bad) {
    json b = j;
    if (std::string(key) == "iterations")
      b["dev_pin"]["iterations"] = value;
    else
      b[key] = value;
    WriteJson(file, b);
    EXPECT_THROW(kr460sim::LoadToken(d.path(), "tok"), std::runtime_error) << key << " " << value;
  }
}

void ExpectSameTree(const kr460sim::Node& a, const kr460sim::Node& b) {
  SCOPED_TRACE(a.id);
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.is_dir, b.is_dir);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.dir_size, b.dir_size);
  EXPECT_EQ(a.data, b.data);
  ASSERT_EQ(a.children.size(), b.children.size());
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    EXPECT_EQ(b.children[i]->parent, &b);
    ExpectSameTree(*a.children[i], *b.children[i]);
  }
}

TEST(SimStateFile, EveryPartOfAStateComesBackFromTheFile) {
  TempDir d;
  kr460sim::TokenState s;
  s.name = "A.b_c-9";
  s.serial = {1, 2, 3, 4, 5, 6, 7, 0xFF};
  s.pin_hash_rounds = 7;
  s.user = kr460sim::MakePinRecord(kUserPin, 5, 7);
  s.user.remaining = 2;
  s.dev = kr460sim::MakePinRecord(kDevPin, 15, 3);
  s.customer_seed = {0x00, 0x22, 0x5C, 0xFF};  // bytes that would need escaping as text
  s.settings.mode = 3;
  s.settings.mode_param = 0x80;
  s.settings.e7 = 0xFE;
  s.settings.label = {'"', '\\', 0, 0x7F};
  s.settings.block30 = {9, 8, 7, 6, 5, 4, 3, 2};
  s.root = kr460sim::MakeDir(kr460sim::kRootId, 0);
  auto* sub = s.root->AddChild(kr460sim::MakeDir(0x1000, 0xFFFFFF));
  sub->AddChild(kr460sim::MakeDir(0x1100, 0));  // an empty directory
  auto* big = sub->AddChild(kr460sim::MakeFile(0x2000, 0xFFFF, kr460sim::kKindData));
  for (std::size_t i = 0; i < big->data.size(); ++i)
    big->data[i] = static_cast<std::uint8_t>(i * 31);
  s.root->AddChild(kr460sim::MakeFile(0x0001, 0, kr460sim::kKindProgram));
  const Bytes public_blob = {1, 2, 3}, private_blob = {0x80, 0x00};
  s.root->AddChild(kr460sim::MakeFile(0x1003, 0, kr460sim::kKindPublicKey))->data = public_blob;
  s.root->AddChild(kr460sim::MakeFile(0x1004, 0, kr460sim::kKindPrivateKey))->data = private_blob;

  kr460sim::SaveToken(d.path(), s);
  auto back = kr460sim::LoadToken(d.path(), s.name);
  EXPECT_EQ(back.serial, s.serial);
  EXPECT_EQ(back.pin_hash_rounds, 7u);
  for (auto [a, b] : {std::pair{&s.user, &back.user}, std::pair{&s.dev, &back.dev}}) {
    EXPECT_EQ(a->salt, b->salt);
    EXPECT_EQ(a->hash, b->hash);
    EXPECT_EQ(a->iterations, b->iterations);
    EXPECT_EQ(a->try_limit, b->try_limit);
    EXPECT_EQ(a->remaining, b->remaining);
  }
  EXPECT_TRUE(kr460sim::PinMatches(back.dev, kDevPin.data(), kDevPin.size()));
  EXPECT_EQ(back.customer_seed, s.customer_seed);
  EXPECT_TRUE(back.settings == s.settings);
  ASSERT_TRUE(back.root);
  ExpectSameTree(*s.root, *back.root);

  // An erased token (no root) stays erased.
  s.root.reset();
  kr460sim::SaveToken(d.path(), s);
  EXPECT_FALSE(kr460sim::LoadToken(d.path(), s.name).root);
}

}  // namespace
}  // namespace simtest
