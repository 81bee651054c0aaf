// kr460 list: the tokens the library finds.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "component/text.h"
#include "host/commands.h"
#include "host/hex_code.h"
#include "kr460/kr460.h"
#include "platform/settings.h"

namespace kr460::host {
namespace {

// Why a scan found nothing, in words.
std::string ScanReason(uint32_t rc) {
  switch (rc) {
    // The first branch prefers the library's own text, because a refusal can come from the
    // settings' checks as well as from the system's permissions; only without such text does the
    // udev hint apply.
    case KR_ERR_ACCESS_DENIED:
      // A sim directory or socket refused unopened says why itself.
      if (*KRGetLastSettingsError() != '\0') return KRGetLastSettingsError();
      return "a token interface could not be opened: permission denied (install the udev rules "
             "70-kr460.rules and plug the token in again, or join the plugdev group)";
    case KR_ERR_SHARING:
      return "a token interface could not be opened: another program holds it";
    case KR_ERR_NO_DEVICE_LIST: {
      std::string why = KRGetLastSettingsError();
      return why.empty() ? "the list of devices could not be read" : why;
    }
    default:
      // An empty result tells List to build the message from the bare code instead.
      return {};
  }
}

// What the user should know beside the list: interfaces the scan refused
// without opening them, and a sim directory that the settings leave unscanned.
std::vector<std::string> Notes(const std::string &reason) {
  std::vector<std::string> notes;
  const std::string refused = KRGetLastSettingsError();
  // ScanReason may already have returned this same text as the reason, so comparing the two keeps
  // List from reporting it twice.
  if (!refused.empty() && refused != reason) notes.push_back(refused);
  platform::Settings settings;
  std::string error;
  std::error_code ec;
  // Settings that fail to load only drop this note. symlink_status does not follow links, so a
  // dangling link still counts as existing, and a lookup that fails for another reason, such as a
  // closed parent folder, sets ec and also drops the note.
  if (platform::LoadSettings(&settings, &error) &&
      std::find(settings.backends.begin(), settings.backends.end(), "sim") ==
          settings.backends.end() &&
      !settings.sim_dir.empty() &&
      std::filesystem::symlink_status(settings.sim_dir, ec).type() !=
          std::filesystem::file_type::not_found &&
      !ec)
    notes.push_back(
        "simulated tokens are not scanned: the backends setting does not name sim "
        "(the sim directory " +
        settings.sim_dir + " exists; KR460_BACKENDS=hid,sim scans it)");
  return notes;
}

struct Row {
  // An empty problem marks a token that was opened; serial and customer are filled only then, and
  // both output forms choose their fields by it.
  uint32_t index;
  std::string path, serial, customer, problem;
};

int List(bool as_json) {
  uint32_t count = 0;
  // Without an array this call only asks for the number of tokens, so KR_ERR_BUFFER_TOO_SMALL is
  // an expected answer here and not a failed scan.
  uint32_t rc = KREnumTokens(nullptr, &count);
  std::vector<Row> rows;
  std::string reason;
  if (rc != KR_OK && rc != KR_ERR_BUFFER_TOO_SMALL) {
    reason = ScanReason(rc);
    if (reason.empty()) reason = "the scan failed with " + HexCode(rc);
  }
  if (count > 0) {
    std::vector<KRContext> ctx(count);
    uint32_t n = count;
    rc = KREnumTokens(ctx.data(), &n);
    // Setting n back to the array's size keeps the loop inside ctx: with room for one token and
    // two now present, n returns to 1 and the newcomer waits for the next run.
    if (rc == KR_ERR_BUFFER_TOO_SMALL) n = count;  // a token plugged in between the scans
    for (uint32_t i = 0; i < n && i < count; ++i) {
      Row row{i, KRGetDevicePath(&ctx[i]), {}, {}, {}};
      uint32_t orc = KROpenToken(&ctx[i]);
      if (orc == KR_OK) {
        row.serial = component::HexForm(ctx[i].serial, sizeof ctx[i].serial);
        // The customer code as the application control shows it (GetCustomerName)
        // and as OpenDevice compares it: most significant byte first.
        char cc[9];
        // Nine bytes hold eight digits and the terminator. Leading zeros are kept, so 0x1A2B
        // becomes 00001A2B.
        std::snprintf(cc, sizeof cc, "%08" PRIX32, ctx[i].cc_value);
        row.customer = cc;
        // Closed again within the same pass, so the listing never holds more than one token open.
        KRCloseToken(&ctx[i]);
      } else {
        // The library's own text comes first, then words for two known codes, then the code
        // itself. The row is kept either way, so a token that cannot be opened still appears in
        // the list.
        row.problem = *KRGetLastOpenError() != '\0' ? std::string(KRGetLastOpenError())
                      : orc == KR_ERR_ACCESS_DENIED ? "permission denied (see the udev rules)"
                      : orc == KR_ERR_SHARING       ? "held by another program"
                                                    : "cannot be opened (" + HexCode(orc) + ")";
      }
      rows.push_back(row);
    }
  }
  const std::vector<std::string> notes = Notes(reason);
  if (as_json) {
    nlohmann::json tokens = nlohmann::json::array();
    for (const Row &r : rows) {
      nlohmann::json t = {{"index", r.index}, {"path", r.path}};
      if (r.problem.empty()) {
        t["serial"] = r.serial;
        t["customer_code"] = r.customer;
      } else {
        t["error"] = r.problem;
      }
      tokens.push_back(t);
    }
    nlohmann::json out = {{"tokens", tokens}};
    // The reason is given only with an empty list. JSON output exits with 0 even after a failed
    // scan, so a caller has to look for this field instead of the exit status.
    if (rows.empty() && !reason.empty()) out["reason"] = reason;
    if (!notes.empty()) out["notes"] = notes;
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
  }
  // Notes go to standard error, which leaves standard output to the list alone.
  for (const std::string &note : notes) std::fprintf(stderr, "note: %s\n", note.c_str());
  if (rows.empty()) {
    // A scan that failed exits with 1, while one that worked and found nothing exits with 0.
    if (!reason.empty()) return Fail("no token found: " + reason);
    std::printf("no token found\n");
    return 0;
  }
  for (const Row &r : rows) {
    if (r.problem.empty())
      std::printf("%" PRIu32 "  %s  serial %s  customer code %s\n", r.index, r.path.c_str(),
                  r.serial.c_str(), r.customer.c_str());
    else
      std::printf("%" PRIu32 "  %s  %s\n", r.index, r.path.c_str(), r.problem.c_str());
  }
  return 0;
}

}  // namespace

void AddListCommand(CLI::App &app, CommandContext &ctx) {
  // CLI11 keeps a reference to this flag and writes it while parsing, after this function has
  // returned, hence static storage.
  static bool as_json = false;
  CLI::App *sub = app.add_subcommand(
      "list",
      "List the tokens the library finds: index, device path, serial number, customer code");
  sub->add_flag("--json", as_json, "print JSON instead of lines");
  sub->callback([&ctx] { ctx.exit_code = List(as_json); });
}

}  // namespace kr460::host
