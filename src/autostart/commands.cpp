/*
 * Puts three commands in the table that query, set and clear the program's start at login. They
 * answer at once through CommandTable::add, and a platform error travels back as the command's
 * error text.
 */
#include "autostart/commands.h"

#include "autostart/autostart.h"
#include "platform/autostart.h"
#include "platform/install.h"
#include "platform/process_info.h"

namespace hinto {

void register_autostart_commands(CommandTable& table, HostContext&) {
  table.add("autostart.is_enabled", [](const Args&) -> CommandResult {
    HINTO_TRY(on, platform::autostart_enabled(HINTO_APP_ID));
    return Json(on);
  });
  table.add("autostart.enable", [](const Args&) -> CommandResult {
    // Run from versions/1.2.0/hinto under the install root, this yields current/hinto, so the
    // login entry does not depend on one version.
    std::string program = autostart::launch_program(platform::own_executable(), platform::install_root(HINTO_APP_ID));
    if (program.empty()) return err("cannot find the program's own file");
    HINTO_CHECK(platform::enable_autostart(HINTO_APP_ID, HINTO_PRODUCT_NAME, program));
    return Json(nullptr);
  });
  table.add("autostart.disable", [](const Args&) -> CommandResult {
    HINTO_CHECK(platform::disable_autostart(HINTO_APP_ID));
    return Json(nullptr);
  });
}

}  // namespace hinto
