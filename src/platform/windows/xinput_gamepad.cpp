// Game controllers through XInput (xinput1_4, else xinput9_1_0, opened at run time): the four
// user slots, read as states; a press is a button that is down now and was not at the last read.
// Virtual controllers (tests, automation) sit in further slots of this process and are read the
// same way, each change of theirs in order.
#include <windows.h>

#include <xinput.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/gamepad_input.h"
#include "platform/windows/text.h"

namespace hinto::platform {

namespace {

using GetState = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);

struct XInputLibrary {
  HMODULE module = nullptr;
  GetState get_state = nullptr;
  std::string error;
};

const XInputLibrary& xinput() {
  static const XInputLibrary lib = [] {
    XInputLibrary l;
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput9_1_0.dll", L"xinput1_3.dll"}) {
      l.module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (l.module) break;
    }
    if (!l.module) {
      l.error = win::last_error_text("XInput is not available");
      return l;
    }
    l.get_state = reinterpret_cast<GetState>(reinterpret_cast<void*>(GetProcAddress(l.module, "XInputGetState")));
    if (!l.get_state) l.error = "XInput lacks XInputGetState";
    return l;  // kept for the life of the process, like the library itself
  }();
  return lib;
}

// The standard layout, in the order presses of one read are reported.
struct Mapping {
  WORD bit;
  PadButton button;
};
constexpr Mapping kButtons[] = {
    {XINPUT_GAMEPAD_DPAD_UP, PadButton::dpad_up},       {XINPUT_GAMEPAD_DPAD_DOWN, PadButton::dpad_down},
    {XINPUT_GAMEPAD_DPAD_LEFT, PadButton::dpad_left},   {XINPUT_GAMEPAD_DPAD_RIGHT, PadButton::dpad_right},
    {XINPUT_GAMEPAD_START, PadButton::other},           {XINPUT_GAMEPAD_BACK, PadButton::other},
    {XINPUT_GAMEPAD_LEFT_THUMB, PadButton::left_stick}, {XINPUT_GAMEPAD_RIGHT_THUMB, PadButton::right_stick},
    {XINPUT_GAMEPAD_LEFT_SHOULDER, PadButton::other},   {XINPUT_GAMEPAD_RIGHT_SHOULDER, PadButton::other},
    {XINPUT_GAMEPAD_A, PadButton::south},               {XINPUT_GAMEPAD_B, PadButton::east},
    {XINPUT_GAMEPAD_X, PadButton::west},                {XINPUT_GAMEPAD_Y, PadButton::north},
};

WORD bit_of(PadButton b) {
  for (const Mapping& m : kButtons)
    if (m.button == b) return m.bit;
  return XINPUT_GAMEPAD_START;  // "other"
}

// Virtual controllers of this process: each keeps the button states it went through since the
// last read, so a tap between two reads is still a press.
struct VirtualPads {
  std::mutex mutex;
  int next_id = 1;
  std::map<int, std::deque<WORD>> changes;  // by id; the back is the current state
};

VirtualPads& virtual_pads() {
  static VirtualPads* pads = new VirtualPads;  // never destroyed: used from any thread until exit
  return *pads;
}

class XInputGamepad final : public GamepadInput {
 public:
  explicit XInputGamepad(GetState get_state) : get_state_(get_state) {}

