/*
 * Fills the shell's command table with handlers that read their arguments, call GTK, GLib,
 * libnotify, the shell or a facility object, and answer with JSON or an error. The handlers hold
 * the shell and the facilities by reference, so both must stay alive for as long as commands can
 * be run. GDK counts in logical pixels while the sizes and positions answered here are device
 * pixels, so values are scaled on the way in and out. Installation sets up libnotify before it
 * registers the groups, since the notification handler depends on it.
 */
#include "platform/linux/facilities.h"

#include <cmath>
#include <cstdlib>
#include <thread>

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro would clash with hinto::Status
#include <libnotify/notify.h>

#include "bridge/url_policy.h"
#include "platform/linux/single_instance.h"

namespace hinto {

namespace {

// Unset, non-numeric, zero and negative values all end at 10000 ms. Parsing stops at the first
// character that is not a digit, so "250" and "250ms" both give 250.
std::chrono::milliseconds secret_timeout() {
  // Tests shorten it to see a locked keyring fail quickly.
  const char* v = g_getenv("HINTO_SECRET_TIMEOUT_MS");
  long ms = v ? std::strtol(v, nullptr, 10) : 0;
  return std::chrono::milliseconds(ms > 0 ? ms : 10000);
}

Json null() { return Json(nullptr); }

// Without a window the factor is 1, so callers can multiply or divide by it unchecked.
int scale_of(Shell& shell) { return shell.window() ? gtk_widget_get_scale_factor(GTK_WIDGET(shell.window())) : 1; }

// A GTK window has no GdkWindow until it is realized, hence two separate errors. The pointer is
// borrowed from the widget and must not be unreferenced by callers.
Result<GdkWindow*> gdk_window_of(Shell& shell) {
  if (!shell.window()) return err("the main window does not exist");
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(shell.window()));
  if (!w) return err("the main window is not realized");
  return w;
}

// Turns logical pixels into device pixels: at scale 2, a 1920x1080 rectangle at x 1920 is reported
// as 3840x2160 at x 3840.
Json rect_json(const GdkRectangle& r, int scale) {
  return {{"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
          {"size", {{"width", r.width * scale}, {"height", r.height * scale}}}};
}

void register_window(CommandTable& t, Shell& shell) {
  t.add("window.is_visible", [&shell](const Args&) -> CommandResult { return Json(shell.main_window_visible()); });
  t.add("window.show", [&shell](const Args&) -> CommandResult {
    shell.show_main_window();
    return null();
  });
  t.add("window.hide", [&shell](const Args&) -> CommandResult {
    shell.hide_main_window();
    return null();
  });
  t.add("window.set_focus", [&shell](const Args&) -> CommandResult {
    shell.focus_main_window();
    return null();
  });
  t.add("window.scale_factor", [&shell](const Args&) -> CommandResult { return Json(scale_of(shell)); });
  t.add("window.outer_size", [&shell](const Args&) -> CommandResult {
    HINTO_TRY(w, gdk_window_of(shell));
    GdkRectangle r;
    // The frame extents take in the window manager's title bar and borders; `window.inner_size`
    // measures the GdkWindow alone.
    gdk_window_get_frame_extents(w, &r);
    int s = scale_of(shell);
    return Json{{"width", r.width * s}, {"height", r.height * s}};
  });
  t.add("window.inner_size", [&shell](const Args&) -> CommandResult {
    HINTO_TRY(w, gdk_window_of(shell));
    int s = scale_of(shell);
    return Json{{"width", gdk_window_get_width(w) * s}, {"height", gdk_window_get_height(w) * s}};
  });
  t.add("window.outer_position", [&shell](const Args&) -> CommandResult {
    HINTO_TRY(w, gdk_window_of(shell));
    GdkRectangle r;
    gdk_window_get_frame_extents(w, &r);
    int s = scale_of(shell);
    return Json{{"x", r.x * s}, {"y", r.y * s}};
  });
  t.add("window.set_position", [&shell](const Args& a) -> CommandResult {
    HINTO_TRY(x, a.number("x"));
    HINTO_TRY(y, a.number("y"));
    HINTO_TRY(logical, a.optional_boolean("logical"));
    if (!shell.window()) return null();
    // Coordinates count as device pixels unless `logical` is true, the reverse of
    // `window.set_size`, which takes logical ones unless `physical` is true. At scale 2 a device x
    // of 301 becomes 150.5 and is rounded to 151.
    double s = logical.value_or(false) ? 1.0 : scale_of(shell);
    gtk_window_move(shell.window(), static_cast<int>(std::lround(x / s)), static_cast<int>(std::lround(y / s)));
    return null();
  });
  t.add("window.set_size", [&shell](const Args& a) -> CommandResult {
    HINTO_TRY(width, a.number("width"));
    HINTO_TRY(height, a.number("height"));
    HINTO_TRY(physical, a.optional_boolean("physical"));
    // The limits apply to the numbers as passed, before any scaling, and also hold when there is
    // no window to resize.
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
      return err("argument `width`/`height` of command `window.set_size` must be between 1 and 16384");
    if (!shell.window()) return null();
    double s = physical.value_or(false) ? scale_of(shell) : 1.0;
    // Rounding can reach zero after the division: a physical width of 1 at scale 4 is 0.25, which
    // rounds to 0 and is raised to 1.
    int w = std::max(1, static_cast<int>(std::lround(width / s)));
    int h = std::max(1, static_cast<int>(std::lround(height / s)));
    shell.set_fixed_size(w, h);
    return null();
  });
  t.add("window.current_monitor", [&shell](const Args&) -> CommandResult {
    if (!shell.window()) return null();
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(shell.window()));
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(shell.window()));
    // A window that is not realized, or is on no known monitor, gives null here and not an error,
    // unlike the size and position queries.
    GdkMonitor* m = w && d ? gdk_display_get_monitor_at_window(d, w) : nullptr;
    if (!m) return null();
    int s = gdk_monitor_get_scale_factor(m);
    GdkRectangle geo, work;
    gdk_monitor_get_geometry(m, &geo);
    gdk_monitor_get_workarea(m, &work);
    // The string belongs to the monitor and may be null, so it is copied into the JSON or answered
    // as null, and never freed here.
    const char* model = gdk_monitor_get_model(m);
    Json out = rect_json(geo, s);
    out["name"] = model ? Json(model) : Json(nullptr);
    out["scaleFactor"] = s;
    out["workArea"] = rect_json(work, s);
    return out;
  });
  t.add("window.set_content_protection", [](const Args& a) -> CommandResult {
    HINTO_TRY(enabled, a.boolean("enabled"));
    // Only switching protection on fails, so a caller cannot take the window for hidden. Switching
    // it off matches the state the window is already in.
    if (enabled) return err("content protection is not available on X11: the window cannot be hidden from capture");
    return null();
  });
  t.add("window.start_dragging", [&shell](const Args&) -> CommandResult {
    HINTO_TRY(w, gdk_window_of(shell));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(w));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return err("no pointer to drag with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Hands the move over to the window manager as a drag with button 1, from the pointer's
    // current root coordinates. No input event is at hand in a command, so the timestamp is asked
    // from the X server, which requires an X11 GdkWindow.
    gtk_window_begin_move_drag(shell.window(), 1, x, y, gdk_x11_get_server_time(w));
    return null();
  });
}

