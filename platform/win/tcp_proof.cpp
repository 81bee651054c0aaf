/*
 * Computes the two HMAC proofs of the loopback handshake and supplies random bytes for it. Both
 * proofs run through one helper and differ in label and nonce order, so one side's proof cannot be
 * sent back as the other's. The random source is resolved on first use and shared by all later
 * calls.
 */
#include "platform/win/tcp_proof.h"

#include <windows.h>
// windows.h before bcrypt.h.
#include <bcrypt.h>

#include <mutex>
#include <string>

#include "crypto/hmac_sha256.h"

namespace kr460::platform {
namespace {

constexpr char kPeerLabel[] = "kr460-sim peer";
constexpr char kHostLabel[] = "kr460-sim host";

// The parts are hashed without separators; this stays unambiguous because both labels have 14
// characters and each nonce 16 bytes, 46 bytes in all.
void Proof(const uint8_t key[kTcpSecretSize], const char *label, std::size_t label_length,
           const uint8_t first[kTcpNonceSize], const uint8_t second[kTcpNonceSize],
           uint8_t out[kTcpProofSize]) {
  HmacSha256Context ctx;
  HmacSha256Init(&ctx, key, kTcpSecretSize);
  HmacSha256Update(&ctx, label, label_length);
  HmacSha256Update(&ctx, first, kTcpNonceSize);
  HmacSha256Update(&ctx, second, kTcpNonceSize);
  HmacSha256Final(&ctx, out);
}

using GenRandom = NTSTATUS(WINAPI *)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// bcrypt.dll from the system folder, looked up once and never unloaded. It
// is not imported: the controls import only the DLLs that every Windows
// they load in has.
GenRandom BCryptGenRandomFunction() {
  // call_once lets threads race here. A failed lookup is final as well: the pointer stays null and
  // later calls do not retry.
  static std::once_flag once;
  static GenRandom function = nullptr;
  std::call_once(once, [] {
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, not a length written, so the buffer must
    // not be used.
    if (n == 0 || n >= MAX_PATH) return;
    const HMODULE dll = LoadLibraryW((std::wstring(system, n) + L"\\bcrypt.dll").c_str());
    if (dll != nullptr)
      function = reinterpret_cast<GenRandom>(
          reinterpret_cast<void *>(GetProcAddress(dll, "BCryptGenRandom")));
  });
  return function;
}

}  // namespace

void TcpPeerProof(const uint8_t key[kTcpSecretSize], const uint8_t host_nonce[kTcpNonceSize],
                  const uint8_t peer_nonce[kTcpNonceSize], uint8_t out[kTcpProofSize]) {
  // The "- 1" leaves the terminating null out of the hash; the other side must do the same.
  Proof(key, kPeerLabel, sizeof kPeerLabel - 1, host_nonce, peer_nonce, out);
}

void TcpHostProof(const uint8_t key[kTcpSecretSize], const uint8_t host_nonce[kTcpNonceSize],
                  const uint8_t peer_nonce[kTcpNonceSize], uint8_t out[kTcpProofSize]) {
  // Nonces are swapped against the peer's proof: the peer's comes first here.
  Proof(key, kHostLabel, sizeof kHostLabel - 1, peer_nonce, host_nonce, out);
}

bool SystemRandom(uint8_t *out, std::size_t n) {
  const GenRandom gen = BCryptGenRandomFunction();
  // The system-preferred flag requires the null algorithm handle.
  return gen != nullptr &&
         BCRYPT_SUCCESS(gen(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace kr460::platform
