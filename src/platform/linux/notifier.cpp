// Desktop notifications over the freedesktop notification service (libnotify).
#include "platform/notifier.h"

#include <libnotify/notify.h>

namespace hinto::platform {

Status init_notifications(const std::string& app_name) {
  // The check makes repeated calls harmless: libnotify keeps the name from the first one. This
  // must have succeeded before show_notification is used.
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return err("desktop notifications could not be set up");
  return ok_status();
}

Status show_notification(const std::string& title, const std::optional<std::string>& body) {
  NotifyNotification* n = notify_notification_new(title.c_str(), body ? body->c_str() : nullptr, nullptr);
  GError* error = nullptr;
  gboolean shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown) {
    // The message belongs to the GError, so it is copied before the error is freed. g_clear_error
    // accepts a null error.
    std::string text = std::string("notification failed: ") + (error ? error->message : "no notification service");
    g_clear_error(&error);
    return err(text);
  }
  return ok_status();
}

}  // namespace hinto::platform
