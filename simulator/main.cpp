// kr460-sim: create, list and remove simulated tokens, serve them as
// simulated HID interfaces, plug and unplug them while serving, write the
// issuing files, print the family public key, check a token's signature.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "simulator/control.h"
#include "simulator/hid_socket.h"
#include "simulator/signature_check.h"
#include "simulator/sim_crypto.h"
#include "simulator/sim_harness.h"
#include "simulator/store.h"

namespace {

using namespace kr460sim;
namespace fs = std::filesystem;

std::filesystem::path DefaultSimDir() {
  if (const char* d = std::getenv("KR460_SIM_DIR"); d && *d) return d;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) return fs::path(r) / "kr460-sim";
  return "/tmp/kr460-sim-" + std::to_string(::getuid());
}

std::vector<std::uint8_t> ReadPinFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::uint8_t> v((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  if (!v.empty() && v.back() == '\n') v.pop_back();  // one trailing newline
  return v;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string HexUpper(const std::vector<std::uint8_t>& v) {
  std::string s;
  char b[3];
  for (auto x : v) {
    std::snprintf(b, sizeof b, "%02X", x);
    s += b;
  }
  return s;
}

std::array<std::uint8_t, 8> ParseSerial(const std::string& hex) {
  if (hex.size() != 16) throw std::runtime_error("--serial takes 16 hex digits");
  std::array<std::uint8_t, 8> s{};
  for (std::size_t i = 0; i < 8; ++i) {
    unsigned v = 0;
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &v) != 1 ||
        !std::isxdigit(static_cast<unsigned char>(hex[2 * i])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[2 * i + 1])))
      throw std::runtime_error("--serial takes 16 hex digits");
    s[i] = static_cast<std::uint8_t>(v);
  }
  return s;
}

// One pose: NAME,VID,PID,FEATURE_LENGTH,OPEN_STATUS (numbers in hex or decimal).
PoseSpec ParsePose(const std::string& text) {
  std::stringstream ss(text);
  std::string part;
  std::vector<std::string> parts;
  while (std::getline(ss, part, ',')) parts.push_back(part);
  if (parts.size() != 5)
    throw std::runtime_error("--pose takes NAME,VID,PID,FEATURE_LENGTH,OPEN_STATUS");
  auto num = [](const std::string& s) { return static_cast<unsigned>(std::stoul(s, nullptr, 0)); };
  PoseSpec p;
  p.name = parts[0];
  p.vendor_id = static_cast<std::uint16_t>(num(parts[1]));
  p.product_id = static_cast<std::uint16_t>(num(parts[2]));
  p.feature_report_length = static_cast<std::uint16_t>(num(parts[3]));
  p.open_status = static_cast<std::uint8_t>(num(parts[4]));
  return p;
}