void register_shortcuts(CommandTable& t, GlobalShortcuts& shortcuts) {
  t.add("shortcut.register", [&shortcuts](const Args& a) -> CommandResult {
    HINTO_TRY(list, a.text_list("accelerators"));
    HINTO_CHECK(shortcuts.register_list(list));
    return null();
  });
  t.add("shortcut.unregister", [&shortcuts](const Args& a) -> CommandResult {
    HINTO_TRY(list, a.text_list("accelerators"));
    HINTO_CHECK(shortcuts.unregister_list(list));
    return null();
  });
  t.add("shortcut.is_registered", [&shortcuts](const Args& a) -> CommandResult {
    HINTO_TRY(accelerator, a.text("accelerator"));
    HINTO_TRY(registered, shortcuts.is_registered(accelerator));
    return Json(registered);
  });
}

void register_opener(CommandTable& t) {
  t.add("opener.open_url", [](const Args& a) -> CommandResult {
    HINTO_TRY(url, a.text("url"));
    // Must stay ahead of the launch: GLib starts whichever application is registered for the URL's
    // scheme and applies no policy of its own.
    HINTO_CHECK(check_openable_url(url));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      // The message is copied before the error that owns it is freed. Clearing is harmless when no
      // error was set.
      std::string text = error ? error->message : "no handler for this URL";
      g_clear_error(&error);
      return err(text);
    }
    return null();
  });
}

void register_notifications(CommandTable& t) {
  // Desktop notifications need no permission on Linux.
  t.add("notification.is_permission_granted", [](const Args&) -> CommandResult { return Json(true); });
  t.add("notification.request_permission", [](const Args&) -> CommandResult { return Json("granted"); });
  t.add("notification.show", [](const Args& a) -> CommandResult {
    HINTO_TRY(title, a.text("title"));
    HINTO_TRY(body, a.optional_text("body"));
    NotifyNotification* n = notify_notification_new(title.c_str(), body ? body->c_str() : nullptr, nullptr);
    GError* error = nullptr;
    gboolean shown = notify_notification_show(n, &error);
    // Dropping our reference does not close the notification: once shown, it is kept by the
    // desktop's notification service.
    g_object_unref(n);
    if (!shown) {
      std::string text = std::string("notification failed: ") + (error ? error->message : "no notification service");
      g_clear_error(&error);
      return err(text);
    }
    return null();
  });
}

