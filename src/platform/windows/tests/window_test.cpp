// The overlay window and the UI loop on the real window system as Wine implements it (under Xvfb):
// styles, DPI-scaled size, the window steps, monitors, content protection and Alt+F4 typed with
// SendInput.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/main_window.h"
#include "platform/windows/tests/message_pump.h"

namespace hinto::platform::windows {
namespace {

using win::testing::pump_until;

TEST(OverlayProcess, ManifestMakesItPerMonitorV2Aware) {
  // Reads what is in effect on this thread, which by default comes from the program's manifest, so
  // a build without the manifest fails here.
  DPI_AWARENESS_CONTEXT context = GetThreadDpiAwarenessContext();
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(context), DPI_AWARENESS_PER_MONITOR_AWARE);
  // Version 2 where the system has it (Windows 10 1703 and later); Wine 8 knows only version 1.
  if (IsValidDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
    EXPECT_TRUE(AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
  else
    std::printf("per-monitor DPI awareness version 2 is unknown here: version 1 is in effect\n");
}

// Each pair is a virtual key and whether it goes down. The whole list goes to one SendInput call,
// so no other input can slip in between. Each key pressed needs its own release in the list, or it
// stays down for later tests.
void send_keys(std::initializer_list<std::pair<WORD, bool>> keys) {
  std::vector<INPUT> inputs;
  for (auto [vk, down] : keys) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    inputs.push_back(in);
  }
  // SendInput returns how many events it inserted; a smaller number means that input was blocked.
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

class OverlayWindow : public ::testing::Test {
 protected:
  // The callbacks are in place before the window exists, so moves and sizes reported during
  // creation are recorded too. Tests that count events clear the lists first.
  void SetUp() override {
    MainWindowEvents events;
    events.moved = [this](int x, int y) { moves_.push_back({x, y}); };
    events.resized = [this](RECT r) { sizes_.push_back({r.right - r.left, r.bottom - r.top}); };
    events.close_requested = [this] { ++closes_; };
    events.focused = [this] { ++focused_; };
    auto w = MainWindow::create(L"Hinto test", std::move(events));
    ASSERT_TRUE(w.ok()) << w.error();
    window_ = std::move(*w);
    window_->show();
    window_->focus();
    // The change of foreground window is not immediate, so tests begin only once it has happened.
    ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == window_->hwnd(); }));
  }
  UINT dpi() const { return GetDpiForWindow(window_->hwnd()); }
  // Logical to physical pixels, with 96 DPI as 100 %. MulDiv rounds to the nearest whole number:
  // at 144 DPI, 100 becomes 150, and 7 becomes 10.5 and so 11. The window has to round the same
  // way.
  int px(int logical) const { return MulDiv(logical, static_cast<int>(dpi()), 96); }

  std::unique_ptr<MainWindow> window_;
  std::vector<POINT> moves_;
  std::vector<SIZE> sizes_;
  int closes_ = 0, focused_ = 0;
};

TEST_F(OverlayWindow, HasTheStylesOfABorderlessTopmostToolWindow) {
  HWND h = window_->hwnd();
  auto style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
  auto ex = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE));
  const struct {
    const char* what;
    DWORD bits, flags;
    bool want;
  } cases[] = {
      {"pop-up", style, WS_POPUP, true},
      {"resizable edges", style, WS_THICKFRAME, false},
      {"caption", style, WS_CAPTION, false},
      {"border", style, WS_BORDER, false},
      {"maximize box", style, WS_MAXIMIZEBOX, false},
      {"always on top", ex, WS_EX_TOPMOST, true},
      {"tool window (no taskbar button)", ex, WS_EX_TOOLWINDOW, true},
      {"forced taskbar button", ex, WS_EX_APPWINDOW, false},
      {"click-through", ex, WS_EX_TRANSPARENT, false},
  };
  // Compares against all bits of the flag, because WS_CAPTION is made of two bits, one of which is
  // WS_BORDER. A test for any bit would mix the two up.
  for (const auto& c : cases) EXPECT_EQ((c.bits & c.flags) == c.flags, c.want) << c.what;
  // Not a child of anything and owned by nobody: a top-level window of its own.
  EXPECT_EQ(GetAncestor(h, GA_ROOT), h);
  EXPECT_EQ(GetWindow(h, GW_OWNER), nullptr);
}

