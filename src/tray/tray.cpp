/*
 * Describes the tray icon and turns clicks and menu choices into calls on the host. start_tray
 * hands the platform the look and two callbacks, one for a click and one for a menu id.
 */
#include "tray/tray.h"

namespace hinto::tray {

platform::TrayLook tray_look(std::vector<std::string> icon_pngs) {
  platform::TrayLook look;
  look.id = "hinto-tray";
  look.title = "Hinto";
  // Names the default shortcut even when the player chose another one.
  look.tooltip = "Hinto \u2014 Ctrl+Shift+H to toggle";
  look.icon_pngs = std::move(icon_pngs);
  // The entry with an empty id and label is the separator. The other ids are the strings
  // on_menu_item compares, so change both together.
  look.menu = {{"show", "Show Hinto"}, {"hide", "Hide Hinto"}, {"", ""}, {"quit", "Quit"}};
  return look;
}

void toggle_main_window(HostContext& ctx) {
  if (ctx.main_window_visible()) {
    ctx.hide_main_window();
  } else {
    ctx.show_main_window();
    ctx.focus_main_window();
  }
}

void on_menu_item(HostContext& ctx, std::string_view id) {
  if (id == "show") {
    ctx.show_main_window();
    ctx.focus_main_window();
  } else if (id == "hide") {
    ctx.hide_main_window();
  } else if (id == "quit") {
    ctx.quit(0);
  }
}

Result<std::unique_ptr<platform::Tray>> start_tray(HostContext& ctx, std::vector<std::string> icon_pngs) {
  if (icon_pngs.empty()) return err("the program has no application icon");
  platform::TrayHandlers handlers;
  // Both callbacks hold the host by reference, so it must outlive their last call.
  handlers.activate = [&ctx] { toggle_main_window(ctx); };
  handlers.chosen = [&ctx](std::string_view id) { on_menu_item(ctx, id); };
  return platform::make_tray(tray_look(std::move(icon_pngs)), std::move(handlers));
}

}  // namespace hinto::tray
