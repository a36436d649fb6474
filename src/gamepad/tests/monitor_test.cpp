// The monitor thread with SDL's real game-controller layer and a virtual controller.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "gamepad/monitor.h"
#include "platform/gamepad_input.h"

namespace hinto::gamepad {
namespace {

using platform::PadButton;
using namespace std::chrono_literals;

// What the monitor saw and said, for the test thread to wait on.
struct Observed {
  // Guards every field below. The callbacks change them under this lock while the test thread
  // waits.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;  // "summon" or the nav payload
  int turns = 0;
  int connected = 0;
  std::string failure;

  // Gives up after ten seconds and returns false. The predicate runs with the mutex held, so it
  // reads the fields directly; calling seen() from it would lock the same mutex twice.
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return pred(); });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(m);
    return events;
  }
};

// The real input, telling the test how many controllers it sees.
class WatchedInput final : public platform::GamepadInput {
 public:
  WatchedInput(std::unique_ptr<platform::GamepadInput> real, Observed& o) : real_(std::move(real)), o_(o) {}
  void poll() override {
    // The devices are read before the lock is taken, so a slow poll does not hold up the test
    // thread. No notification follows here: a waiter looks at the new count when the end-of-turn
    // callback wakes it.
    real_->poll();
    std::lock_guard lock(o_.m);
    o_.connected = real_->connected();
  }
  bool next_press(PadButton& b) override { return real_->next_press(b); }
  void drop_pending() override { real_->drop_pending(); }
  int connected() const override { return real_->connected(); }
  bool both_sticks_held() const override { return real_->both_sticks_held(); }

 private:
  std::unique_ptr<platform::GamepadInput> real_;
  Observed& o_;
};

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The controller is attached before the monitor starts, so it is there to be found when the
    // input is opened.
    auto pad = platform::attach_virtual_gamepad();
    ASSERT_TRUE(pad.ok()) << pad.error();
    pad_ = std::move(*pad);
    monitor_ = std::make_unique<Monitor>(
        state_,
        [this]() -> Result<std::unique_ptr<platform::GamepadInput>> {
          HINTO_TRY(real, platform::open_gamepad_input());
          return std::unique_ptr<platform::GamepadInput>(std::make_unique<WatchedInput>(std::move(real), seen_));
        },
        [this](std::string_view event, const nlohmann::json& payload) {
          std::lock_guard lock(seen_.m);
          seen_.events.push_back(event == "gamepad://summon" ? "summon" : payload.get<std::string>());
          seen_.cv.notify_all();
        },
        [this](const std::string& why) {
          std::lock_guard lock(seen_.m);
          // An empty reason becomes "?", because the waiting code takes an empty string to mean
          // that no failure happened.
          seen_.failure = why.empty() ? "?" : why;
          seen_.cv.notify_all();
        },
        [this] {
          std::lock_guard lock(seen_.m);
          ++seen_.turns;
          seen_.cv.notify_all();
        });
    state_.enabled = true;
    monitor_->start();
    // Ends on either outcome, so a monitor that cannot open its input fails on the next check with
    // its reason instead of using up the whole timeout.
    ASSERT_TRUE(seen_.wait([&] { return seen_.connected == 1 || !seen_.failure.empty(); }));
    ASSERT_EQ(seen_.failure, "");
  }
  void TearDown() override {
    // The monitor goes first: its callbacks write to this fixture, and its input still reads the
    // controller that is removed next.
    monitor_.reset();
    pad_.reset();
  }

  void set(PadButton b, bool down) { ASSERT_TRUE(pad_->set_button(b, down).ok()); }
  void tap(PadButton b) {
    set(b, true);
    // Leaves the button down until a later turn has seen it. A press and release set back to back
    // could both fall between two polls.
    after_turns(1);
    set(b, false);
  }
  // Waits until `n` more turns have ended; the last of them began after this call.
  void after_turns(int n) {
    int target;
    {
      std::lock_guard lock(seen_.m);
      // The extra one covers a turn already under way. With 7 turns ended and n = 1 the target is
      // 9: turn 8 may have polled before this call, but turn 9 starts after turn 8 ends and so
      // sees everything set beforehand.
      target = seen_.turns + n + 1;
    }
    ASSERT_TRUE(seen_.wait([&] { return seen_.turns >= target; }));
  }
  void wait_events(size_t n) {
    ASSERT_TRUE(seen_.wait([&] { return seen_.events.size() >= n; })) << "events so far: " << seen_.events.size();
  }

  // The monitor works on this state and calls back into the observed record, so both are declared
  // before it and outlive it.
  GamepadState state_;
  Observed seen_;
  std::unique_ptr<platform::VirtualGamepad> pad_;
  std::unique_ptr<Monitor> monitor_;
};

TEST_F(MonitorTest, NavigationWhileThePanelCapturesInOrderAndNothingForOtherButtons) {
  state_.capture = true;
  for (PadButton b : {PadButton::north, PadButton::west, PadButton::other, PadButton::dpad_down, PadButton::dpad_up,
                      PadButton::dpad_left, PadButton::dpad_right, PadButton::south, PadButton::east})
    tap(b);
  // Six of the nine taps should report. The two further turns give an unwanted seventh event time
  // to arrive before the exact comparison.
  wait_events(6);
  after_turns(2);
  EXPECT_EQ(seen_.seen(), (std::vector<std::string>{"down", "up", "left", "right", "confirm", "back"}));
}

TEST_F(MonitorTest, HeldSticksSummonOnceUntilReleasedOrSwitchedOffAndNavNeedsCapture) {
  tap(PadButton::dpad_down);  // capture off: not reported
  set(PadButton::left_stick, true);
  set(PadButton::right_stick, true);
  wait_events(1);
  // The sticks stay held over these turns, so a monitor that fired on every turn would add events
  // here.
  after_turns(5);
  EXPECT_EQ(seen_.seen(), std::vector<std::string>{"summon"}) << "held: one summon only";

  set(PadButton::right_stick, false);
  // The release has to last for a whole turn; without this wait the sticks could be down again
  // before the monitor noticed.
  after_turns(1);
  set(PadButton::right_stick, true);
  wait_events(2);

  // Off and on again while held: a new summon.
  state_.enabled = false;
  // Likewise, the switch must be seen off for a turn, or the hold would count as one unbroken hold
  // and the third summon would not come.
  after_turns(1);
  state_.enabled = true;
  wait_events(3);
  after_turns(3);
  EXPECT_EQ(seen_.seen(), (std::vector<std::string>{"summon", "summon", "summon"}));
}

TEST_F(MonitorTest, PressesWhileSwitchedOffAreNeverReported) {
  state_.capture = true;
  state_.enabled = false;
  // Makes sure a turn has run with the switch off before the first press, so that no press is
  // handled under the old setting.
  after_turns(1);
  tap(PadButton::dpad_down);
  set(PadButton::left_stick, true);
  set(PadButton::right_stick, true);
  set(PadButton::dpad_left, true);  // still held when the monitor comes back on
  after_turns(1);
  set(PadButton::left_stick, false);
  set(PadButton::right_stick, false);
  after_turns(1);
  state_.enabled = true;
  // Gives the monitor an enabled turn while the left button is still down. A press left over from
  // the off period would show up as "left" ahead of "up".
  after_turns(1);
  set(PadButton::dpad_left, false);
  tap(PadButton::dpad_up);
  wait_events(1);
  after_turns(2);
  EXPECT_EQ(seen_.seen(), std::vector<std::string>{"up"});
}

}  // namespace
}  // namespace hinto::gamepad