int Serve(const fs::path& store, const fs::path& sim_dir, const std::vector<std::string>& poses,
          const ServerOptions& options) {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);  // before the server thread starts
  int sfd = ::signalfd(-1, &mask, SFD_CLOEXEC);
  Server server(store, sim_dir, options);
  for (const auto& p : poses) server.Pose(ParsePose(p));
  int ctl = ListenSeqpacket(ControlPath(server.sim_dir()));
  std::cerr << "kr460-sim: serving " << ListTokens(store).size() << " token(s) in "
            << server.sim_dir().string() << (options.tcp ? ", also over loopback TCP" : "")
            << (options.pace == Pace::kUsbFs ? ", paced as a full-speed USB device" : "") << "\n";
  for (;;) {
    pollfd fds[2] = {{sfd, POLLIN, 0}, {ctl, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) break;
    if (!fds[1].revents) continue;
    int c = ::accept4(ctl, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string req, answer = "ok";
    if (!ControlPeerAllowed(c)) {
      answer = "error: not allowed";
    } else if (ControlReceive(c, req)) {
      try {
        if (req.rfind("plug ", 0) == 0)
          server.Plug(req.substr(5));
        else if (req.rfind("unplug ", 0) == 0)
          server.Unplug(req.substr(7));
        else
          answer = "error: unknown request";
      } catch (const std::exception& e) {
        answer = std::string("error: ") + e.what();
      }
    }
    ControlAnswer(c, answer);
    ::close(c);
  }
  ::close(ctl);
  ::unlink(ControlPath(server.sim_dir()).c_str());
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kr460-sim: a simulated KR460 token served as a simulated HID interface"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "kr460-sim " KR460_VERSION, "print the version and exit");

  std::string store, name, user_pin_file, dev_pin_file, user_pin, dev_pin, serial, seed, dir;
  std::string sim_dir = DefaultSimDir().string();
  unsigned user_tries = 10, dev_tries = 10;
  std::uint32_t pin_hash_rounds = 10000;
  std::vector<std::string> poses;
  ServerOptions serve_options;

  auto* create = app.add_subcommand("create", "create a factory-blank token in a store");
  create->add_option("--store", store, "store directory")->required();
  create->add_option("name", name, "token name (socket NAME.sock)")->required();
  auto* upf =
      create->add_option("--user-pin-file", user_pin_file, "file holding the 8-byte user PIN");
  auto* dpf =
      create->add_option("--dev-pin-file", dev_pin_file, "file holding the 24-byte developer PIN");
  create
      ->add_option("--user-pin", user_pin,
                   "the user PIN itself (visible to other users; prefer the file)")
      ->excludes(upf);
  create
      ->add_option("--dev-pin", dev_pin,
                   "the developer PIN itself (visible to other users; prefer the file)")
      ->excludes(dpf);
  create->add_option("--serial", serial, "serial number, 16 hex digits (default: random)");
  create->add_option("--customer-seed", seed, "customer seed text (default: none, a fresh token)");
  create->add_option("--user-tries", user_tries, "user PIN try limit, 1-15")
      ->check(CLI::Range(1, 15));
  create->add_option("--dev-tries", dev_tries, "developer PIN try limit, 1-15")
      ->check(CLI::Range(1, 15));
  create
      ->add_option(
          "--pin-hash-rounds", pin_hash_rounds,
          "PBKDF2-HMAC-SHA256 rounds of the stored PIN verifiers, 1-1000000: the cost of every PIN check")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();

  auto* list = app.add_subcommand("list", "list the tokens of a store");
  list->add_option("--store", store, "store directory")->required();

  auto* remove = app.add_subcommand("remove", "remove a token from a store");
  remove->add_option("--store", store, "store directory")->required();
  remove->add_option("name", name, "token name")->required();

  auto* serve =
      app.add_subcommand("serve", "serve every token of a store (foreground; SIGTERM/SIGINT stop)");
  serve->add_option("--store", store, "store directory")->required();
  serve->add_option("--sim-dir", sim_dir, "directory of the sockets")->capture_default_str();
  serve->add_option("--pose", poses,
                    "also serve a non-token or refusing interface: NAME,VID,PID,FEATURE,STATUS");
  serve->add_flag(
      "--tcp", serve_options.tcp,
      "also offer every interface over loopback TCP (NAME.tcp: \"127.0.0.1 PORT SECRET\")");
  std::string pace = "none", exchange_log;
  serve
      ->add_option(
          "--pace", pace,
          "usb-fs: reports no faster than a full-speed HID device (1 per ms each way) and the token's own "
          "time for key generation and file writes")
      ->check(CLI::IsMember({"none", "usb-fs"}))
      ->capture_default_str();
  serve->add_option(
      "--exchange-log", exchange_log,
      "append one line per exchange (\"BEGIN END NAME ins=HH in=N out=M\", CLOCK_MONOTONIC seconds); "
      "- for standard error");

  auto* plug = app.add_subcommand("plug", "plug a token of the running server in again");
  plug->add_option("--sim-dir", sim_dir, "directory of the sockets")->capture_default_str();
  plug->add_option("name", name, "token name")->required();
  auto* unplug = app.add_subcommand("unplug", "unplug a token of the running server");
  unplug->add_option("--sim-dir", sim_dir, "directory of the sockets")->capture_default_str();
  unplug->add_option("name", name, "token name")->required();

  auto* issuing =
      app.add_subcommand("issuing-files", "write the eight issuing files into a directory");
  issuing->add_option("dir", dir, "target directory")->required();

  auto* family =
      app.add_subcommand("family-key", "print the family public key as two setting lines");

  std::string modulus_file, signature_file, data_file;
  auto* verify = app.add_subcommand(
      "verify-signature",
      "check with OpenSSL a signature a token made (PKCS #1 v1.5, SHA-256, exponent 65537); exit 0 when it verifies");
  verify
      ->add_option("--modulus", modulus_file,
                   "file holding the Base64 modulus (as ExportPubKey gives it)")
      ->required();
  verify
      ->add_option("--signature", signature_file,
                   "file holding the Base64 signature (as Sign gives it)")
      ->required();
  verify->add_option("--data", data_file, "file holding the signed data")->required();

  CLI11_PARSE(app, argc, argv);
  try {
    if (*create) {
      TokenSpec token;
      token.name = name;
      if (user_pin_file.empty() && user_pin.empty())
        throw std::runtime_error("a user PIN is needed (--user-pin-file)");
      if (dev_pin_file.empty() && dev_pin.empty())
        throw std::runtime_error("a developer PIN is needed (--dev-pin-file)");
      token.user_pin = user_pin_file.empty()
                           ? std::vector<std::uint8_t>(user_pin.begin(), user_pin.end())
                           : ReadPinFile(user_pin_file);
      token.dev_pin = dev_pin_file.empty()
                          ? std::vector<std::uint8_t>(dev_pin.begin(), dev_pin.end())
                          : ReadPinFile(dev_pin_file);
      Wipe(user_pin.data(), user_pin.size());
      Wipe(dev_pin.data(), dev_pin.size());
      if (serial.empty())
        RandomBytes(token.serial);
      else
        token.serial = ParseSerial(serial);
      token.customer_seed.assign(seed.begin(), seed.end());
      token.user_try_limit = static_cast<std::uint8_t>(user_tries);
      token.dev_try_limit = static_cast<std::uint8_t>(dev_tries);
      token.pin_hash_rounds = pin_hash_rounds;
      CreateToken(store, token);
      Wipe(token.user_pin.data(), token.user_pin.size());
      Wipe(token.dev_pin.data(), token.dev_pin.size());
    } else if (*list) {
      for (const auto& n : ListTokens(store)) {
        TokenState s = LoadToken(store, n);
        std::cout << n << " " << HexUpper({s.serial.begin(), s.serial.end()}) << "\n";
      }
    } else if (*remove) {
      RemoveToken(store, name);
    } else if (*serve) {
      serve_options.pace = pace == "usb-fs" ? Pace::kUsbFs : Pace::kNone;
      serve_options.exchange_log = exchange_log;
      return Serve(store, sim_dir, poses, serve_options);
    } else if (*plug || *unplug) {
      std::string answer = ControlRequest(sim_dir, std::string(*plug ? "plug " : "unplug ") + name);
      if (answer != "ok")
        throw std::runtime_error(answer.substr(answer.rfind("error: ", 0) == 0 ? 7 : 0));
    } else if (*issuing) {
      WriteIssuingFiles(dir);
    } else if (*family) {
      const Pkey& k = FamilyKey();
      std::vector<std::uint8_t> e;
      for (std::uint32_t x = PublicExponent(k); x; x >>= 8)
        e.insert(e.begin(), static_cast<std::uint8_t>(x));
      std::cout << "family_key_modulus = " << HexUpper(Modulus(k)) << "\n";
      std::cout << "family_key_exponent = " << HexUpper(e) << "\n";
    } else if (*verify) {
      std::string why;
      if (!VerifyTokenSignature(ReadText(modulus_file), ReadText(data_file),
                                ReadText(signature_file), &why))
        throw std::runtime_error(why);
    }
  } catch (const std::exception& e) {
    std::cerr << "kr460-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
