// Global shortcuts: RegisterHotKey on a message-only window that lives on a thread of its own, so
// a busy UI thread cannot delay a press. Windows reports only the press (WM_HOTKEY); the release is
// the main key going up, seen by a low-level keyboard hook on the same thread while a combination
// is registered (GetAsyncKeyState polling where the hook cannot be set). Events are handed to the
// UI thread through a second message-only window created there.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/accelerator.h"
#include "platform/shortcuts.h"
#include "platform/windows/hotkey_keys.h"
#include "platform/windows/text.h"

namespace hinto::platform {

namespace {

constexpr UINT kDeliver = WM_APP + 1;     // to the UI window: events are queued
constexpr UINT kRegister = WM_APP + 2;    // to the hotkey window: lParam = Request*
constexpr UINT kUnregister = WM_APP + 3;  // to the hotkey window: wParam = id
constexpr UINT kReleasePollMs = 15;

constexpr wchar_t kHotkeyClass[] = L"HintoHotkeys";
constexpr wchar_t kDeliveryClass[] = L"HintoHotkeyEvents";

struct Request {
  int id;
  win::HotKey key;
  DWORD error = 0;
};

bool register_class(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

class WinShortcuts final : public GlobalShortcuts {
 public:
  explicit WinShortcuts(std::function<void(const ShortcutEvent&)> on_event);
  ~WinShortcuts() override;

  Status register_all(const std::vector<std::string>& accelerators) override;
  Status unregister_all(const std::vector<std::string>& accelerators) override;
  Result<bool> is_registered(const std::string& accelerator) const override;

 private:
  // What the hotkey thread knows of one registration.
  struct Live {
    std::string text;
    unsigned vk = 0;
    bool held = false;
  };
  struct Entry {
    std::string text;
    int id = 0;
  };

  static LRESULT CALLBACK hotkey_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK delivery_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK key_hook(int code, WPARAM wp, LPARAM lp);
  void key_seen(unsigned vk, bool down);
  void update_hook(HWND hwnd);
  void run();
  Status ready() const;
  void push(const Live& live, int id, bool pressed);
  void deliver();
  void unregister_id(int id) { SendMessageW(hotkey_wnd_, kUnregister, static_cast<WPARAM>(id), 0); }

  std::function<void(const ShortcutEvent&)> on_event_;
  HWND delivery_ = nullptr;
  HWND hotkey_wnd_ = nullptr;
  std::string start_error_;
  std::thread thread_;

  std::mutex mutex_;  // guards live_ and queue_ (UI thread and hotkey thread)
  std::condition_variable started_;
  bool start_done_ = false;
  std::map<int, Live> live_;
  std::deque<ShortcutEvent> queue_;
  HHOOK hook_ = nullptr;  // hotkey thread only
  bool down_[256] = {};   // each key as the hook last saw it

  std::map<std::string, Entry> entries_;  // UI thread only, by canonical form
  int next_id_ = 1;
};

WinShortcuts::WinShortcuts(std::function<void(const ShortcutEvent&)> on_event) : on_event_(std::move(on_event)) {
  if (!register_class(kDeliveryClass, delivery_proc) || !register_class(kHotkeyClass, hotkey_proc)) {
    start_error_ = win::last_error_text("global shortcuts: cannot register the window class");
    return;
  }
  delivery_ = CreateWindowExW(0, kDeliveryClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
  if (!delivery_) {
    start_error_ = win::last_error_text("global shortcuts: cannot create the event window");
    return;
  }
  SetWindowLongPtrW(delivery_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  started_.wait(lock, [this] { return start_done_; });
}

WinShortcuts::~WinShortcuts() {
  if (hotkey_wnd_) PostMessageW(hotkey_wnd_, WM_CLOSE, 0, 0);
  if (thread_.joinable()) thread_.join();
  if (delivery_) DestroyWindow(delivery_);
}

// The hotkey thread's object, for the keyboard hook (which has no context argument).
thread_local WinShortcuts* t_hook_owner = nullptr;

void WinShortcuts::run() {
  t_hook_owner = this;
  HWND hwnd = CreateWindowExW(0, kHotkeyClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
  {
    std::lock_guard lock(mutex_);
    if (hwnd) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      hotkey_wnd_ = hwnd;
    } else {
      start_error_ = win::last_error_text("global shortcuts: cannot create the hotkey window");
    }
    start_done_ = true;
  }
  started_.notify_all();
  if (!hwnd) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

LRESULT CALLBACK WinShortcuts::hotkey_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<WinShortcuts*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case kRegister: {
      auto* r = reinterpret_cast<Request*>(lp);
      // MOD_NOREPEAT: a held key does not send WM_HOTKEY again (older systems ignore it; `held`
      // covers them).
      if (!RegisterHotKey(hwnd, r->id, r->key.modifiers | MOD_NOREPEAT, r->key.vk)) {
        r->error = GetLastError();
        std::lock_guard lock(self->mutex_);
        self->live_.erase(r->id);
      }
      self->update_hook(hwnd);
      return 0;
    }
    case kUnregister: {
      int id = static_cast<int>(wp);
      UnregisterHotKey(hwnd, id);
      KillTimer(hwnd, static_cast<UINT_PTR>(id));
      {
        std::lock_guard lock(self->mutex_);
        self->live_.erase(id);
      }
      self->update_hook(hwnd);
      return 0;
    }
    case WM_HOTKEY: {
      int id = static_cast<int>(wp);
      std::lock_guard lock(self->mutex_);
      auto it = self->live_.find(id);
      if (it == self->live_.end() || it->second.held) return 0;  // a repeat of the held key
      self->push(it->second, id, true);
      if (!self->hook_) {
        it->second.held = true;
        SetTimer(hwnd, static_cast<UINT_PTR>(id), kReleasePollMs, nullptr);
      } else if (self->down_[it->second.vk & 0xFF]) {
        it->second.held = true;
      } else {
        // The hook (called before the press became WM_HOTKEY) has already seen the key go up.
        self->push(it->second, id, false);
      }
      return 0;
    }
    case WM_TIMER: {
      int id = static_cast<int>(wp);
      std::lock_guard lock(self->mutex_);
      auto it = self->live_.find(id);
      if (it == self->live_.end()) {
        KillTimer(hwnd, wp);
        return 0;
      }
      // The main key alone decides: modifiers may be let go first.
      if (GetAsyncKeyState(static_cast<int>(it->second.vk)) & 0x8000) return 0;
      KillTimer(hwnd, wp);
      it->second.held = false;
      self->push(it->second, id, false);
      return 0;
    }
    case WM_CLOSE: {
      std::lock_guard lock(self->mutex_);
      for (auto& [id, live] : self->live_) {
        UnregisterHotKey(hwnd, id);
        KillTimer(hwnd, static_cast<UINT_PTR>(id));
      }
      self->live_.clear();
      if (self->hook_) UnhookWindowsHookEx(self->hook_);
      self->hook_ = nullptr;
      DestroyWindow(hwnd);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// Hotkey thread: the hook is there exactly while something is registered, so no other program's
// typing passes through us otherwise.
void WinShortcuts::update_hook(HWND) {
  bool any;
  {
    std::lock_guard lock(mutex_);
    any = !live_.empty();
  }
  if (any && !hook_) {
    hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, key_hook, GetModuleHandleW(nullptr), 0);
  } else if (!any && hook_) {
    UnhookWindowsHookEx(hook_);
    hook_ = nullptr;
  }
}

LRESULT CALLBACK WinShortcuts::key_hook(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION && t_hook_owner) {
    bool down = wp == WM_KEYDOWN || wp == WM_SYSKEYDOWN;
    if (down || wp == WM_KEYUP || wp == WM_SYSKEYUP)
      t_hook_owner->key_seen(reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp)->vkCode, down);
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

// Hotkey thread. The main key alone decides the release: modifiers may be let go first.
void WinShortcuts::key_seen(unsigned vk, bool down) {
  std::lock_guard lock(mutex_);
  down_[vk & 0xFF] = down;
  if (down) return;
  for (auto& [id, live] : live_) {
    if (!live.held || live.vk != vk) continue;
    live.held = false;
    push(live, id, false);
  }
}

// Hotkey thread, mutex held.
void WinShortcuts::push(const Live& live, int id, bool pressed) {
  queue_.push_back(ShortcutEvent{live.text, id, pressed});
  PostMessageW(delivery_, kDeliver, 0, 0);
}

LRESULT CALLBACK WinShortcuts::delivery_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<WinShortcuts*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == kDeliver && self) {
    self->deliver();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void WinShortcuts::deliver() {
  for (;;) {
    ShortcutEvent e;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      e = std::move(queue_.front());
      queue_.pop_front();
    }
    // Presses that were on their way when the combination was unregistered stop here.
    bool current = false;
    for (const auto& [_, entry] : entries_) current = current || entry.id == e.id;
    if (current) on_event_(e);
  }
}

Status WinShortcuts::ready() const {
  if (!hotkey_wnd_) return err(start_error_.empty() ? "global shortcuts are not available" : start_error_);
  return ok_status();
}

Status WinShortcuts::register_all(const std::vector<std::string>& accelerators) {
  HINTO_CHECK(ready());
  struct Parsed {
    Accelerator acc;
    win::HotKey key;
  };
  std::vector<Parsed> parsed;
  for (const std::string& text : accelerators) {
    HINTO_TRY(acc, parse_accelerator(text));
    auto key = win::hotkey_for(acc);
    if (!key) return err("the key of \"" + text + "\" is not on this keyboard");
    parsed.push_back({std::move(acc), *key});
  }
  std::vector<std::string> added;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const std::string& canonical = parsed[i].acc.canonical;
    if (auto it = entries_.find(canonical); it != entries_.end()) {
      // Registering a combination we hold again (e.g. after a reload) keeps the registration.
      it->second.text = accelerators[i];
      std::lock_guard lock(mutex_);
      if (auto l = live_.find(it->second.id); l != live_.end()) l->second.text = accelerators[i];
      continue;
    }
    Request r{next_id_++, parsed[i].key};
    {
      std::lock_guard lock(mutex_);
      live_[r.id] = Live{accelerators[i], r.key.vk, false};
    }
    SendMessageW(hotkey_wnd_, kRegister, 0, reinterpret_cast<LPARAM>(&r));
    if (r.error) {
      {
        std::lock_guard lock(mutex_);
        live_.erase(r.id);
      }
      for (const std::string& c : added) {
        unregister_id(entries_.at(c).id);
        entries_.erase(c);
      }
      if (r.error == ERROR_HOTKEY_ALREADY_REGISTERED)
        return err("shortcut \"" + accelerators[i] + "\" is already taken by another program");
      return err(win::error_text("shortcut \"" + accelerators[i] + "\" could not be registered", r.error));
    }
    added.push_back(canonical);
    entries_.emplace(canonical, Entry{accelerators[i], r.id});
  }
  return ok_status();
}

Status WinShortcuts::unregister_all(const std::vector<std::string>& accelerators) {
  std::vector<std::string> keys;
  for (const std::string& text : accelerators) {
    HINTO_TRY(acc, parse_accelerator(text));
    if (!entries_.count(acc.canonical)) return err("shortcut \"" + text + "\" is not registered");
    keys.push_back(acc.canonical);
  }
  for (const std::string& k : keys) {
    auto it = entries_.find(k);
    if (it == entries_.end()) continue;  // listed twice
    unregister_id(it->second.id);
    entries_.erase(it);
  }
  return ok_status();
}

Result<bool> WinShortcuts::is_registered(const std::string& accelerator) const {
  HINTO_TRY(acc, parse_accelerator(accelerator));
  return entries_.count(acc.canonical) > 0;
}

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts(std::function<void(const ShortcutEvent&)> on_event) {
  return std::make_unique<WinShortcuts>(std::move(on_event));
}

}  // namespace hinto::platform
