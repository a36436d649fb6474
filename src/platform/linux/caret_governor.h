// Lets the blinking caret rest after the desktop's blink time-out, as desktop fields do.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace hinto::platform {

class CaretGovernor {
 public:
  // Follows the window's input and the view's caret from now on, when the desktop's blinking has
  // a time-out (else leaves the caret alone). The window and view outlive the governor's use.
  void start(GtkWindow* window, WebKitWebView* view);
  // Before the window goes: no timer or check of the governor's is left to run.
  void stop();

 private:
  void activity();
  void drawn(cairo_t* cr);
  bool lit_now();

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  guint timeout_s_ = 0;  // 0: the caret blinks as the desktop says, we leave it alone
  gint period_ms_ = 0;
  guint timer_ = 0;  // runs out when the caret may rest
  guint check_ = 0;
  bool rest_due_ = false;  // rest at the next blink that lights the caret
  bool resting_ = false;   // the blink period is a day long
  GdkRectangle rect_{};
};

}  // namespace hinto::platform
