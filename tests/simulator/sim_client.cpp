#define OPENSSL_SUPPRESS_DEPRECATED
#include "tests/simulator/sim_client.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace simtest {

namespace {

void DesEncrypt(const std::uint8_t in[8], std::uint8_t out[8], const std::uint8_t key[8]) {
  DES_cblock k, i, o;
  std::memcpy(k, key, 8);
  std::memcpy(i, in, 8);
  DES_key_schedule ks;
  // The unchecked variant is needed because chained keys are XOR results and rarely have the odd
  // parity that DES keys formally carry.
  DES_set_key_unchecked(&k, &ks);
  DES_ecb_encrypt(&i, &o, &ks, DES_ENCRYPT);
  std::memcpy(out, o, 8);
}

// Gives the shortest big-endian form, without leading zeros: 65537 becomes 01 00 01.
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
  // The file is read once, on the first call. If the initializer throws, nothing is stored and the
  // next call tries again.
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
    // The next block's key is the wire block just produced XOR the session key, so each block
    // depends on the one before it. The first block uses the session key itself.
    for (int j = 0; j < 8; ++j) k[j] = static_cast<std::uint8_t>(wire[8 * i + j] ^ key[j]);
  }
}

// Also runs DES encryption, so it undoes a sender that used DES decryption and is not the inverse
// of HostEncipher. The buffers must not overlap: each wire block is read again for the chain after
// its plain block is written.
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
  // The address was zeroed and the copy stops one byte short, so the path stays terminated; a
  // longer path would be cut.
  std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
  fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    // Marks the client as unconnected, which connected() reports and which keeps the destructor
    // from closing the descriptor twice.
    fd_ = -1;
    return;
  }
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 5000) == 1) {
    ssize_t n = ::recv(fd_, hello_.data(), hello_.size(), 0);
    // A missing or failed hello leaves the size at 0 without counting as a failed connection.
    hello_size_ = n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

namespace {

Proof32 Mac(const Nonce16& key, const char* label, const Nonce16& a, const Nonce16& b) {
  Bytes m(label, label + std::strlen(label));
  m.insert(m.end(), a.begin(), a.end());
  m.insert(m.end(), b.begin(), b.end());
  Proof32 out{};
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), m.data(), m.size(), out.data(), &n);
  return out;
}

}  // namespace

Proof32 ExpectedPeerProof(const Nonce16& key, const Nonce16& nh, const Nonce16& np) {
  return Mac(key, "kr460-sim peer", nh, np);
}

Proof32 ExpectedHostProof(const Nonce16& key, const Nonce16& nh, const Nonce16& np) {
  return Mac(key, "kr460-sim host", np, nh);
}

int ConnectLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Client::Client(std::uint16_t port, const std::array<std::uint8_t, 16>& secret) : stream_(true) {
  fd_ = ConnectLoopback(port);
  if (fd_ < 0) return;
  Nonce16 nh{}, np{};
  Proof32 peer{};
  RAND_bytes(nh.data(), static_cast<int>(nh.size()));
  bool ok = ::send(fd_, nh.data(), nh.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(nh.size()) &&
            ReadExactly(np.data(), np.size(), 5000) && ReadExactly(peer.data(), peer.size(), 5000);
  if (ok && CRYPTO_memcmp(peer.data(), ExpectedPeerProof(secret, nh, np).data(), 32) != 0) {
    ::close(fd_);  // a peer that does not know the secret
    fd_ = -1;
    return;
  }
  const Proof32 host = ExpectedHostProof(secret, nh, np);
  ok = ok &&
       ::send(fd_, host.data(), host.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(host.size());
  // With a wrong secret the peer's proof fails above; a peer that closed
  // leaves the hello empty.
  if (ok) ReadExactly(hello_.data(), hello_.size(), 5000, &hello_size_);
}

std::optional<TcpAddress> ReadTcpFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string host, port, secret, rest;
  // Requires exactly three words: a fourth one makes the file invalid, as does a secret that is
  // not 32 characters long.
  if (!(in >> host >> port >> secret) || (in >> rest) || host != "127.0.0.1" || secret.size() != 32)
    return std::nullopt;
  TcpAddress t;
  try {
    std::size_t used = 0;
    unsigned long v = std::stoul(port, &used, 10);
    // Comparing the used length rejects trailing characters, such as "80x", which stoul would
    // otherwise read as 80.
    if (used != port.size() || v == 0 || v > 65535) return std::nullopt;
    t.port = static_cast<std::uint16_t>(v);
    for (std::size_t i = 0; i < 16; ++i) {
      std::string two = secret.substr(2 * i, 2);
      // Checked before the conversion because stoul would also take a sign, as in "+5", or
      // upper-case digits.
      if (two.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
      t.secret[i] = static_cast<std::uint8_t>(std::stoul(two, nullptr, 16));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return t;
}

// Stream: reads n bytes within timeout_ms; false on timeout or end of stream.
bool Client::ReadExactly(std::uint8_t* p, std::size_t n, int timeout_ms, std::size_t* got) {
  // The deadline is fixed once, so data trickling in cannot extend the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::size_t have = 0;
  while (have < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    pollfd pf{fd_, POLLIN, 0};
    // A negative timeout would make poll wait forever. Clamping to 0 still picks up data that is
    // already there after the deadline.
    if (::poll(&pf, 1, static_cast<int>(std::max<long long>(0, left))) != 1) break;
    ssize_t r = ::recv(fd_, p + have, n - have, MSG_DONTWAIT);
    if (r == 0) break;
    if (r > 0) have += static_cast<std::size_t>(r);
  }
  // Reported on failure too, so that Receive can keep what came.
  if (got) *got = have;
  return have == n;
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Report> Client::Receive(int timeout_ms) {
  if (stream_) {
    Report r{};
    std::copy(partial_.begin(), partial_.end(), r.begin());
    std::size_t got = 0;
    bool whole =
        ReadExactly(r.data() + partial_.size(), r.size() - partial_.size(), timeout_ms, &got);
    if (whole) {
      partial_.clear();
      return r;
    }
    // Saves the new bytes so the next call resumes in the middle of the report. With 20 bytes held
    // and 30 more arriving, 50 are kept and the next call asks for 15.
    partial_.insert(partial_.end(), r.begin() + static_cast<std::ptrdiff_t>(partial_.size()),
                    r.begin() + static_cast<std::ptrdiff_t>(partial_.size() + got));
    return std::nullopt;
  }
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
  Report r{};
  ssize_t n = ::recv(fd_, r.data(), r.size(), 0);
  if (n != 65) return std::nullopt;
  return r;
}

// The timeout applies to each wait, so every queued report that is discarded starts it afresh.
bool Client::PeerClosed(int timeout_ms) {
  for (;;) {  // reports still queued come first
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    std::uint8_t b[65];
    ssize_t n = ::recv(fd_, b, sizeof b, MSG_DONTWAIT);
    if (n <= 0) return n == 0 || errno == ECONNRESET;
  }
}

void Client::Flush() {
  std::uint8_t b[65];
  if (stream_) {  // whole reports go; the start of one not yet complete stays
    ssize_t n;
    // Asks for no more than the rest of the current report, so a read never crosses into the next
    // one and partial_ reaches exactly 65.
    while ((n = ::recv(fd_, b, sizeof b - partial_.size(), MSG_DONTWAIT)) > 0) {
      partial_.insert(partial_.end(), b, b + n);
      if (partial_.size() == 65) partial_.clear();
    }
    return;
  }
  while (::recv(fd_, b, sizeof b, MSG_DONTWAIT) > 0) {
  }
}

void Client::SendRaw(const Report& r) { ASSERT_TRUE(SendBytes(Bytes(r.begin(), r.end()))); }

void Client::SendPlain(Report r, bool encipher) {
  if (encipher) {
    // Byte 0 stays zero and outside the cipher; only the 64 bytes after it are enciphered.
    Report w{};
    HostEncipher(r.data() + 1, w.data() + 1, key.data());
    r = w;
  }
  SendRaw(r);
}

bool Client::SendBytes(const Bytes& b) {
  // MSG_NOSIGNAL turns a send to a closed peer into a false result instead of a SIGPIPE that would
  // end the test process.
  return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

Report Client::DecipherReport(const Report& wire) const {
  Report p{};
  HostDecipher(wire.data() + 1, p.data() + 1, key.data());
  return p;
}

void Client::Send(const Bytes& message) {
  const bool clear = message.size() > 1 && message[1] == 0x47;
  const std::size_t total = message.size();
  // A report has 65 bytes, of which 7 come before the payload, leaving 58. A 130-byte message goes
  // out as 58, 58 and 14 bytes at offsets 0, 58 and 116, each report repeating the total.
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
}

Answer Client::Collect(bool clear, int timeout_ms) {
  Bytes resp(1030, 0);
  // The 1 only forces the first read; the real total comes from the header of each report.
  std::size_t received = 0, want = 1;
  while (received < want) {
    auto w = Receive(timeout_ms);
    if (!w) {
      ADD_FAILURE() << "no answer";
      return {{}, 0};
    }
    Report p = clear ? *w : DecipherReport(*w);
    want = static_cast<std::size_t>(p[1] << 8 | p[2]);
    std::size_t off = static_cast<std::size_t>(p[3] << 8 | p[4]), len = p[6];
    // Must come before the copy, since offset and length are taken from the report and could point
    // outside the buffer.
    if (len > 58 || off + len > resp.size()) {
      ADD_FAILURE() << "malformed answer";
      return {{}, 0};
    }
    std::memcpy(resp.data() + off, p.data() + 7, len);
    received += len;
  }
  // An answer shorter than the two status bytes has no status word and is returned as 0.
  if (received < 2) return {{}, 0};
  Answer a;
  a.sw = static_cast<std::uint16_t>(resp[received - 2] << 8 | resp[received - 1]);
  a.data.assign(resp.begin(), resp.begin() + static_cast<std::ptrdiff_t>(received - 2));
  return a;
}

Answer Client::Exchange(const Bytes& message) {
  Flush();  // answers to other handles' exchanges
  Send(message);
  return Collect(message.size() > 1 && message[1] == 0x47);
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
  // The RSA operation is defined only for a block below the modulus. On failure the stored key
  // keeps its old value.
  if (BN_cmp(c, n) < 0 && BN_mod_exp(m, c, e, n, ctx) == 1) {
    std::uint8_t block[64];
    // Padding to the full 64 bytes keeps leading zeros in place, so the key is always the first 8
    // bytes.
    BN_bn2binpad(m, block, 64);
    std::array<std::uint8_t, 8> k{};
    std::memcpy(k.data(), block, 8);
    key = k;
    out = k;
  }
  BN_free(c), BN_free(n), BN_free(e), BN_free(m), BN_CTX_free(ctx);
  return out;
}

namespace {

HelloResult Probe(Client& c) {
  HelloResult r;
  r.connected = c.connected();
  if (!r.connected) return r;
  r.hello = c.hello();
  r.closed_after = c.PeerClosed(500);  // a refusing peer closes at once
  return r;
}

}  // namespace

HelloResult ProbeHello(const std::filesystem::path& socket) {
  Client c(socket);
  return Probe(c);
}

HelloResult ProbeHello(const TcpAddress& tcp) {
  Client c(tcp.port, tcp.secret);
  return Probe(c);
}

// The length field is low byte first, unlike the report header: 300 data bytes give 2C 01.
Bytes Msg(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data) {
  Bytes m = {0x00,
             ins,
             p1,
             p2,
             static_cast<std::uint8_t>(data.size() & 0xFF),
             static_cast<std::uint8_t>(data.size() >> 8)};
  m.resize(6 + data.size());  // (insert trips a false -Warray-bounds of g++ 12)
  std::copy(data.begin(), data.end(), m.begin() + 6);
  return m;
}

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace simtest
