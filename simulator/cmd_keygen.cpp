// RSA key-pair generation (0x46) into two files of the current directory.
//
// Public blob: 01, size code, modulus bits (BE16), the modulus (BE), the
// exponent (BE, 8 bytes). Private blob: 02, size code, modulus bits (BE16),
// a 16-byte description (public and private file identifiers LE16 each,
// exponent BE32, 8 reserved zero bytes), then five fields of half the modulus
// length (p, q, dp, dq, qinv) that are always zero: key material never leaves
// the token.
#include "simulator/commands.h"

namespace kr460sim {

namespace {

// Stores data as a key file of kind, replacing a file of that identifier.
bool PutKeyFile(Ctx& c, std::uint16_t id, std::uint8_t kind, std::vector<std::uint8_t> data) {
  Node* f = FindInCwd(c, id);
  if (!f) f = c.session.cwd->AddChild(MakeFile(id, 0, kind));
  Wipe(f->data.data(), f->data.size());
  f->kind = kind;
  f->data = std::move(data);
  return true;
}

}  // namespace

// Data: pub id LE, priv id LE, size code (1, 2, 4), 04, exponent BE32.
Reply CmdGenerateKeys(Ctx& c, const Request& r) {
  if (r.p1 != 0 || r.p2 != 0) return Status(sw::kBadP1P2);
  if (r.data.size() != 10 || r.length_field != 10) return Status(sw::kBadLength);
  if (!HasFileSystem(c)) return Status(sw::kNoFileSystem);
  if (!c.session.dev_verified) return Status(sw::kDevPinNotVerified);
  const std::uint8_t* d = r.data.data();
  const std::uint16_t pub = static_cast<std::uint16_t>(d[0] | d[1] << 8);
  const std::uint16_t priv = static_cast<std::uint16_t>(d[2] | d[3] << 8);
  const std::uint8_t code = d[4];
  const std::uint32_t e = static_cast<std::uint32_t>(d[6]) << 24 |
                          static_cast<std::uint32_t>(d[7]) << 16 |
                          static_cast<std::uint32_t>(d[8]) << 8 | d[9];
  unsigned bits = code == 1 ? 512 : code == 2 ? 1024 : code == 4 ? 2048 : 0;
  if (bits == 0 || d[5] != 4 || e < 3 || e % 2 == 0) return Status(sw::kBadData);
  if (pub == priv || pub == 0 || priv == 0 || pub == kRootId || priv == kRootId)
    return Status(sw::kBadData);
  for (auto id : {pub, priv})
    if (Node* n = FindInCwd(c, id); n && n->is_dir) return Status(sw::kFileType);

  Pkey key = GenerateRsa(bits, e);
  if (!key) return Status(sw::kFileSystem);
  auto priv_der = PrivateKeyDer(key);
  auto pub_der = PublicKeyDer(key);
  std::size_t old = 0;
  for (auto id : {pub, priv})
    if (Node* n = FindInCwd(c, id)) old += n->data.size();
  if (c.state.UsedBytes() - old + priv_der.size() + pub_der.size() > kCapacity) {
    Wipe(priv_der.data(), priv_der.size());
    return Status(sw::kNoSpace);
  }
  PutKeyFile(c, pub, kKindPublicKey, std::move(pub_der));
  PutKeyFile(c, priv, kKindPrivateKey, std::move(priv_der));

  const std::size_t n = bits / 8;
  const std::uint8_t hdr[2] = {static_cast<std::uint8_t>(bits >> 8),
                               static_cast<std::uint8_t>(bits)};
  Reply rep;
  rep.changed = true;
  auto& out = rep.data;
  out = {0x01, code, hdr[0], hdr[1]};
  auto mod = Modulus(key);
  out.insert(out.end(), mod.begin(), mod.end());
  out.insert(out.end(),
             {0, 0, 0, 0, static_cast<std::uint8_t>(e >> 24), static_cast<std::uint8_t>(e >> 16),
              static_cast<std::uint8_t>(e >> 8), static_cast<std::uint8_t>(e)});
  out.insert(out.end(),
             {0x02, code, hdr[0], hdr[1], d[0], d[1], d[2], d[3], d[6], d[7], d[8], d[9]});
  out.insert(out.end(), 8 + 5 * (n / 2), 0);
  return rep;
}

}  // namespace kr460sim
