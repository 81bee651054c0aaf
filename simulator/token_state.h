// A token's state: what persists (identity, PINs, settings, file system) and
// what lasts for one plug-in only (session key, verified PINs, current
// directory).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kr460sim {

inline constexpr std::uint16_t kRootId = 0x3F00;
inline constexpr std::uint8_t kKindProgram = 0;
inline constexpr std::uint8_t kKindData = 1;
inline constexpr std::uint8_t kKindPublicKey = 2;   // written by key generation only
inline constexpr std::uint8_t kKindPrivateKey = 3;  // written by key generation only
inline constexpr std::uint8_t kDefaultTryLimit = 10;
inline constexpr std::uint8_t kMaxTryLimit = 15;      // the count travels in one nibble
inline constexpr std::size_t kCapacity = 512 * 1024;  // bytes of file data a token holds
inline constexpr std::uint32_t kDefaultPinHashRounds = 10000;
inline constexpr std::uint32_t kMaxPinHashRounds = 1000000;

// A PIN as the token keeps it: never the PIN itself, only a salted
// PBKDF2-HMAC-SHA256 verifier. A record is checked with the rounds it was made
// with; the token's pin_hash_rounds apply to the records it makes next.
struct PinRecord {
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 32> hash{};
  std::uint32_t iterations = 0;
  std::uint8_t try_limit = kDefaultTryLimit;
  std::uint8_t remaining = kDefaultTryLimit;
};

PinRecord MakePinRecord(const std::vector<std::uint8_t>& pin, std::uint8_t try_limit,
                        std::uint32_t rounds);
bool PinMatches(const PinRecord& rec, const std::uint8_t* pin, std::size_t len);

struct Node {
  std::uint16_t id = 0;
  bool is_dir = false;
  std::uint8_t kind = 0;           // files only
  std::uint32_t dir_size = 0;      // directories: 0 = no limit of its own
  std::vector<std::uint8_t> data;  // files: exactly the file's size
  std::vector<std::unique_ptr<Node>> children;
  Node* parent = nullptr;

  Node* Child(std::uint16_t cid) const;
  Node* AddChild(std::unique_ptr<Node> n);
  std::size_t FileBytes() const;  // file data in this subtree
};

// Settings the setting commands change; defaults are a fresh token's.
struct Settings {
  std::uint8_t mode = 1;                  // 0x50 P1
  std::uint8_t mode_param = 0;            // 0x50 variant 3's P2
  std::uint8_t e7 = 0;                    // 0xE7 P1
  std::array<std::uint8_t, 16> label{};   // 0x25 data, zero-padded
  std::array<std::uint8_t, 8> block30{};  // 0x30 data
  bool operator==(const Settings&) const = default;
};

struct TokenState {
  std::string name;
  std::array<std::uint8_t, 8> serial{};
  PinRecord user;
  PinRecord dev;
  std::vector<std::uint8_t> customer_seed;
  std::uint32_t pin_hash_rounds = kDefaultPinHashRounds;  // for PIN records made by a change
  Settings settings;
  std::unique_ptr<Node> root;  // null after an erase until the root is created

  std::size_t UsedBytes() const { return root ? root->FileBytes() : 0; }
};

std::unique_ptr<Node> MakeDir(std::uint16_t id, std::uint32_t size);
std::unique_ptr<Node> MakeFile(std::uint16_t id, std::uint16_t size, std::uint8_t kind);
std::unique_ptr<Node> CloneTree(const Node& n, Node* parent);

}  // namespace kr460sim
