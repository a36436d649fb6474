// Game controllers through SDL2's game-controller API and its controller database. SDL is opened
// at run time, so a machine without it starts normally and only the gamepad is missing.
#include <dlfcn.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include <SDL2/SDL.h>

#include "platform/gamepad_input.h"

namespace hinto::platform {

namespace {

// The part of SDL we call, resolved once per process.
#define HINTO_SDL_FUNCTIONS(X) \
  X(SDL_SetHint) \
  X(SDL_InitSubSystem) \
  X(SDL_QuitSubSystem) \
  X(SDL_GetError) \
  X(SDL_PumpEvents) \
  X(SDL_PeepEvents) \
  X(SDL_FlushEvents) \
  X(SDL_GameControllerOpen) \
  X(SDL_GameControllerClose) \
  X(SDL_GameControllerGetButton) \
  X(SDL_GameControllerGetJoystick) \
  X(SDL_JoystickInstanceID) \
  X(SDL_JoystickAttachVirtualEx) \
  X(SDL_JoystickDetachVirtual) \
  X(SDL_JoystickSetVirtualButton) \
  X(SDL_JoystickOpen) \
  X(SDL_JoystickClose) \
  X(SDL_JoystickGetDeviceInstanceID) \
  X(SDL_NumJoysticks)

// An empty `error` means that every pointer below is set; callers must check it before calling
// through one. Adding a name to the list above both declares its pointer here, typed from SDL's
// own header, and makes sdl() look it up.
struct Sdl {
  void* handle = nullptr;
  std::string error;
#define HINTO_SDL_FN(name) decltype(&::name) name = nullptr;
  HINTO_SDL_FUNCTIONS(HINTO_SDL_FN)
#undef HINTO_SDL_FN
  // SDL's subsystem start and stop are not thread-safe; the monitor and a virtual controller may
  // both ask for them.
  std::mutex init_mutex;
};

// The static's initializer runs once, even with several threads calling, so a failed load is
// remembered in `error` and not tried again.
Sdl& sdl() {
  static Sdl* s = [] {
    auto* s = new Sdl;  // kept for the life of the process, like the library itself
    // Packagers may ship their own copy next to the program.
    const char* name = std::getenv("HINTO_SDL2_LIBRARY");
    // An unset or empty variable falls back to the system library. RTLD_LOCAL keeps SDL's symbols
    // out of the lookups of libraries loaded later.
    s->handle = dlopen(name && *name ? name : "libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!s->handle) {
      const char* e = dlerror();
      s->error = e ? e : "cannot open libSDL2";
      return s;
    }
// Stops at the first missing symbol and names it in the error; the pointers after it stay null.
#define HINTO_SDL_FN(name)                                                \
  s->name = reinterpret_cast<decltype(s->name)>(dlsym(s->handle, #name)); \
  if (!s->name) {                                                         \
    s->error = "libSDL2 lacks " #name " (SDL 2.24 or later is needed)";   \
    return s;                                                             \
  }
    HINTO_SDL_FUNCTIONS(HINTO_SDL_FN)
#undef HINTO_SDL_FN
    // GTK owns SIGINT/SIGTERM; buttons by position (South is the bottom face button on every
    // controller, whatever its label says).
    s->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // from_sdl() and to_sdl() rely on this hint to treat A as the bottom button. Both hints are
    // set before start_sdl() can start the subsystem.
    s->SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    return s;
  }();
  return *s;
}

// SDL counts subsystem starts, so each success here needs exactly one stop_sdl(), and a failure
// needs none. With an input and a virtual controller open the count is 2, and closing either
// leaves the other working.
Status start_sdl() {
  Sdl& s = sdl();
  if (!s.error.empty()) return err(s.error);
  std::lock_guard lock(s.init_mutex);
  if (s.SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0)
    return err(std::string("SDL cannot start its game controllers: ") + s.SDL_GetError());
  return ok_status();
}

void stop_sdl() {
  Sdl& s = sdl();
  std::lock_guard lock(s.init_mutex);
  s.SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS);
}

// Buttons without a position of their own, such as Start or the shoulders, all become `other`.
PadButton from_sdl(Uint8 b) {
  switch (b) {
    case SDL_CONTROLLER_BUTTON_A: return PadButton::south;
    case SDL_CONTROLLER_BUTTON_B: return PadButton::east;
    case SDL_CONTROLLER_BUTTON_Y: return PadButton::north;
    case SDL_CONTROLLER_BUTTON_X: return PadButton::west;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return PadButton::dpad_up;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return PadButton::dpad_down;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return PadButton::dpad_left;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return PadButton::dpad_right;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return PadButton::left_stick;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return PadButton::right_stick;
    default: return PadButton::other;
  }
}

// Reverses from_sdl() for the ten named buttons. `other` is sent as Start, which from_sdl() turns
// back into `other`.
int to_sdl(PadButton b) {
  switch (b) {
    case PadButton::south: return SDL_CONTROLLER_BUTTON_A;
    case PadButton::east: return SDL_CONTROLLER_BUTTON_B;
    case PadButton::north: return SDL_CONTROLLER_BUTTON_Y;
    case PadButton::west: return SDL_CONTROLLER_BUTTON_X;
    case PadButton::dpad_up: return SDL_CONTROLLER_BUTTON_DPAD_UP;
    case PadButton::dpad_down: return SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    case PadButton::dpad_left: return SDL_CONTROLLER_BUTTON_DPAD_LEFT;
    case PadButton::dpad_right: return SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    case PadButton::left_stick: return SDL_CONTROLLER_BUTTON_LEFTSTICK;
    case PadButton::right_stick: return SDL_CONTROLLER_BUTTON_RIGHTSTICK;
    case PadButton::other: return SDL_CONTROLLER_BUTTON_START;
  }
  return SDL_CONTROLLER_BUTTON_START;
}

// Owns the open controllers and one start_sdl() reference. poll() moves SDL's events into `pads_`
// and `presses_`, which the other methods read. Nothing here locks, so calls must not overlap.
class SdlGamepadInput final : public GamepadInput {
 public:
  ~SdlGamepadInput() override {
    Sdl& s = sdl();
    // The handles must be closed while the subsystem still runs, so this comes before stop_sdl().
    for (auto& [id, pad] : pads_) s.SDL_GameControllerClose(pad);
    stop_sdl();
  }

  void poll() override {
    Sdl& s = sdl();
    // SDL_PeepEvents does not gather input by itself; without this pump the queue would get no new
    // device events.
    s.SDL_PumpEvents();
    SDL_Event ev[32];
    int n;
    // Empties the queue in batches: 40 waiting events come out as 32, then 8, then 0 ends the
    // loop. Events of all types are removed, and take() ignores those it has no use for.
    while ((n = s.SDL_PeepEvents(ev, 32, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0) {
      for (int i = 0; i < n; ++i) take(ev[i]);
    }
  }

  bool next_press(PadButton& button) override {
    if (presses_.empty()) return false;
    button = presses_.front();
    presses_.pop_front();
    return true;
  }

  // Forgets only presses that poll() has already collected; events still in SDL's queue appear
  // after the next poll().
  void drop_pending() override { presses_.clear(); }

  int connected() const override { return static_cast<int>(pads_.size()); }

  // Reads the current button state, not the queued presses. Both sticks must be down on the same
  // controller; one on each of two controllers does not count.
  bool both_sticks_held() const override {
    Sdl& s = sdl();
    for (auto& [id, pad] : pads_)
      if (s.SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_LEFTSTICK) &&
          s.SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK))
        return true;
    return false;
  }

 private:
  void take(const SDL_Event& e) {
    Sdl& s = sdl();
    switch (e.type) {
      case SDL_CONTROLLERDEVICEADDED:
        // In an added event `which` is a device index, which shifts as devices come and go, so the
        // map is keyed by the instance id instead.
        if (SDL_GameController* pad = s.SDL_GameControllerOpen(e.cdevice.which)) {
          SDL_JoystickID id = s.SDL_JoystickInstanceID(s.SDL_GameControllerGetJoystick(pad));
          // SDL counts opens of the same controller, so closing a duplicate drops only the extra
          // reference and the stored handle stays valid.
          if (!pads_.emplace(id, pad).second) s.SDL_GameControllerClose(pad);
        }
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        // Here `which` is already the instance id. A controller that never opened is not in the
        // map and is skipped.
        if (auto it = pads_.find(e.cdevice.which); it != pads_.end()) {
          s.SDL_GameControllerClose(it->second);
          pads_.erase(it);
        }
        break;
      case SDL_CONTROLLERBUTTONDOWN:
        presses_.push_back(from_sdl(e.cbutton.button));
        break;
      default:
        break;
    }
  }

  std::unordered_map<SDL_JoystickID, SDL_GameController*> pads_;
  std::deque<PadButton> presses_;
};

// Owns the opened joystick and one start_sdl() reference, and detaches the device when destroyed.
class SdlVirtualGamepad final : public VirtualGamepad {
 public:
  SdlVirtualGamepad(SDL_Joystick* stick, SDL_JoystickID id) : stick_(stick), id_(id) {}
  ~SdlVirtualGamepad() override {
    Sdl& s = sdl();
    s.SDL_JoystickClose(stick_);
    // Detaching takes a device index, so the current one is looked up by instance id. The loop
    // ends after the detach because the indexes have then changed.
    for (int i = 0, n = s.SDL_NumJoysticks(); i < n; ++i)
      if (s.SDL_JoystickGetDeviceInstanceID(i) == id_) {
        s.SDL_JoystickDetachVirtual(i);
        break;
      }
    stop_sdl();
  }

  // SDL applies the new state at its next joystick update, so a reader sees the press only after
  // its next poll().
  Status set_button(PadButton button, bool pressed) override {
    Sdl& s = sdl();
    if (s.SDL_JoystickSetVirtualButton(stick_, to_sdl(button), pressed ? SDL_PRESSED : SDL_RELEASED) != 0)
      return err(s.SDL_GetError());
    return ok_status();
  }

 private:
  SDL_Joystick* stick_;
  SDL_JoystickID id_;
};

}  // namespace

// The reference taken here passes to the object, whose destructor gives it back.
Result<std::unique_ptr<GamepadInput>> open_gamepad_input() {
  HINTO_CHECK(start_sdl());
  return std::unique_ptr<GamepadInput>(std::make_unique<SdlGamepadInput>());
}

Result<std::unique_ptr<VirtualGamepad>> attach_virtual_gamepad() {
  HINTO_CHECK(start_sdl());
  Sdl& s = sdl();
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  // Covers every value to_sdl() can return.
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.vendor_id = 0x045e;  // the layout of a common wired controller
  desc.product_id = 0x028e;
  desc.name = "Hinto virtual controller";
  int index = s.SDL_JoystickAttachVirtualEx(&desc);
  // A failed attach and a failed open both leave `stick` null and share the path below.
  SDL_Joystick* stick = index < 0 ? nullptr : s.SDL_JoystickOpen(index);
  if (!stick) {
    // The text is copied first because stopping SDL may change or free it.
    std::string why = s.SDL_GetError();
    stop_sdl();
    return err("cannot attach a virtual controller: " + why);
  }
  return std::unique_ptr<VirtualGamepad>(std::make_unique<SdlVirtualGamepad>(stick, s.SDL_JoystickInstanceID(stick)));
}

}  // namespace hinto::platform
