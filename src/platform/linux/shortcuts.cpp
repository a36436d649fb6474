// Global shortcuts: X11 key grabs on the root window, with the Lock/NumLock variants.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/accelerator.h"
#include "platform/linux/key_names.h"
#include "platform/shortcuts.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#undef Status

namespace hinto::platform {

namespace {

// The modifiers that decide a match. Pressing Ctrl with NumLock on gives state 0x14, and masking
// it leaves 0x04, which is ControlMask alone, so lock keys do not disturb the comparison in
// on_key.
constexpr unsigned kModMask = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;
// Lock (Caps) and Mod2 (NumLock) must not stop a shortcut.
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Null when there is no default display or GDK runs on another backend such as Wayland, so check
// the result before any Xlib call.
Display* x_display() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d) ? GDK_DISPLAY_XDISPLAY(d) : nullptr;
}


class X11Shortcuts final : public GlobalShortcuts {
 public:
  explicit X11Shortcuts(std::function<void(const ShortcutEvent&)> on_event) : on_event_(std::move(on_event)) {}
  ~X11Shortcuts() override;

  Status register_all(const std::vector<std::string>& accelerators) override;
  Status unregister_all(const std::vector<std::string>& accelerators) override;
  Result<bool> is_registered(const std::string& accelerator) const override;

  // Called by the X event filter.
  void on_key(bool press, unsigned keycode, unsigned state);

 private:
  struct Entry {
    Accelerator acc;
    std::string text;  // as the client wrote it, echoed in events
    int id = 0;
    // Stays 0 until grab has found the key; ungrab takes 0 to mean there is nothing to release.
    unsigned keycode = 0;
    unsigned mods = 0;
  };
  Status grab(Entry& e);
  void ungrab(const Entry& e);

  std::function<void(const ShortcutEvent&)> on_event_;
  std::map<std::string, Entry> entries_;     // by canonical form
  // Remembers which shortcut a key started, so its release can be paired with it by keycode alone.
  std::map<unsigned, std::string> pressed_;  // keycode -> canonical form
  int next_id_ = 1;
  bool filter_installed_ = false;
};

// Sees the X events GDK receives but consumes only key events reported on the root window, where
// the grabs are. Keys typed into the program's own windows pass through.
GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  Display* dpy = x_display();
  if (!dpy || ev->xkey.window != DefaultRootWindow(dpy)) return GDK_FILTER_CONTINUE;
  static_cast<X11Shortcuts*>(self)->on_key(ev->type == KeyPress, ev->xkey.keycode, ev->xkey.state);
  return GDK_FILTER_REMOVE;
}

}  // namespace

X11Shortcuts::~X11Shortcuts() {
  // The filter holds a raw pointer to this object, so it must be gone before the object is.
  for (const auto& [_, e] : entries_) ungrab(e);
  if (filter_installed_) gdk_window_remove_filter(nullptr, filter, this);
}

