// kr460 doctor: finds why tokens do not work here and says how to mend it
// (doctor.h). The same command on every system.
#include <cstdio>

#include "host/commands.h"
#include "host/doctor.h"

namespace kr460::host {
namespace {

struct DoctorOptions {
  bool json = false;
  bool verbose = false;
};

int Doctor(const DoctorOptions &o) {
  const doctor::Checks checks = doctor::RunChecks(doctor::SystemPlaces());
  const std::string report =
      o.json ? doctor::FormatJson(checks) : doctor::FormatText(checks, o.verbose);
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  return doctor::ExitStatus(checks);
}

}  // namespace

void AddDoctorCommand(CLI::App &app, CommandContext &ctx) {
  static DoctorOptions o;
  CLI::App *sub = app.add_subcommand(
      "doctor",
      "Check the settings, token access, controls, issuing files and browser hosts, and say how "
      "to mend what is wrong; exit 1 when a check failed. Opens no token session, sends no PIN");
  sub->add_flag("--json", o.json, "print one JSON object instead of lines");
  sub->add_flag("--verbose", o.verbose, "give the details of the checks that are ok too");
  sub->callback([&ctx] { ctx.exit_code = Doctor(o); });
}

}  // namespace kr460::host