TEST_F(OverlayWindow, IsVisibleAndFocusedOnceShownAndFocused) {
  EXPECT_TRUE(window_->visible());
  EXPECT_TRUE(IsWindowVisible(window_->hwnd()));
  EXPECT_EQ(GetForegroundWindow(), window_->hwnd());
  EXPECT_EQ(GetFocus(), window_->hwnd());
  EXPECT_GE(focused_, 1) << "the shell hands the focus on to the web view from this event";
}

TEST_F(OverlayWindow, SizeIsTheLogicalSizeScaledForTheMonitorsDpi) {
  // Run again by OverlayAtAnotherDpi with the system's DPI changed.
  char expect[16] = {};
  // The variable is set only for the second run. It proves that the changed DPI took effect there;
  // otherwise the sizes would just be checked at the old scale again.
  if (GetEnvironmentVariableA("HINTO_EXPECT_DPI", expect, sizeof expect)) {
    EXPECT_EQ(dpi(), std::stoul(expect));
  }
  EXPECT_EQ(window_->scale(), dpi() / 96.0);
  Size inner = window_->inner_size();
  EXPECT_EQ(inner.width, px(kMainWidth));
  EXPECT_EQ(inner.height, px(kMainHeight));
  // No frame: the outer frame is the client area.
  Rect outer = window_->outer_frame();
  EXPECT_EQ(outer.size.width, inner.width);
  EXPECT_EQ(outer.size.height, inner.height);

  // The client fixes another size; the engine hears the new client size.
  sizes_.clear();
  window_->set_fixed_size(320, 240);
  inner = window_->inner_size();
  EXPECT_EQ(inner.width, px(320));
  EXPECT_EQ(inner.height, px(240));
  ASSERT_FALSE(sizes_.empty());
  // Only the last report counts: a change may be told in more than one step, but it must end at
  // the new size.
  EXPECT_EQ(sizes_.back().cx, px(320));
  EXPECT_EQ(sizes_.back().cy, px(240));
}

// The system's DPI is read when a process starts: a second run of this program at 144 DPI (150 %)
// checks the size and the logical moves again, where the scale is no whole number (its filter
// leaves this test out of the second run).
TEST(OverlayAtAnotherDpi, SizeAndMovesFollowTheDpi) {
  HKEY desktop = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &desktop),
            ERROR_SUCCESS);
  DWORD old = 0, size = sizeof old;
  // Remembers whether the value existed at all. If it did not, it is deleted afterwards instead of
  // being written back as 0.
  bool had = RegQueryValueExW(desktop, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&old), &size) == ERROR_SUCCESS;
  DWORD dpi = 144;
  ASSERT_EQ(RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi),
            ERROR_SUCCESS);
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring command = std::wstring(L"\"") + exe +
                         L"\" --gtest_filter=OverlayWindow.SizeIs*:OverlayWindow.Move*:OverlayWindow.StartsCentred*";
  // The child process inherits the environment, so the variable is set just for the start and
  // removed right after it. Later tests in this process then do not expect 144 DPI.
  SetEnvironmentVariableW(L"HINTO_EXPECT_DPI", L"144");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
  // constant.
  BOOL started = CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"HINTO_EXPECT_DPI", nullptr);
  // Starts at 1, so a result that was never read counts as a failure.
  DWORD code = 1;
  if (started) {
    // Waits up to four minutes. If the child is still running then, its exit code reads as
    // STILL_ACTIVE, which is not 0, and the test fails.
    WaitForSingleObject(pi.hProcess, 240000);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // The setting is put back before the assertions on the child's result, since a failed
  // ASSERT_TRUE would leave the function and keep the user's desktop at 144 DPI.
  if (had)
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old), sizeof old);
  else
    RegDeleteValueW(desktop, L"LogPixels");
  RegCloseKey(desktop);
  ASSERT_TRUE(started);
  EXPECT_EQ(code, 0u) << "the run at 144 DPI failed (its output is above)";
}

