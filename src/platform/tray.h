#pragma once
// A notification-area icon with a context menu.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hinto::platform {

struct TrayMenuItem {
  std::string id;     // empty for a separator
  std::string label;
};

struct TrayLook {
  std::string id;
  std::string title;
  std::string tooltip;
  std::vector<std::string> icon_pngs;  // the icon in several sizes, PNG bytes each
  std::vector<TrayMenuItem> menu;      // the right button's menu, top to bottom
};

struct TrayHandlers {
  std::function<void()> activate;                  // the icon's primary click (left button)
  std::function<void(std::string_view id)> chosen;  // a menu item was chosen
};

// Handlers run on the UI thread. The icon stays until the object is destroyed.
class Tray {
 public:
  virtual ~Tray() = default;
};

// Builds the icon and its menu. Fails when the icon cannot be made (no usable image). Where the
// desktop has no notification area yet, the icon appears as soon as one starts.
Result<std::unique_ptr<Tray>> make_tray(TrayLook look, TrayHandlers handlers);

}  // namespace hinto::platform
