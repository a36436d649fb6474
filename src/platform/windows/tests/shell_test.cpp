// The whole Windows shell: window, engine and loop. Without a runtime the player gets one message
// box and no window; with the stand-in runtime (tests/standin_webview/, found through the runtime
// folder variable as a fixed-version runtime would be) the loop runs, scripts from several threads
// reach the engine in order, Alt+F4 ends the loop and an engine failure ends it with an error.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"
#include "platform/windows/main_window.h"
#include "platform/windows/tests/message_pump.h"
#include "platform/windows/text.h"
#include "platform/windows/webview.h"

namespace hinto::platform {
namespace {

using win::testing::pump_until;

// The folder comes without a trailing backslash, so callers add one before a file name.
std::wstring own_folder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

// The smallest configuration the tests start a shell with: one client document at /index.html and
// a 404 for other paths.
ShellConfig config() {
  ShellConfig c;
  c.product_name = "Hinto";
  c.app_id = "app.hinto.ShellTest";
  c.config_script = "window.__cfg = 1;";
  c.resource = [](std::string_view path) {
    if (path == "/index.html") return Resource{200, "text/html", "<!doctype html><title>t</title>"};
    return Resource{404, "text/plain", "not found"};
  };
  return c;
}

// Watches for message boxes of this process on a thread of its own, notes their title and text,
// and closes each with OK as a player would.
class BoxWatcher {
 public:
  // The thread starts in the constructor body, when the flag, the mutex and the list it uses are
  // already built. It scans the top-level windows about every 50 ms until stop_ is set.
  BoxWatcher() {
    thread_ = std::thread([this] {
      while (!stop_) {
        HWND box = nullptr;
        // Passing the last box back in continues the search behind it, so a dialog of another
        // process is stepped over and does not end the scan.
        while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr))) {
          DWORD pid = 0;
          GetWindowThreadProcessId(box, &pid);
          if (pid != GetCurrentProcessId() || !IsWindowVisible(box)) continue;
          wchar_t title[256] = {}, text[2048] = {};
          GetWindowTextW(box, title, 256);
          GetDlgItemTextW(box, 0xFFFF, text, 2048);  // the box's message
          {
            // The box is noted before it is closed. The code that opened it goes on only after the
            // close, so by then seen() already holds the entry. The lock is released before the
            // message is sent.
            std::lock_guard lock(mutex_);
            seen_.push_back({win::narrow(title), win::narrow(text)});
          }
          SendMessageW(box, WM_COMMAND, IDOK, 0);
          // The handle may be gone after OK, so it cannot serve as the starting point of a further
          // search; the next round begins from the top.
          break;
        }
        Sleep(50);
      }
    });
  }
  // Joining can take one more scan and its 50 ms sleep; the members must outlive the thread.
  ~BoxWatcher() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::pair<std::string, std::string>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> seen_;
  std::thread thread_;
};

// On failure the error is recorded as a test failure and null comes back, so callers check the
// pointer before they use it.
std::unique_ptr<Shell> new_shell(ShellConfig c = config()) {
  int argc = 1;
  char arg0[] = "hinto";
  char* args[] = {arg0, nullptr};
  char** argv = args;
  auto shell = make_shell(std::move(c), argc, argv);
  EXPECT_TRUE(shell.ok()) << shell.error();
  return shell.ok() ? std::move(*shell) : nullptr;
}

TEST(WindowsShell, WithoutTheRuntimeThePlayerIsToldOnceAndNoWindowStays) {
  // A null value removes the variable, so no runtime folder is left over from the environment.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  ASSERT_FALSE(windows::find_webview_runtime().ok()) << "a runtime is registered in this prefix";
  auto shell = new_shell();
  ASSERT_TRUE(shell);
  Status st = ok_status();
  {
    // The watcher has to run before the window is created: a message box blocks this thread until
    // something closes it.
    BoxWatcher boxes;
    st = shell->create_main_window();
    auto seen = boxes.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "Hinto");
    EXPECT_EQ(seen[0].second, std::string(windows::kWebViewRuntimeMissing));
  }
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), std::string(windows::kWebViewRuntimeMissing));
  EXPECT_EQ(FindWindowExW(nullptr, nullptr, windows::kMainWindowClass, nullptr), nullptr);
  EXPECT_FALSE(shell->visible());
  EXPECT_FALSE(shell->outer_frame().ok());
}