TEST_F(OverlayWindow, ItsEdgesDoNotResize) {
  // Where a resizable window answers "border", this one answers "client" (or nothing at all).
  Rect r = window_->outer_frame();
  // The left, right and bottom edges and the lower right corner. The right and bottom bounds lie
  // just outside the window, hence the -1: at x 100 and width 300 the last column is 399.
  const POINT edges[] = {{r.position.x, r.position.y + r.size.height / 2},
                         {r.position.x + r.size.width - 1, r.position.y + r.size.height / 2},
                         {r.position.x + r.size.width / 2, r.position.y + r.size.height - 1},
                         {r.position.x + r.size.width - 1, r.position.y + r.size.height - 1}};
  for (POINT p : edges) {
    // Asks the window directly with screen coordinates, as the system does before it picks a
    // resize cursor or starts sizing.
    LRESULT hit = SendMessageW(window_->hwnd(), WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    EXPECT_EQ(hit, HTCLIENT) << p.x << "," << p.y;
  }
}

TEST_F(OverlayWindow, HideShowFocusAndRestore) {
  window_->hide();
  EXPECT_FALSE(window_->visible());
  EXPECT_FALSE(IsWindowVisible(window_->hwnd()));
  window_->hide();  // twice is harmless
  EXPECT_FALSE(window_->visible());

  window_->show();
  EXPECT_TRUE(window_->visible());

  // Another window takes the focus; focus() brings ours back to the front.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == other; }));
  window_->focus();
  EXPECT_TRUE(pump_until([&] { return GetForegroundWindow() == window_->hwnd(); }));
  DestroyWindow(other);

  // Minimized through the system and not through the window's own methods, so restore() has to
  // cope with a state it did not set itself.
  ShowWindow(window_->hwnd(), SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(window_->hwnd()));
  window_->restore();
  EXPECT_FALSE(IsIconic(window_->hwnd()));
  EXPECT_EQ(window_->inner_size().width, px(kMainWidth)) << "restored at its own size";
}

TEST_F(OverlayWindow, MoveTakesLogicalPixelsAndReportsThePhysicalCornerOnce) {
  // Creation and showing may already have reported positions; the counts below are for move()
  // alone.
  moves_.clear();
  window_->move(100, 120);
  Rect r = window_->outer_frame();
  // The argument is logical, the frame and the event are physical: at 144 DPI, move(100, 120) puts
  // the corner at 150,180.
  EXPECT_EQ(r.position.x, px(100));
  EXPECT_EQ(r.position.y, px(120));
  ASSERT_EQ(moves_.size(), 1u);
  EXPECT_EQ(moves_[0].x, px(100));
  EXPECT_EQ(moves_[0].y, px(120));
  // The same position again moves nothing, so a listener that stores the position is not called
  // needlessly.
  window_->move(100, 120);  // no change, no event
  EXPECT_EQ(moves_.size(), 1u);
  window_->set_fixed_size(300, 300);  // a size change alone is no move
  EXPECT_EQ(moves_.size(), 1u);
  window_->move(7, 9);
  ASSERT_EQ(moves_.size(), 2u);
  // 7 is the telling value in the 144 DPI run: 10.5 must round to 11 here as in px().
  EXPECT_EQ(moves_[1].x, px(7));
}

TEST_F(OverlayWindow, MonitorsWithTheirWorkAreas) {
  std::vector<Monitor> all = all_monitors();
  ASSERT_FALSE(all.empty());
  int primaries = 0;
  for (const Monitor& m : all) {
    // Adds 1 for the primary monitor and 0 for the others; the sum must come to exactly one.
    primaries += m.primary;
    EXPECT_TRUE(m.name.has_value());
    EXPECT_GT(m.area.size.width, 0);
    EXPECT_GT(m.scale, 0);
    // The work area lies inside the monitor.
    EXPECT_GE(m.work_area.position.x, m.area.position.x);
    EXPECT_GE(m.work_area.position.y, m.area.position.y);
    EXPECT_LE(m.work_area.position.x + m.work_area.size.width, m.area.position.x + m.area.size.width);
    EXPECT_LE(m.work_area.position.y + m.work_area.size.height, m.area.position.y + m.area.size.height);
  }
  EXPECT_EQ(primaries, 1);
  // The primary monitor is the screen the system reports, and its work area is what it says.
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  for (const Monitor& m : all) {
    if (!m.primary) continue;
    // Windows puts the origin of the desktop's coordinates at the primary monitor's top-left
    // corner, while other monitors may have negative positions.
    EXPECT_EQ(m.area.position.x, 0);
    EXPECT_EQ(m.area.position.y, 0);
    EXPECT_EQ(m.area.size.width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(m.area.size.height, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(m.work_area.position.x, work.left);
    EXPECT_EQ(m.work_area.size.height, work.bottom - work.top);
  }
  // The window's monitor is the one holding its top-left corner.
  window_->move(10, 10);
  Monitor current = window_->monitor();
  EXPECT_TRUE(current.primary);
  EXPECT_EQ(current.scale, window_->scale());
}

TEST_F(OverlayWindow, StartsCentredInThePrimaryWorkArea) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  Rect r = window_->outer_frame();
  // Halving whole numbers drops a remainder on both sides of the comparison, so the centres may
  // differ by one pixel.
  EXPECT_NEAR(r.position.x + r.size.width / 2, (work.left + work.right) / 2, 1);
  EXPECT_NEAR(r.position.y + r.size.height / 2, (work.top + work.bottom) / 2, 1);
}

TEST_F(OverlayWindow, ContentProtectionIsReportedHonestly) {
  // Whatever the system can do, the answer matches what it does: success only with the window
  // really excluded from capture, and a failure leaves nothing half set.
  Status on = window_->set_content_protection(true);
  // Starts at a value that neither branch accepts, so an affinity that was never filled in cannot
  // pass for a result.
  DWORD affinity = 0xFFFF;
  ASSERT_TRUE(GetWindowDisplayAffinity(window_->hwnd(), &affinity));
  if (on.ok()) {
    EXPECT_EQ(affinity, 0x11u) << "WDA_EXCLUDEFROMCAPTURE";
  } else {
    EXPECT_EQ(affinity, static_cast<DWORD>(WDA_NONE));
    EXPECT_NE(on.error().find("capture"), std::string::npos) << on.error();
    std::printf("content protection here: %s\n", on.error().c_str());
  }
  // Turning protection off must succeed even where turning it on failed, and it leaves the window
  // capturable again.
  Status off = window_->set_content_protection(false);
  EXPECT_TRUE(off.ok()) << off.error();
  ASSERT_TRUE(GetWindowDisplayAffinity(window_->hwnd(), &affinity));
  EXPECT_EQ(affinity, static_cast<DWORD>(WDA_NONE));
}

TEST_F(OverlayWindow, DraggingNeedsAHeldButton) {
  // The high bit means the button is down at this moment. If it were held already, the refusal
  // below could not be tested.
  ASSERT_FALSE(GetAsyncKeyState(VK_LBUTTON) & 0x8000);
  Status st = window_->start_dragging();
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("button"), std::string::npos) << st.error();
}

// Each step moves the pointer to a screen position and adds the given button flags; with flags of
// 0 it is a plain move.
void send_mouse(std::initializer_list<std::pair<DWORD, POINT>> steps) {
  std::vector<INPUT> inputs;
  int w = GetSystemMetrics(SM_CXSCREEN) - 1, h = GetSystemMetrics(SM_CYSCREEN) - 1;
  for (auto [flags, at] : steps) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    // Absolute mouse coordinates run from 0 to 65535 across the primary screen whatever its size.
    // On a screen 1024 wide, w is 1023, so pixel 0 maps to 0 and pixel 1023 to 65535.
    in.mi.dx = MulDiv(at.x, 65535, w);
    in.mi.dy = MulDiv(at.y, 65535, h);
    in.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs.push_back(in);
  }
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

TEST_F(OverlayWindow, DraggingWithTheHeldButtonMovesTheWindow) {
  window_->move(200, 200);
  moves_.clear();
  Rect before = window_->outer_frame();
  POINT grab{before.position.x + 50, before.position.y + 50};
  // The pointer goes to the grab point first and the button goes down there, so the drag starts
  // from a known place inside the window.
  send_mouse({{0, grab}, {MOUSEEVENTF_LEFTDOWN, grab}});
  // Injected input takes effect a little later, and start_dragging() refuses while the button does
  // not yet read as held.
  ASSERT_TRUE(pump_until([] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }));
  Status st = window_->start_dragging();
  ASSERT_TRUE(st.ok()) << st.error();
  POINT mid{grab.x + 30, grab.y + 20}, end{grab.x + 60, grab.y + 40};
  // Sent only after start_dragging() has returned, from the same thread: the call must not wait
  // for the drag to end. The middle point makes it a movement in steps and not one jump.
  send_mouse({{0, mid}, {0, end}, {MOUSEEVENTF_LEFTUP, end}});
  ASSERT_TRUE(pump_until([&] {
    Rect now = window_->outer_frame();
    // Done only when the window has followed the pointer by 60,40 and the button is up again, so
    // that no drag or held button is left for the next test.
    return now.position.x == before.position.x + 60 && now.position.y == before.position.y + 40 &&
           !(GetAsyncKeyState(VK_LBUTTON) & 0x8000);
  })) << "the window is at " << window_->outer_frame().position.x << "," << window_->outer_frame().position.y;
  ASSERT_FALSE(moves_.empty());
  EXPECT_EQ(moves_.back().x, before.position.x + 60);
  EXPECT_EQ(moves_.back().y, before.position.y + 40);
}

