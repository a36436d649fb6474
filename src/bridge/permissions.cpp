#include "bridge/permissions.h"


namespace hinto {

namespace {

// Entries ending in ".*" allow the whole facility.
constexpr std::string_view kPermitted[] = {
    // Read-only queries about windows, web views and monitors.
    "window.is_visible", "window.is_focused", "window.is_minimized", "window.is_maximized",
    "window.is_fullscreen", "window.is_decorated", "window.is_resizable", "window.is_always_on_top",
    "window.title", "window.theme", "window.inner_size", "window.outer_size", "window.inner_position",
    "window.outer_position", "window.scale_factor", "window.current_monitor", "window.primary_monitor",
    "window.available_monitors", "webview.size", "webview.position",
    // The window changes the client may make.
    "window.show", "window.hide", "window.set_focus", "window.set_position", "window.set_size",
    "window.set_content_protection", "window.start_dragging",
    // Events.
    "event.listen", "event.unlisten", "event.emit",
    // Menu, tray, image, path and resource operations.
    "menu.*", "tray.*", "image.*", "path.*", "resources.*",
    // Global shortcuts.
    "shortcut.register", "shortcut.unregister", "shortcut.is_registered",
    // Start with the system.
    "autostart.is_enabled", "autostart.enable", "autostart.disable",
    // URL opener.
    "opener.open_url", "opener.reveal_item_in_dir",
    // Notifications.
    "notification.*",
    // Updater.
    "updater.check", "updater.download", "updater.install", "updater.download_and_install",
    // Process control.
    "process.restart", "process.exit",
    // Application identity.
    "app.version", "app.identifier", "app.name",
    // Protected storage of the session token.
    "secret.get", "secret.set", "secret.delete",
};

}  // namespace

bool is_facility_name(std::string_view name) { return name.find('.') != std::string_view::npos; }

bool facility_permitted(std::string_view name) {
  if (name.empty()) return false;
  for (std::string_view entry : kPermitted) {
    if (entry.ends_with(".*")) {
      std::string_view prefix = entry.substr(0, entry.size() - 1);  // keeps the dot
      if (name.size() > prefix.size() && name.starts_with(prefix) &&
          name.find('.', prefix.size()) == std::string_view::npos)
        return true;
    } else if (entry == name) {
      return true;
    }
  }
  return false;
}

}  // namespace hinto