  void poll() override {
    const auto now = std::chrono::steady_clock::now();
    // An empty slot is slow to ask about; look for newly plugged controllers once a second.
    const bool look_for_new = now >= next_empty_check_;
    if (look_for_new) next_empty_check_ = now + std::chrono::seconds(1);
    for (DWORD slot = 0; slot < XUSER_MAX_COUNT; ++slot) {
      Slot& s = slots_[slot];
      if (!s.connected && !look_for_new) continue;
      XINPUT_STATE state{};
      if (get_state_(slot, &state) != ERROR_SUCCESS) {
        s.connected = false;
        continue;
      }
      if (!s.connected) {
        // Buttons already down when the controller appears are not presses.
        s = Slot{true, state.dwPacketNumber, state.Gamepad.wButtons};
        continue;
      }
      if (state.dwPacketNumber == s.packet) continue;
      s.packet = state.dwPacketNumber;
      take(s.buttons, state.Gamepad.wButtons);
    }
    VirtualPads& v = virtual_pads();
    std::lock_guard lock(v.mutex);
    for (auto it = virtual_.begin(); it != virtual_.end();)
      it = v.changes.count(it->first) ? std::next(it) : virtual_.erase(it);  // detached
    for (auto& [id, changes] : v.changes) {
      auto [it, added] = virtual_.emplace(id, changes.empty() ? WORD(0) : changes.back());
      if (added) {
        while (changes.size() > 1) changes.pop_front();
        continue;
      }
      for (WORD buttons : changes) take(it->second, buttons);
      while (changes.size() > 1) changes.pop_front();
    }
  }

  bool next_press(PadButton& button) override {
    if (presses_.empty()) return false;
    button = presses_.front();
    presses_.pop_front();
    return true;
  }

  void drop_pending() override { presses_.clear(); }

  int connected() const override {
    int n = static_cast<int>(virtual_.size());
    for (const Slot& s : slots_) n += s.connected ? 1 : 0;
    return n;
  }

  bool both_sticks_held() const override {
    constexpr WORD both = XINPUT_GAMEPAD_LEFT_THUMB | XINPUT_GAMEPAD_RIGHT_THUMB;
    for (const Slot& s : slots_)
      if (s.connected && (s.buttons & both) == both) return true;
    for (const auto& [id, buttons] : virtual_)
      if ((buttons & both) == both) return true;
    return false;
  }

 private:
  struct Slot {
    bool connected = false;
    DWORD packet = 0;
    WORD buttons = 0;
  };

  void take(WORD& last, WORD now) {
    const WORD pressed = static_cast<WORD>(now & ~last);
    for (const Mapping& m : kButtons)
      if (pressed & m.bit) presses_.push_back(m.button);
    last = now;
  }

  GetState get_state_;
  Slot slots_[XUSER_MAX_COUNT];
  std::chrono::steady_clock::time_point next_empty_check_{};
  std::map<int, WORD> virtual_;  // by id: the buttons as last read
  std::deque<PadButton> presses_;
};

class XInputVirtualGamepad final : public VirtualGamepad {
 public:
  XInputVirtualGamepad() {
    VirtualPads& v = virtual_pads();
    std::lock_guard lock(v.mutex);
    id_ = v.next_id++;
    v.changes[id_].push_back(0);
  }
  ~XInputVirtualGamepad() override {
    VirtualPads& v = virtual_pads();
    std::lock_guard lock(v.mutex);
    v.changes.erase(id_);
  }

  Status set_button(PadButton button, bool pressed) override {
    VirtualPads& v = virtual_pads();
    std::lock_guard lock(v.mutex);
    auto& changes = v.changes[id_];
    WORD now = changes.back();
    now = pressed ? static_cast<WORD>(now | bit_of(button)) : static_cast<WORD>(now & ~bit_of(button));
    if (now != changes.back()) changes.push_back(now);
    return ok_status();
  }

 private:
  int id_ = 0;
};

}  // namespace

Result<std::unique_ptr<GamepadInput>> open_gamepad_input() {
  const XInputLibrary& lib = xinput();
  if (!lib.error.empty()) return err(lib.error);
  return std::unique_ptr<GamepadInput>(std::make_unique<XInputGamepad>(lib.get_state));
}

Result<std::unique_ptr<VirtualGamepad>> attach_virtual_gamepad() {
  return std::unique_ptr<VirtualGamepad>(std::make_unique<XInputVirtualGamepad>());
}

}  // namespace hinto::platform