TEST(WindowsShell, MissingClientDocumentIsRefusedBeforeAnyWindow) {
  ShellConfig c = config();
  // Even /index.html is answered with 404, so make_shell itself has to fail and there is no shell
  // to ask for a window.
  c.resource = [](std::string_view) { return Resource{404, "text/plain", ""}; };
  int argc = 0;
  char** argv = nullptr;
  auto shell = make_shell(std::move(c), argc, argv);
  ASSERT_FALSE(shell.ok());
  EXPECT_NE(shell.error().find("client document"), std::string::npos);
}

// The stand-in engine's own record, from the copy the shell loaded.
struct Standin {
  HMODULE module = nullptr;
  // The export is looked up by name in the loaded module at each call. -1 means that the export
  // was not found or that standin_count does not know the name.
  int count(const wchar_t* what) const {
    auto f = reinterpret_cast<int (*)(LPCWSTR)>(reinterpret_cast<void*>(GetProcAddress(module, "standin_count")));
    return f ? f(what) : -1;
  }
  std::string text(const wchar_t* what, int i = 0) const {
    auto f = reinterpret_cast<const wchar_t* (*)(LPCWSTR, int)>(
        reinterpret_cast<void*>(GetProcAddress(module, "standin_text")));
    return f ? win::narrow(f(what, i)) : std::string();
  }
  void process_failed() const {
    auto f = reinterpret_cast<void (*)(int)>(reinterpret_cast<void*>(GetProcAddress(module, "standin_process_failed")));
    if (f) f(0);  // the browser process exited
  }
  bool has_view() const {
    auto f = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "standin_has_view")));
    return f && f();
  }
  void reset() const {
    auto f = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "standin_reset")));
    if (f) f();
  }
};

class ShellWithStandin : public ::testing::Test {
 protected:
  // Builds the folder layout of a runtime once for the suite. The process id in the path keeps
  // test runs side by side from sharing a folder.
  static void SetUpTestSuite() {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    folder_ = std::wstring(tmp) + L"hinto-shell-runtime-" + std::to_wstring(GetCurrentProcessId()) + L"\\121.0.0.1";
    std::wstring dir = folder_ + L"\\EBWebView\\x64";
    // The search starts at index 3, behind a drive root such as C:\, and creates each parent in
    // turn, since CreateDirectoryW makes one level only. Folders that exist already just make the
    // call fail, which is ignored.
    for (std::size_t at = dir.find(L'\\', 3); at != std::wstring::npos; at = dir.find(L'\\', at + 1))
      CreateDirectoryW(dir.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(dir.c_str(), nullptr);
    dll_ = dir + L"\\EmbeddedBrowserWebView.dll";
    ASSERT_TRUE(CopyFileW((own_folder() + L"\\standin_webview.dll").c_str(), dll_.c_str(), FALSE))
        << win::last_error_text("copying the stand-in runtime");
  }
  void SetUp() override {
    // Must be set before the shell creates its window, because that step looks for the runtime.
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder_.c_str());
    shell_ = new_shell();
    ASSERT_TRUE(shell_);
    Status st = shell_->create_main_window();
    ASSERT_TRUE(st.ok()) << st.error();
    // Finds a module already loaded from exactly this path and loads nothing itself, so null shows
    // that the shell took no copy from here.
    standin_.module = GetModuleHandleW(dll_.c_str());
    ASSERT_NE(standin_.module, nullptr) << "the shell did not load the stand-in runtime";
  }
  void TearDown() override {
    if (shell_) shell_->shutdown();
    standin_.reset();
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  }
  HWND main_window() const { return FindWindowExW(nullptr, nullptr, windows::kMainWindowClass, nullptr); }

  static inline std::wstring folder_, dll_;
  std::unique_ptr<Shell> shell_;
  Standin standin_;
};

TEST_F(ShellWithStandin, TheWindowIsUpFocusedAndTheEngineInsideIt) {
  HWND w = main_window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(shell_->visible());
  // The system may bring the window to the front a little later, so messages are pumped until it
  // does.
  EXPECT_TRUE(pump_until([&] { return GetForegroundWindow() == w; }));
  Result<Size> inner = shell_->inner_size();
  ASSERT_TRUE(inner.ok());
  // The inner size is in physical pixels: at 144 DPI a logical width of 1000 would have to come
  // out as 1500.
  EXPECT_EQ(inner->width, MulDiv(windows::kMainWidth, static_cast<int>(GetDpiForWindow(w)), 96));
  std::string data = standin_.text(L"user_data_folder");
  EXPECT_NE(data.find("\\app.hinto.ShellTest\\WebView2"), std::string::npos) << data;
  // The shell's window steps act on this same window.
  shell_->hide();
  EXPECT_FALSE(IsWindowVisible(w));
  shell_->show();
  EXPECT_TRUE(IsWindowVisible(w));
  shell_->move(40, 50);
  Result<Rect> frame = shell_->outer_frame();
  ASSERT_TRUE(frame.ok());
  // move takes logical units and outer_frame answers in pixels: at a scale of 1.5, 40 becomes 60.
  EXPECT_EQ(frame->position.x, static_cast<int>(40 * shell_->scale_factor()));
  ASSERT_TRUE(shell_->current_monitor().has_value());
  EXPECT_FALSE(shell_->monitors().empty());
}

