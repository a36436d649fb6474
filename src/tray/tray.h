// The tray icon and its menu: what they show and what each click does.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/host_context.h"
#include "base/result.h"
#include "platform/tray.h"

namespace hinto::tray {

// The icon's fixed description; `icon_pngs` are the application icon's sizes.
platform::TrayLook tray_look(std::vector<std::string> icon_pngs);

// Left click: hide a visible window, show and focus a hidden one.
void toggle_main_window(HostContext& ctx);
// A menu item chosen: "show", "hide", "quit"; other ids do nothing.
void on_menu_item(HostContext& ctx, std::string_view id);

// Builds the icon with the application icon and attaches the handlers above. Fails without an
// application icon.
Result<std::unique_ptr<platform::Tray>> start_tray(HostContext& ctx, std::vector<std::string> icon_pngs);

}  // namespace hinto::tray