void register_app_and_process(CommandTable& t, Shell& shell, Facilities& f) {
  t.add("app.version", [&shell](const Args&) -> CommandResult { return Json(shell.config().version); });
  t.add("app.identifier", [&shell](const Args&) -> CommandResult { return Json(shell.config().app_id); });
  t.add("app.name", [&shell](const Args&) -> CommandResult { return Json(shell.config().product_name); });
  t.add("process.exit", [&shell](const Args& a) -> CommandResult {
    HINTO_TRY(code, a.optional_integer("code"));
    shell.quit(static_cast<int>(code.value_or(0)));
    return null();
  });
  // The order matters: the argument list is complete before the lock is released, the lock is free
  // before the spawn, and we quit only once the new process has started. If the spawn fails, the
  // lock is taken back and this instance goes on running.
  t.add("process.restart", [&shell, &f](const Args&) -> CommandResult {
    std::vector<gchar*> argv;
    // After an update, the new version's program; otherwise our own file.
    std::string installed = shell.restart_program();
    // Both branches return memory allocated by GLib, so the single g_free after the spawn fits
    // either.
    gchar* self = installed.empty() ? g_file_read_link("/proc/self/exe", nullptr) : g_strdup(installed.c_str());
    if (!self) return err("cannot find the program's own file");
    argv.push_back(self);
    // Starts at 1 because `self` takes the place of argv[0]. With {"app", "--automation", "--x"}
    // the new process gets {self, "--x"}. The other pointers still belong to `f.argv`, which must
    // not change before the spawn returns; the list ends with the null that g_spawn_async
    // requires.
    for (std::size_t i = 1; i < f.argv.size(); ++i)
      if (f.argv[i] != "--automation") argv.push_back(const_cast<gchar*>(f.argv[i].c_str()));
    argv.push_back(nullptr);
    // The new instance must find the lock free, or it would hand over to us and leave.
    SingleInstance::release();
    GError* error = nullptr;
    // A null directory and environment mean that the child inherits ours. GLib also reports a
    // failed exec in the child as a failure here, so a missing or non-executable program reaches
    // the branch below.
    gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    g_free(self);
    if (!started) {
      std::string text = error ? error->message : "cannot start a new instance";
      g_clear_error(&error);
      // Still the running instance: keep answering later launches.
      if (auto back = SingleInstance::resume(shell.config().app_id); !back.ok()) text += "; " + back.error();
      return err(text);
    }
    shell.quit(0);
    return null();
  });
}

void register_secrets(CommandTable& t, SecretStore& secrets) {
  t.add("secret.get", [&secrets](const Args& a) -> CommandResult {
    HINTO_TRY(name, a.text("name"));
    HINTO_TRY(value, secrets.get(name));
    // No stored value is answered as null, which the client can tell apart from an empty string
    // and from a failed lookup.
    return value ? Json(*value) : Json(nullptr);
  });
  t.add("secret.set", [&secrets](const Args& a) -> CommandResult {
    HINTO_TRY(name, a.text("name"));
    HINTO_TRY(value, a.text("value"));
    HINTO_CHECK(secrets.set(name, value));
    return null();
  });
  t.add("secret.delete", [&secrets](const Args& a) -> CommandResult {
    HINTO_TRY(name, a.text("name"));
    HINTO_CHECK(secrets.remove(name));
    return null();
  });
}

// Only under WebDriver automation: lets tests see events from another thread arrive in order.
void register_automation_hooks(CommandTable& t, Shell& shell) {
  t.add("automation_emit_burst", [&shell](const Args& a) -> CommandResult {
    HINTO_TRY(event, a.text("event"));
    HINTO_TRY(count, a.integer("count"));
    if (count < 0 || count > 100000) return a.wrong_type("count", "between 0 and 100000");
    // The command answers without waiting for the events, which carry `seq` from 0 to count - 1; a
    // count of 0 emits none. The detached thread has its own copies of `event` and `count` but
    // only a reference to the shell, which must outlive the loop.
    std::thread([&shell, event, count] {
      for (std::int64_t i = 0; i < count; ++i) shell.emit(event, {{"seq", i}});
    }).detach();
    return null();
  });
}

}  // namespace

// `argv` starts empty, and until it is filled `process.restart` passes no arguments on.
Facilities::Facilities(Shell& shell) : shortcuts(shell), secrets(shell.config().app_id, secret_timeout()) {}

Status install_shell_facilities(Shell& shell, Facilities& f) {
  // Skipped when libnotify is already initialised. A failure returns before any command is
  // registered, so the table is left untouched.
  if (!notify_is_initted() && !notify_init(shell.config().product_name.c_str()))
    return err("desktop notifications could not be set up");
  CommandTable& t = shell.commands();
  register_window(t, shell);
  register_shortcuts(t, f.shortcuts);
  register_opener(t);
  register_notifications(t);
  register_app_and_process(t, shell, f);
  register_secrets(t, f.secrets);
  if (shell.config().automation) register_automation_hooks(t, shell);
  return ok_status();
}

}  // namespace hinto