TEST_F(OverlayWindow, AltF4AsksToCloseAndNothingElseDoes) {
  // Typed before Alt+F4 and delivered in order, so if Escape or Q asked to close as well, closes_
  // would be more than 1 below.
  send_keys({{VK_ESCAPE, true}, {VK_ESCAPE, false}, {'Q', true}, {'Q', false}});
  send_keys({{VK_MENU, true}, {VK_F4, true}, {VK_F4, false}, {VK_MENU, false}});
  ASSERT_TRUE(pump_until([&] { return closes_ > 0; }));
  EXPECT_EQ(closes_, 1);
  // Asking is all: the window stays until its owner tears it down.
  EXPECT_TRUE(IsWindow(window_->hwnd()));
}

TEST(UiLoop, TasksPostedFromAnyThreadRunOnItInOrder) {
  auto made = UiLoop::create();
  ASSERT_TRUE(made.ok()) << made.error();
  UiLoop& loop = **made;
  const DWORD ui = GetCurrentThreadId();
  constexpr int kThreads = 3, kEach = 200;
  // The lists and the counter done are touched only by tasks on the UI thread, so they need no
  // lock. off_thread is atomic because it counts exactly the tasks that break this rule.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_thread{0};
  int done = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        loop.post([&, t, i] {
          if (GetCurrentThreadId() != ui) ++off_thread;
          seen[t].push_back(i);
          // The 600th task, whichever thread posted it, ends the loop. Were a single task lost,
          // run() would not return.
          if (++done == kThreads * kEach) loop.quit(7);
        });
    });
  EXPECT_EQ(loop.run(), 7);
  // The tasks refer to locals of this test, and the threads to the loop, so all threads are joined
  // before either goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(off_thread.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
    // Order is promised for each posting thread by itself. How the three threads' tasks interleave
    // is left open.
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TEST(UiLoop, DelayedTasksRunAfterThoseAlreadyPostedAndQuitBeforeRunReturnsAtOnce) {
  auto made = UiLoop::create();
  ASSERT_TRUE(made.ok()) << made.error();
  UiLoop& loop = **made;
  std::vector<std::string> order;
  // Posted first and with no delay, yet it must run after "now", which is posted later with
  // post(). Its own follow-up comes last and ends the loop.
  loop.post_after(0, [&] {
    order.push_back("later");
    loop.post_after(20, [&] {
      order.push_back("last");
      loop.quit(3);
    });
  });
  loop.post([&] { order.push_back("now"); });
  EXPECT_EQ(loop.run(), 3);
  // From another thread too, on the UI thread.
  const DWORD ui = GetCurrentThreadId();
  DWORD ran_on = 0;
  // The thread has finished before run() is called, so the delayed task must be kept while no loop
  // is running.
  std::thread([&] { loop.post_after(10, [&] { ran_on = GetCurrentThreadId(); loop.quit(4); }); }).join();
  // The same loop runs a second time: the earlier quit(3) has been used up and does not end this
  // run.
  EXPECT_EQ(loop.run(), 4);
  EXPECT_EQ(ran_on, ui);
  EXPECT_EQ(order, (std::vector<std::string>{"now", "later", "last"}));

  auto second = UiLoop::create();
  ASSERT_TRUE(second.ok());
  (*second)->quit(5);
  // The quit came before the run and no task is waiting, so the code must have been remembered, or
  // run() would wait forever.
  EXPECT_EQ((*second)->run(), 5);
}

}  // namespace
}  // namespace hinto::platform::windows
