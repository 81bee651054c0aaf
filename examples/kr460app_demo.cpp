// Drives the application control KR460App through its C++ wrapper: a new
// key pair, the public key, a signature and an RSA round trip on the first
// token found. Reads the user PIN and the developer PIN from the first two
// lines of standard input.
//
//   printf '12345678\n%s\n' "$DEVPIN" | KR460_BACKENDS=sim ./kr460app_demo_cpp
//
// Exit status 0 when every step did its work.
#include <cstdio>
#include <iostream>
#include <string>

#include "kr460/kr460app.hpp"

int main() {
  std::string user_pin, dev_pin;
  if (!std::getline(std::cin, user_pin) || !std::getline(std::cin, dev_pin)) {
    std::cerr << "the user PIN and the developer PIN are read from standard input\n";
    return 2;
  }
  auto app = kr460::KR460App::Create();
  if (!app) return 1;
  if (int32_t st = app->Open(); st != 0) {
    std::cerr << "Open: " << st << "\n";
    return 1;
  }
  bool ok = app->VerifyPIN(0, user_pin) == 0 && app->VerifyPIN(1, dev_pin) == 0;
  user_pin.assign(user_pin.size(), '\0');
  dev_pin.assign(dev_pin.size(), '\0');
  if (ok) ok = app->GenRSAKey() == 0;
  auto pub = ok ? app->ExportPubKey("") : std::nullopt;
  auto sig = pub ? app->Sign("to be signed", 12) : std::nullopt;
  auto cipher = sig ? app->RSAEncrypt("a secret") : std::nullopt;
  auto plain = cipher ? app->RSADecrypt(cipher) : std::nullopt;
  if (pub) std::cout << "public key:\n" << *pub << "\n";
  if (sig) std::cout << "signature:\n" << *sig << "\n";
  if (plain) std::cout << "RSA round trip: " << *plain << "\n";
  app->Close();
  return plain == "a secret" ? 0 : 1;
}