TEST_F(ShellWithStandin, ScriptsFromSeveralThreadsReachTheEngineInOrder) {
  constexpr int kThreads = 3, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) shell_->run_script("m(" + std::to_string(t) + "," + std::to_string(i) + ");");
    });
  // All senders have ended before run() starts, so the test also covers scripts handed over while
  // no loop is running.
  for (auto& t : threads) t.join();
  std::string all;
  auto collect = [&] {
    all.clear();
    for (int i = 0, n = standin_.count(L"executed"); i < n; ++i) all += standin_.text(L"executed", i);
  };
  // Reposts itself every 20 ms until the last script of each thread has arrived, then quits. The
  // three searches name threads 2, 0 and 1, so a change of kThreads needs a change here too. The
  // function captures itself by reference and must live until run() returns.
  std::function<void()> poll = [&] {
    collect();
    if (all.find("m(" + std::to_string(kThreads - 1) + "," + std::to_string(kEach - 1) + ");") != std::string::npos &&
        all.find("m(0," + std::to_string(kEach - 1) + ");") != std::string::npos &&
        all.find("m(1," + std::to_string(kEach - 1) + ");") != std::string::npos)
      shell_->quit(0);
    else
      shell_->post_after(20, poll);
  };
  shell_->post(poll);
  EXPECT_EQ(shell_->run(), 0);
  collect();
  // Order is promised within a thread only; scripts of different threads may interleave freely.
  // Each script must therefore stand no earlier than the one before it from the same thread.
  for (int t = 0; t < kThreads; ++t) {
    std::size_t at = 0;
    for (int i = 0; i < kEach; ++i) {
      // The closing bracket keeps script 1 from being found inside script 10: "m(0,1);" is no part
      // of "m(0,10);".
      std::size_t next = all.find("m(" + std::to_string(t) + "," + std::to_string(i) + ");");
      ASSERT_NE(next, std::string::npos) << t << "," << i;
      EXPECT_GE(next, at) << "thread " << t << " script " << i << " out of order";
      at = next;
    }
  }
}

TEST_F(ShellWithStandin, AltF4EndsTheLoop) {
  HWND w = main_window();
  ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == w; }));
  // Posted, so that the keys are typed once the loop is running and can act on them.
  shell_->post([] {
    INPUT in[4]{};
    // Alt goes down first and up last, and both keys are released, so no key stays down for the
    // tests that follow.
    const std::pair<WORD, DWORD> keys[] = {{VK_MENU, 0}, {VK_F4, 0}, {VK_F4, KEYEVENTF_KEYUP}, {VK_MENU, KEYEVENTF_KEYUP}};
    for (int i = 0; i < 4; ++i) {
      in[i].type = INPUT_KEYBOARD;
      in[i].ki.wVk = keys[i].first;
      in[i].ki.dwFlags = keys[i].second;
    }
    SendInput(4, in, sizeof(INPUT));
  });
  EXPECT_EQ(shell_->run(), 0);
}

TEST_F(ShellWithStandin, AnEngineThatGoesAwayIsToldAndEndsTheLoopWithAnError) {
  BoxWatcher boxes;
  // Once the engine's view is up, its browser process goes away.
  std::function<void()> fail = [&] {
    // The view appears only after jobs posted to the message loop have run, so this asks again
    // every 20 ms until it is there.
    if (standin_.has_view())
      standin_.process_failed();
    else
      shell_->post_after(20, fail);
  };
  shell_->post(fail);
  shell_->post_after(120000, [this] { shell_->quit(99); });  // only so that a fault cannot hang the run
  // The engine's failure has to give 1; the timer would give 99, so a run that only timed out
  // fails here.
  EXPECT_EQ(shell_->run(), 1);
  auto seen = boxes.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "Hinto");
  EXPECT_FALSE(seen[0].second.empty());
}

}  // namespace
}  // namespace hinto::platform
