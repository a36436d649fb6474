#include "platform/linux/caret_governor.h"

#include <algorithm>
#include <utility>

#include "platform/linux/caret.h"

namespace hinto::platform {

namespace {
constexpr gint kRestingBlinkMs = 24 * 3600 * 1000;  // the caret's blink period once it rests
}

// The engine blinks the caret for as long as a field has focus, and each blink costs a rendering
// update of the page plus a run of display-refresh ticks; turned off through the desktop setting it
// repaints the caret on every frame instead. Desktop fields stop blinking after a time-out without
// typing and keep the caret lit: here, once the time-out has passed, the blink period becomes a day
// long right after a blink that lit the caret (read from the window's pixels, since the engine's
// blink phase drifts and survives a refocus). Typing, a click, focus and the page's own caret moves
// (seen as editor-state changes) bring the desktop's period back.
void CaretGovernor::start(GtkWindow* window, WebKitWebView* view) {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean blink = FALSE;
  gint timeout = 0, period = 0;
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout, "gtk-cursor-blink-time",
               &period, nullptr);
  if (!blink || timeout <= 0 || timeout == G_MAXINT || period <= 0) return;
  window_ = window;
  view_ = view;
  timeout_s_ = static_cast<guint>(timeout);
  period_ms_ = period;
  auto on_input = +[](GtkWidget*, GdkEvent* e, gpointer s) -> gboolean {
    if (e->type != GDK_KEY_PRESS || !e->key.is_modifier) static_cast<CaretGovernor*>(s)->activity();
    return FALSE;
  };
  for (const char* signal : {"key-press-event", "button-press-event", "focus-in-event"})
    g_signal_connect(window_, signal, G_CALLBACK(on_input), this);
  g_signal_connect(webkit_web_view_get_editor_state(view_), "changed", G_CALLBACK(+[](WebKitEditorState*, gpointer s) {
                     static_cast<CaretGovernor*>(s)->activity();
                   }),
                   this);
  g_signal_connect_after(view_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer s) -> gboolean {
                           static_cast<CaretGovernor*>(s)->drawn(cr);
                           return FALSE;
                         }),
                         this);
  activity();
}

void CaretGovernor::activity() {
  if (!timeout_s_) return;
  rest_due_ = false;
  if (resting_) {
    resting_ = false;
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time", period_ms_, nullptr);
  }
  if (timer_) g_source_remove(timer_);
  timer_ = g_timeout_add_seconds(timeout_s_, +[](gpointer s) -> gboolean {
    auto* self = static_cast<CaretGovernor*>(s);
    self->timer_ = 0;
    self->rest_due_ = true;  // at the next blink that lights the caret
    return G_SOURCE_REMOVE;
  }, this);
}

// A blink repaints only the caret's own thin rectangle; once the view has painted it and the frame
// is on the window, an idle turn reads it.
void CaretGovernor::drawn(cairo_t* cr) {
  if (!rest_due_ || check_) return;
  GdkRectangle r;
  if (!gdk_cairo_get_clip_rectangle(cr, &r) || r.width > 3 || r.height < 6 || r.height > 96) return;
  rect_ = r;
  check_ = g_idle_add(+[](gpointer s) -> gboolean {
    auto* self = static_cast<CaretGovernor*>(s);
    self->check_ = 0;
    if (self->rest_due_ && self->lit_now()) {
      self->rest_due_ = false;
      self->resting_ = true;
      g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time", kRestingBlinkMs, nullptr);
    }
    return G_SOURCE_REMOVE;
  }, this);
}

bool CaretGovernor::lit_now() {
  if (!window_ || !view_) return false;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  int x = 0, y = 0;
  if (!gw || !gtk_widget_translate_coordinates(GTK_WIDGET(view_), GTK_WIDGET(window_), rect_.x, rect_.y, &x, &y))
    return false;
  // The column two pixels left of the caret (right of it at the view's left edge) is ground.
  const int beside = x >= 2 ? x - 2 : x + rect_.width + 1;
  const int left = std::min(x, beside), width = std::max(x, beside) - left + 1;
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, left, y, width, rect_.height);
  if (!pb) return false;
  const int n = gdk_pixbuf_get_n_channels(pb);
  bool lit = n >= 3 && caret_lit(gdk_pixbuf_read_pixels(pb), gdk_pixbuf_get_rowstride(pb), n,
                                 gdk_pixbuf_get_height(pb), x - left, beside - left);
  g_object_unref(pb);
  return lit;
}

void CaretGovernor::stop() {
  timeout_s_ = 0;
  rest_due_ = false;
  for (guint* source : {&timer_, &check_})
    if (*source) g_source_remove(std::exchange(*source, 0));
}

}  // namespace hinto::platform