// Fills in keycode and mods, then takes the grabs. On failure no grab is left behind, so the
// caller can simply drop the entry.
Status X11Shortcuts::grab(Entry& e) {
  Display* dpy = x_display();
  if (!dpy) return err("global shortcuts need an X11 display");
  std::string name = linux_backend::x_keysym_name(e.acc.key);
  KeySym sym = name.empty() ? NoSymbol : XStringToKeysym(name.c_str());
  // An unknown key name and a keysym missing from the current keyboard both end as 0.
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (code == 0) return err("the key of \"" + e.text + "\" is not on this keyboard");
  e.keycode = code;
  e.mods = (e.acc.control ? ControlMask : 0) | (e.acc.shift ? ShiftMask : 0) | (e.acc.alt ? Mod1Mask : 0) |
           (e.acc.super ? Mod4Mask : 0);
  // One filter serves all entries. It is added once and stays until the destructor, even if this
  // grab fails.
  if (!filter_installed_) {
    gdk_window_add_filter(nullptr, filter, this);
    filter_installed_ = true;
  }
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  // X compares modifiers exactly, so Ctrl+Shift needs four grabs: plain, with Lock, with Mod2 and
  // with both.
  for (unsigned extra : kIgnored)
    XGrabKey(dpy, code, e.mods | extra, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  // XGrabKey reports errors asynchronously; the round trip brings them in while the trap is still
  // active.
  XSync(dpy, False);
  if (int x_error = gdk_x11_display_error_trap_pop(gd)) {
    // Some of the four variants may have succeeded before one was refused, so release the whole
    // set.
    ungrab(e);
    if (x_error == BadAccess) return err("shortcut \"" + e.text + "\" is already taken by another program");
    return err("shortcut \"" + e.text + "\" could not be registered (X error " + std::to_string(x_error) + ")");
  }
  return ok_status();
}

void X11Shortcuts::ungrab(const Entry& e) {
  Display* dpy = x_display();
  if (!dpy || e.keycode == 0) return;
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  for (unsigned extra : kIgnored) XUngrabKey(dpy, e.keycode, e.mods | extra, DefaultRootWindow(dpy));
  XSync(dpy, False);
  gdk_x11_display_error_trap_pop_ignored(gd);
}

// Parses the whole list before the first grab. If a grab fails, the entries added by this call are
// undone, while those held earlier stay. A combination listed twice finds its own first entry and
// is not grabbed again.
Status X11Shortcuts::register_all(const std::vector<std::string>& accelerators) {
  std::vector<Accelerator> parsed;
  for (const std::string& text : accelerators) {
    HINTO_TRY(acc, parse_accelerator(text));
    parsed.push_back(std::move(acc));
  }
  std::vector<std::string> added;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    auto it = entries_.find(parsed[i].canonical);
    if (it != entries_.end()) {
      // Registering a combination we hold again (e.g. after a reload) keeps the grab.
      it->second.text = accelerators[i];
      continue;
    }
    // A failed grab still uses up its id, so numbers may have gaps.
    Entry e{parsed[i], accelerators[i], next_id_++, 0, 0};
    if (auto st = grab(e); !st.ok()) {
      for (const std::string& c : added) {
        ungrab(entries_.at(c));
        entries_.erase(c);
      }
      return st;
    }
    added.push_back(e.acc.canonical);
    entries_.emplace(e.acc.canonical, std::move(e));
  }
  return ok_status();
}

// Checks the whole list before releasing anything, so one unknown shortcut leaves the others
// registered.
Status X11Shortcuts::unregister_all(const std::vector<std::string>& accelerators) {
  std::vector<std::string> keys;
  for (const std::string& text : accelerators) {
    HINTO_TRY(acc, parse_accelerator(text));
    if (!entries_.count(acc.canonical)) return err("shortcut \"" + text + "\" is not registered");
    keys.push_back(acc.canonical);
  }
  for (const std::string& k : keys) {
    auto it = entries_.find(k);
    if (it == entries_.end()) continue;  // listed twice
    ungrab(it->second);
    // Forget a press still in progress, so the coming release is not matched to a shortcut that no
    // longer exists.
    for (auto p = pressed_.begin(); p != pressed_.end();)
      p = p->second == k ? pressed_.erase(p) : std::next(p);
    entries_.erase(it);
  }
  return ok_status();
}

// Looks only at this object's entries; a combination grabbed by another program gives false.
Result<bool> X11Shortcuts::is_registered(const std::string& accelerator) const {
  HINTO_TRY(acc, parse_accelerator(accelerator));
  return entries_.count(acc.canonical) > 0;
}

void X11Shortcuts::on_key(bool press, unsigned keycode, unsigned state) {
  auto send = [&](const Entry& e, bool pressed) { on_event_(ShortcutEvent{e.text, e.id, pressed}); };
  if (press) {
    for (const auto& [canonical, e] : entries_) {
      if (e.keycode != keycode || (state & kModMask) != e.mods) continue;
      // Held keys repeat their press; one Pressed per press.
      if (pressed_.count(keycode)) return;
      pressed_[keycode] = canonical;
      send(e, true);
      return;
    }
    return;
  }
  // Releases may come with the modifiers already gone: match the key alone.
  auto p = pressed_.find(keycode);
  if (p == pressed_.end()) return;
  // Look up before erasing, because the erase destroys the string p refers to.
  auto it = entries_.find(p->second);
  pressed_.erase(p);
  if (it != entries_.end()) send(it->second, false);
}

}  // namespace hinto::platform

namespace hinto::platform {
std::unique_ptr<GlobalShortcuts> make_global_shortcuts(std::function<void(const ShortcutEvent&)> on_event) {
  return std::make_unique<X11Shortcuts>(std::move(on_event));
}
}  // namespace hinto::platform
