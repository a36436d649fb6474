#include "autostart/commands.h"

#include "autostart/autostart.h"
#include "platform/install.h"

namespace hinto {

void register_autostart_commands(CommandTable& table, HostContext&) {
  // Every call reads the file system again: the player may change the entry outside the program.
  table.add("autostart.is_enabled", [](const Args&) -> CommandResult {
    HINTO_TRY(on, autostart::is_enabled(autostart::entry_path(HINTO_APP_ID)));
    return Json(on);
  });
  table.add("autostart.enable", [](const Args&) -> CommandResult {
    std::string program = autostart::launch_program(platform::install_root(HINTO_APP_ID));
    if (program.empty()) return err("cannot find the program's own file");
    HINTO_CHECK(autostart::enable(autostart::entry_path(HINTO_APP_ID), HINTO_PRODUCT_NAME, HINTO_APP_ID, program));
    return Json(nullptr);
  });
  table.add("autostart.disable", [](const Args&) -> CommandResult {
    HINTO_CHECK(autostart::disable(autostart::entry_path(HINTO_APP_ID)));
    return Json(nullptr);
  });
}

}  // namespace hinto
