#include "platform/speech_settings.h"

#include <string>
#include <vector>

#include <glib.h>

namespace hinto {

Status open_speech_settings() {
  // The desktops' pages for screen reading / speech, first one installed wins.
  const std::vector<std::vector<const char*>> candidates = {
      {"gnome-control-center", "universal-access", nullptr},
      {"systemsettings", "kcm_access", nullptr},
      {"xfce4-accessibility-settings", nullptr},
      {"mate-at-properties", nullptr},
  };
  for (const auto& argv : candidates) {
    gchar* found = g_find_program_in_path(argv[0]);
    if (!found) continue;
    g_free(found);
    GError* error = nullptr;
    // Not waited for; GLib reaps the child.
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                       nullptr, &error)) {
      std::string reason = error ? error->message : "cannot start the settings program";
      g_clear_error(&error);
      return err(reason);
    }
    return ok_status();
  }
  return err("no speech settings program found on this desktop");
}

}  // namespace hinto
