#include "platform/linux/engine_env.h"

#include <algorithm>

namespace hinto::platform {

std::vector<std::pair<std::string, std::string>> engine_environment(
    const std::function<std::optional<std::string>(std::string_view)>& get, std::vector<std::string> dri_entries) {
  std::vector<std::pair<std::string, std::string>> out;
  auto set_unless_given = [&](const char* name, std::string value) {
    if (!get(name)) out.emplace_back(name, std::move(value));
  };
  // GTK's own GL: the window paints through cairo.
  set_unless_given("GDK_GL", "disable");
  // No DMA-BUF renderer: only the GL compositor would use it.
  set_unless_given("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // The render node handed to the web process, named here instead of asked from EGL: the system's
  // first one (the conventional name when there is none; nothing opens it without the compositor).
  std::erase_if(dri_entries, [](const std::string& e) { return !e.starts_with("renderD"); });
  std::sort(dri_entries.begin(), dri_entries.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  set_unless_given("WEBKIT_WEB_RENDER_DEVICE_FILE",
                   "/dev/dri/" + (dri_entries.empty() ? std::string("renderD128") : dri_entries.front()));
  return out;
}

}  // namespace hinto::platform
