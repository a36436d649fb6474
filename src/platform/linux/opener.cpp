// Other programs: the default handler of a URL, the desktop's speech settings, a new instance.
#include "platform/opener.h"

#include <glib.h>
#include <gio/gio.h>

namespace hinto::platform {

namespace {
// Takes over the GError: its message is copied first, then the error is freed, so callers must not
// touch it afterwards. A null error gives the fallback text.
Status from_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return err(text);
}
}  // namespace

Status open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return from_error(error, "no handler for this URL");
  return ok_status();
}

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
    // Only a missing program leads to the next candidate; one that is found but fails to start
    // ends the search with its error.
    if (!found) continue;
    g_free(found);
    GError* error = nullptr;
    // Not waited for; GLib reaps the child.
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                       nullptr, &error))
      return from_error(error, "cannot start the settings program");
    return ok_status();
  }
  return err("no speech settings program found on this desktop");
}

Status start_new_instance(const std::string& program, const std::vector<std::string>& args) {
  // Both branches allocate with GLib, so one g_free serves either. An empty program means the file
  // this process runs from.
  gchar* self = program.empty() ? g_file_read_link("/proc/self/exe", nullptr) : g_strdup(program.c_str());
  if (!self) return err("cannot find the program's own file");
  std::vector<gchar*> argv{self};
  // The pointers borrow from args, which outlives the spawn call; GLib does not modify the strings
  // despite the non-const type.
  for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Without G_SPAWN_SEARCH_PATH the program is taken as a path and not looked up in PATH. argv[0]
  // points at self, so self is freed only after this call.
  gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
  g_free(self);
  if (!started) return from_error(error, "cannot start a new instance");
  return ok_status();
}

}  // namespace hinto::platform
