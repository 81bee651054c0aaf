#define OPENSSL_SUPPRESS_DEPRECATED
#include "tests/simulator/sim_client.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace simtest {

namespace {

void DesEncrypt(const std::uint8_t in[8], std::uint8_t out[8], const std::uint8_t key[8]) {
  DES_cblock k, i, o;
  std::memcpy(k, key, 8);
  std::memcpy(i, in, 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  DES_ecb_encrypt(&i, &o, &ks, DES_ENCRYPT);
  std::memcpy(out, o, 8);
}

Bytes BnBytes(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(k, name, &bn);
  Bytes v(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, v.data());
  BN_free(bn);
  return v;
}

}  // namespace

const FamilyPublic& Family() {
  static const FamilyPublic fp = [] {
    std::string path = std::string(KR460_SOURCE_DIR) + "/simulator/family_key.pem";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) throw std::runtime_error("no " + path);
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    FamilyPublic r{BnBytes(k, OSSL_PKEY_PARAM_RSA_N), BnBytes(k, OSSL_PKEY_PARAM_RSA_E)};
    EVP_PKEY_free(k);
    return r;
  }();
  return fp;
}

void HostEncipher(const std::uint8_t plain[64], std::uint8_t wire[64], const std::uint8_t key[8]) {
  std::uint8_t k[8];
  std::memcpy(k, key, 8);
  for (int i = 0; i < 8; ++i) {
    DesEncrypt(plain + 8 * i, wire + 8 * i, k);
    for (int j = 0; j < 8; ++j) k[j] = static_cast<std::uint8_t>(wire[8 * i + j] ^ key[j]);
  }
}

void HostDecipher(const std::uint8_t wire[64], std::uint8_t plain[64], const std::uint8_t key[8]) {
  std::uint8_t k[8];
  std::memcpy(k, key, 8);
  for (int i = 0; i < 8; ++i) {
    DesEncrypt(wire + 8 * i, plain + 8 * i, k);
    for (int j = 0; j < 8; ++j) k[j] = static_cast<std::uint8_t>(wire[8 * i + j] ^ key[j]);
  }
}

Client::Client(const std::filesystem::path& socket) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
  fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 5000) == 1) (void)!::recv(fd_, hello_.data(), hello_.size(), 0);
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Report> Client::Receive(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
  Report r{};
  ssize_t n = ::recv(fd_, r.data(), r.size(), 0);
  if (n != 65) return std::nullopt;
  return r;
}

bool Client::PeerClosed(int timeout_ms) {
  for (;;) {  // reports still queued come first
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    std::uint8_t b[65];
    ssize_t n = ::recv(fd_, b, sizeof b, MSG_DONTWAIT);
    if (n <= 0) return n == 0;
  }
}

void Client::Flush() {
  std::uint8_t b[65];
  while (::recv(fd_, b, sizeof b, MSG_DONTWAIT) > 0) {
  }
}

void Client::SendRaw(const Report& r) { ASSERT_EQ(::send(fd_, r.data(), r.size(), MSG_NOSIGNAL), 65); }

void Client::SendPlain(Report r, bool encipher) {
  if (encipher) {
    Report w{};
    HostEncipher(r.data() + 1, w.data() + 1, key.data());
    r = w;
  }
  SendRaw(r);
}

bool Client::SendBytes(const Bytes& b) {
  return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

Report Client::DecipherReport(const Report& wire) const {
  Report p{};
  HostDecipher(wire.data() + 1, p.data() + 1, key.data());
  return p;
}

Answer Client::Exchange(const Bytes& message) {
  const bool clear = message.size() > 1 && message[1] == 0x47;
  const std::size_t total = message.size();
  Flush();  // answers to other handles' exchanges
  for (std::size_t off = 0; off < total; off += 58) {
    Report r{};
    std::size_t len = std::min<std::size_t>(58, total - off);
    r[1] = static_cast<std::uint8_t>(total >> 8);
    r[2] = static_cast<std::uint8_t>(total);
    r[3] = static_cast<std::uint8_t>(off >> 8);
    r[4] = static_cast<std::uint8_t>(off);
    r[6] = static_cast<std::uint8_t>(len);
    std::memcpy(r.data() + 7, message.data() + off, len);
    SendPlain(r, !clear);
  }
  Bytes resp(1030, 0);
  std::size_t received = 0, want = 1;
  while (received < want) {
    auto w = Receive(10000);
    if (!w) {
      ADD_FAILURE() << "no answer";
      return {{}, 0};
    }
    Report p = clear ? *w : DecipherReport(*w);
    want = static_cast<std::size_t>(p[1] << 8 | p[2]);
    std::size_t off = static_cast<std::size_t>(p[3] << 8 | p[4]), len = p[6];
    if (len > 58 || off + len > resp.size()) {
      ADD_FAILURE() << "malformed answer";
      return {{}, 0};
    }
    std::memcpy(resp.data() + off, p.data() + 7, len);
    received += len;
  }
  if (received < 2) return {{}, 0};
  Answer a;
  a.sw = static_cast<std::uint16_t>(resp[received - 2] << 8 | resp[received - 1]);
  a.data.assign(resp.begin(), resp.begin() + static_cast<std::ptrdiff_t>(received - 2));
  return a;
}

Answer Client::Cmd(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data) {
  return Exchange(Msg(ins, p1, p2, data));
}

std::optional<std::array<std::uint8_t, 8>> Client::OpenSession() {
  Answer a = Exchange({0x00, 0x47, 0x47, 0x4B, 0x00, 0x00});
  if (a.sw != 0x9000 || a.data.size() != 64) return std::nullopt;
  const FamilyPublic& fp = Family();
  BIGNUM* c = BN_bin2bn(a.data.data(), 64, nullptr);
  BIGNUM* n = BN_bin2bn(fp.modulus.data(), static_cast<int>(fp.modulus.size()), nullptr);
  BIGNUM* e = BN_bin2bn(fp.exponent.data(), static_cast<int>(fp.exponent.size()), nullptr);
  BIGNUM* m = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  std::optional<std::array<std::uint8_t, 8>> out;
  if (BN_cmp(c, n) < 0 && BN_mod_exp(m, c, e, n, ctx) == 1) {
    std::uint8_t block[64];
    BN_bn2binpad(m, block, 64);
    std::array<std::uint8_t, 8> k{};
    std::memcpy(k.data(), block, 8);
    key = k;
    out = k;
  }
  BN_free(c), BN_free(n), BN_free(e), BN_free(m), BN_CTX_free(ctx);
  return out;
}

HelloResult ProbeHello(const std::filesystem::path& socket) {
  HelloResult r;
  Client c(socket);
  r.connected = c.connected();
  if (!r.connected) return r;
  r.hello = c.hello();
  r.closed_after = c.PeerClosed(500);  // a refusing peer closes at once
  return r;
}

Bytes Msg(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data) {
  Bytes m = {0x00, ins, p1, p2, static_cast<std::uint8_t>(data.size() & 0xFF),
             static_cast<std::uint8_t>(data.size() >> 8)};
  m.resize(6 + data.size());  // (insert trips a false -Warray-bounds of g++ 12)
  std::copy(data.begin(), data.end(), m.begin() + 6);
  return m;
}

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace simtest
