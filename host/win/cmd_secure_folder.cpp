// kr460 secure-folder FOLDER on Windows: the installer's step that closes a
// machine-wide install folder to everyone but Administrators and SYSTEM
// (Users may read and run what is in it) before it puts any file there. A
// folder of its own outside Program Files would otherwise keep what its
// parent hands down (on a drive's root: "Authenticated Users: Modify"), and
// anyone could replace the registered KR460App.dll or put a DLL beside
// kr460.exe.
#include <cstdio>
#include <string>

#include "host/commands.h"
#include "host/win/secure_folder_command.h"
#include "platform/win/folder_security.h"
#include "platform/win/wide_text.h"

namespace kr460::host {

void AddSecureFolderCommand(CLI::App &app, CommandContext &ctx) {
  static std::string folder;
  CLI::App *sub = app.add_subcommand(
      "secure-folder",
      "Give an install folder (and what is already in it) the machine-wide security: owner "
      "Administrators; Administrators and SYSTEM full control, Users read and execute; nothing "
      "inherited from above (needs administrator rights)");
  sub->add_option("FOLDER", folder, "the folder, which must exist")->required();
  sub->callback([&ctx] {
    std::string why;
    if (!platform::SecureMachineFolder(platform::Widen(folder), &why)) {
      ctx.exit_code = Fail(why);
      return;
    }
    std::printf("secured %s\n", folder.c_str());
    ctx.exit_code = 0;
  });
}

}  // namespace kr460::host
