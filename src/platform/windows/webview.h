// The web view inside the main window: Microsoft Edge WebView2 from the system's Evergreen runtime,
// reached through COM interfaces declared in webview2_com.h. The shell owns the window; this owns
// the engine, our origin, the page transport and the trust rules.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell.h"

namespace hinto::platform::windows {

struct WebViewConfig {
  std::wstring user_data_folder;  // per user, under the application id
  bool automation = false;
  bool release = true;            // no devtools, default context menu or downloads
  std::string config_script;      // before any script of our main frame, only there
  std::function<Resource(std::string_view path)> resource;
  std::function<void(std::string json, std::shared_ptr<Reply> reply)> on_call;
  std::function<void(std::string_view mark, double epoch_ms)> on_page_mark;  // may be unset
  std::function<void(std::string_view url)> open_external;  // new windows, links leaving our origin
  std::function<void()> on_ready;  // the engine is up and our document is loading
  // The engine could not start or went away: the text says so for the player.
  std::function<void(std::string text)> on_failed;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Fills the parent window's client rectangle (physical pixels).
  virtual void set_bounds(RECT bounds) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void focus() = 0;
  // Scripts run in the order given; those given before the engine is up wait for it. UI thread.
  virtual void run_script(std::string script) = 0;
};

// Our application-local origin: the embedded files are served under it, and only its documents
// in the main frame get the configuration and may call the host.
inline constexpr std::string_view kWebViewOrigin = "http://hinto.localhost";

// What the player is told when the runtime is missing (the host shows it and ends).
inline constexpr std::string_view kWebViewRuntimeMissing =
    "Hinto needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
    "Download the Evergreen Runtime from Microsoft's page "
    "https://developer.microsoft.com/microsoft-edge/webview2/ (\"Evergreen Standalone Installer\"), "
    "install it, then start Hinto again.";

// The installed Evergreen runtime's folder (where its loader would find it), or why there is none.
Result<std::wstring> find_webview_runtime();

// Starts the engine inside `parent`; completion comes later through on_ready or on_failed, while the
// UI thread's message loop runs. Fails at once when no runtime is installed, with the player's text.
Result<std::unique_ptr<WebView>> make_webview(HWND parent, WebViewConfig config);

}  // namespace hinto::platform::windows
