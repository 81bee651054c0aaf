#include "simulator/programs.h"

#include <algorithm>
#include <cstring>

namespace kr460sim {

namespace {

constexpr char kMagic[8] = {'K', 'R', 'S', 'I', 'M', 'P', 'R', 'G'};
constexpr std::size_t kImageSize = 256;
constexpr std::uint16_t kDataFile = 0x20AA;
constexpr std::uint16_t kTdesKeyFile = 0x1006;
constexpr std::uint16_t kPublicKeyFile = 0x1003;
constexpr std::uint16_t kPrivateKeyFile = 0x1004;

// Input: offset (big-endian 16 bits), count. Reply: up to count bytes of 20AA.
Reply ReadData(Ctx& c, std::span<const std::uint8_t> in) {
  if (in.size() != 3) return Status(sw::kBadLength);
  Node* f = FindInCwd(c, kDataFile);
  if (!f || f->is_dir) return Status(sw::kFileNotFound);
  const std::size_t off = static_cast<std::size_t>(in[0] << 8 | in[1]);
  if (off > f->data.size()) return Status(sw::kOffsetBeyondSize);
  const std::size_t n = std::min<std::size_t>(in[2], f->data.size() - off);
  auto first = f->data.begin() + static_cast<std::ptrdiff_t>(off);
  return Reply{{first, first + static_cast<std::ptrdiff_t>(n)}, sw::kOk, false};
}

// The key pair the key generation left in 1003/1004.
Reply LoadKey(Ctx& c, bool priv, Pkey& key) {
  Node* f = FindInCwd(c, priv ? kPrivateKeyFile : kPublicKeyFile);
  if (!f || f->is_dir) return Status(sw::kFileNotFound);
  if (f->kind != (priv ? kKindPrivateKey : kKindPublicKey)) return Status(sw::kRsaFileFormat);
  key = priv ? PrivateKeyFromDer(f->data) : PublicKeyFromDer(f->data);
  if (!key) return Status(sw::kRsaFileFormat);
  return {};
}

// Raw RSA on one modulus-sized block: 0003 encrypts with the public key,
// 0004 decrypts with the private key.
Reply RawRsa(Ctx& c, std::span<const std::uint8_t> in, bool priv) {
  Pkey key;
  Reply r = LoadKey(c, priv, key);
  if (r.sw != sw::kOk) return r;
  if (in.size() != ModulusBytes(key)) return Status(sw::kBadLength);
  bool ok = priv ? RsaRawPrivate(key, in, r.data) : RsaRawPublic(key, in, r.data);
  return ok ? r : Status(sw::kBadData);  // a block not below the modulus
}

// 0005/0006: two-key triple-DES, ECB, under bytes 0..15 of 1006.
Reply Tdes(Ctx& c, std::span<const std::uint8_t> in, bool encrypt) {
  Node* f = FindInCwd(c, kTdesKeyFile);
  if (!f || f->is_dir) return Status(sw::kFileNotFound);
  if (f->data.size() < 16) return Status(sw::kFileType);
  if (in.size() % 8 != 0) return Status(sw::kBadLength);
  Reply r;
  r.data.resize(in.size());
  Tdes2Ecb(std::span<const std::uint8_t, 16>(f->data.data(), 16), in, r.data, encrypt);
  return r;
}

// A082: PKCS #1 v1.5 signature with SHA-256 under the private key.
Reply Sign(Ctx& c, std::span<const std::uint8_t> in) {
  Pkey key;
  Reply r = LoadKey(c, true, key);
  if (r.sw != sw::kOk) return r;
  if (in.size() > 255) return Status(sw::kBadLength);
  if (!SignSha256(key, in, r.data)) return Status(sw::kRsaFileFormat);
  return r;
}

}  // namespace

std::vector<std::uint8_t> ProgramImage(std::string_view name) {
  std::vector<std::uint8_t> img(kImageSize, 0);
  std::memcpy(img.data(), kMagic, sizeof kMagic);
  img[8] = 1;
  std::memcpy(img.data() + 9, name.data(), std::min<std::size_t>(name.size(), 4));
  auto seed = Sha256({img.data(), 13});
  for (std::size_t i = 16; i < kImageSize; ++i)
    img[i] = seed[i % seed.size()] ^ static_cast<std::uint8_t>(i);
  return img;
}

std::optional<std::string> ImageProgram(const std::vector<std::uint8_t>& image) {
  if (image.size() < 16 || std::memcmp(image.data(), kMagic, sizeof kMagic) != 0 || image[8] != 1)
    return std::nullopt;
  std::string name(reinterpret_cast<const char*>(image.data() + 9), 4);
  if (std::find(std::begin(kProgramNames), std::end(kProgramNames), name) ==
      std::end(kProgramNames))
    return std::nullopt;
  return name;
}

Reply RunProgram(Ctx& c, const std::string& name, std::span<const std::uint8_t> in) {
  if (name == "0001") return ReadData(c, in);
  if (name == "0003") return RawRsa(c, in, false);
  if (name == "0004") return RawRsa(c, in, true);
  if (name == "0005") return Tdes(c, in, true);
  if (name == "0006") return Tdes(c, in, false);
  if (name == "A082") return Sign(c, in);
  return Status(sw::kVmAddress);
}

Reply CmdRunProgram(Ctx& c, const Request& r) {
  if (r.length_field != r.data.size()) return Status(sw::kBadLength);
  if (!HasFileSystem(c)) return Status(sw::kNoFileSystem);
  if (!c.session.user_verified) return Status(sw::kUserPinNotVerified);
  Node* f = FindInCwd(c, r.Id());
  if (!f) return Status(sw::kFileNotFound);
  if (f->is_dir || f->kind != kKindProgram) return Status(sw::kFileType);
  auto name = ImageProgram(f->data);
  if (!name) return Status(sw::kVmAddress);
  return RunProgram(c, *name, r.data);
}

}  // namespace kr460sim
