// The web view's side of the WebView2 contract, against a stand-in runtime of ours
// (standin_webview/): found through the same registry lookup as the real runtime, created through
// the same exported function, driven as a page would drive the engine. What the stand-in cannot
// show (the real engine's behaviour) stays unverified here.
#include <windows.h>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/embedded_assets.h"
#include "bridge/dispatch.h"
#include "platform/windows/tests/message_pump.h"
#include "platform/windows/text.h"
#include "platform/windows/webview.h"
#include "platform/windows/webview2_com.h"

namespace hinto::platform::windows {
namespace {

// Relative to HKEY_CURRENT_USER: set_registration writes this key and remove_registration deletes
// it, so neither step needs administrator rights.
constexpr const wchar_t* kClientKey = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Used both as the registered version and as the name of the folder that SetUpTestSuite builds
// under runtime_root(). The two must agree, because the runtime is looked up at location +
// version.
constexpr const wchar_t* kVersion = L"120.0.1.2";
const std::string kOrigin(kWebViewOrigin);

std::wstring own_folder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

// GetTempPathW ends its result with a backslash, so the folder name is appended directly. The
// process id in the name keeps two runs at the same time out of each other's files.
std::wstring runtime_root() {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + L"hinto-webview-" + std::to_wstring(GetCurrentProcessId());
}

// The stand-in's test exports, from the copy the host loads.
struct Standin {
  void (*reset)() = nullptr;
  int (*has_view)() = nullptr;
  // Fills in the status, the content type and the body, and returns the body's length in bytes, or
  // -1 when the host left the request unanswered.
  int (*request)(LPCWSTR, int*, wchar_t*, int, char*, int) = nullptr;
  void (*post_message)(LPCWSTR, LPCWSTR) = nullptr;
  // The second argument says whether the user started the navigation. The result is 1 when the
  // host cancelled it and 0 when it went ahead.
  int (*navigate)(LPCWSTR, int) = nullptr;
  int (*new_window)(LPCWSTR) = nullptr;
  int (*permission)(LPCWSTR, int) = nullptr;
  int (*frame_permission)(LPCWSTR, int) = nullptr;
  int (*download)() = nullptr;
  void (*process_failed)(int) = nullptr;
  // Gives the length of a recorded list such as "posted", but also plain values such as "visible"
  // or the colour under "background".
  int (*count)(LPCWSTR) = nullptr;
  // The index picks an entry of a recorded list. Single values such as "source" are read at index
  // 0, the default in str().
  const wchar_t* (*text)(LPCWSTR, int) = nullptr;
  int (*setting)(LPCWSTR) = nullptr;
  HWND (*parent)() = nullptr;

  std::string str(const wchar_t* what, int i = 0) const { return win::narrow(text(what, i)); }
  std::vector<std::string> list(const wchar_t* what) const {
    std::vector<std::string> out;
    for (int i = 0, n = count(what); i < n; ++i) out.push_back(str(what, i));
    return out;
  }
};

// F is deduced from the field, so the export is called with the signature declared in Standin.
// Nothing checks that signature against the library: a changed export needs its field changed too.
template <class F>
void bind(HMODULE m, F& f, const char* name) {
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  ASSERT_NE(f, nullptr) << name;
}

// Creates the key, or opens it if it is there, and writes the two values the lookup reads: the
// folder holding the version folders, and the version.
void set_registration(const std::wstring& location, const std::wstring& version) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kClientKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"location", 0, REG_SZ, reinterpret_cast<const BYTE*>(location.c_str()),
                 static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t)));
  RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                 static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// The result is ignored because the key is often absent, as in SetUp before a test has registered
// anything.
void remove_registration() { RegDeleteKeyW(HKEY_CURRENT_USER, kClientKey); }

std::string brotli(std::string_view data) {
  // The buffer starts at the encoder's own upper bound plus a little room, since the compressed
  // size is known only afterwards.
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  // Goes in as the room available and comes back as the number of bytes written, to which the
  // buffer is then cut.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A few client files, stored as the build stores them.
struct Files {
  // Tests pick bodies by index: 0 is the script, 1 the page, 2 the binary file. The last one needs
  // its explicit length of 10 because it contains null bytes, at which a plain literal would end.
  std::vector<std::pair<std::string, std::string>> plain = {
      {"/assets/app.js", "export const answer = 42;\n"},
      {"/index.html", "<!doctype html><title>Hinto</title><script type=module src=/assets/app.js></script>"},
      {"/vad.wasm", std::string("\0asm\x01\0\0\0\xff\xfe", 10)},
  };
  std::vector<std::string> packed;
  // The entries only point into plain and packed. Neither may change after the constructor, and a
  // copied Files would still point at the strings of the one it was copied from.
  std::vector<EmbeddedFile> table;
  Files() {
    // All bodies are packed before any address is taken. A growing vector moves its strings, which
    // would leave pointers taken earlier dangling.
    for (auto& [path, body] : plain) packed.push_back(brotli(body));
    for (std::size_t i = 0; i < plain.size(); ++i) {
      auto* b = reinterpret_cast<const unsigned char*>(packed[i].data());
      // An entry is the path, the first packed byte, the address one past the last, and the size
      // after decompression.
      table.push_back({plain[i].first.c_str(), b, b + packed[i].size(), plain[i].second.size()});
    }
  }
};

class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The runtime's folder layout, with the stand-in as the engine's library.
    std::wstring dir = runtime_root() + L"\\" + kVersion + L"\\EBWebView\\x64";
    SHCreateDirectory(dir);
    dll_ = dir + L"\\EmbeddedBrowserWebView.dll";
    // FALSE lets the copy replace an existing file, as when a process id comes round again and its
    // old folder is still there.
    ASSERT_TRUE(CopyFileW((own_folder() + L"\\standin_webview.dll").c_str(), dll_.c_str(), FALSE))
        << win::last_error_text("copying the stand-in");
  }
  // Creates each parent in turn, since CreateDirectoryW makes only the last level. The search
  // starts at index 3 to step over the drive: for C:\\a\\b it makes C:\\a and then C:\\a\\b.
  // Errors are ignored because some levels already exist.
  static void SHCreateDirectory(const std::wstring& dir) {
    for (std::size_t at = dir.find(L'\\', 3); at != std::wstring::npos; at = dir.find(L'\\', at + 1))
      CreateDirectoryW(dir.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(dir.c_str(), nullptr);
  }

  void SetUp() override {
    // WebView2 has to be created on a thread in a single-threaded apartment that pumps messages.
    // Repeating the call on the same thread with the same mode changes nothing.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A null value deletes the variable. With the registration removed as well, both ways of
    // finding a runtime are closed until a test opens one.
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
    remove_registration();
    // STATIC is a system class, so no class has to be registered. The window stays hidden: the
    // view needs only its handle as parent.
    parent_ = CreateWindowExW(0, L"STATIC", L"hinto web view test", WS_OVERLAPPEDWINDOW, 0, 0, 400, 500, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    view_.reset();
    if (s_.reset) s_.reset();
    remove_registration();
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
    DestroyWindow(parent_);
  }

  void load_standin() {
    // Loading the same path again yields the module already in the process, so these exports see
    // the state that the host's calls change. The reference is kept, so the pointers stay valid
    // after a view has gone.
    HMODULE m = LoadLibraryW(dll_.c_str());
    ASSERT_NE(m, nullptr);
    bind(m, s_.reset, "standin_reset");
    bind(m, s_.has_view, "standin_has_view");
    bind(m, s_.request, "standin_request");
    bind(m, s_.post_message, "standin_post_message");
    bind(m, s_.navigate, "standin_navigate");
    bind(m, s_.new_window, "standin_new_window");
    bind(m, s_.permission, "standin_permission");
    bind(m, s_.frame_permission, "standin_frame_permission");
    bind(m, s_.download, "standin_download");
    bind(m, s_.process_failed, "standin_process_failed");
    bind(m, s_.count, "standin_count");
    bind(m, s_.text, "standin_text");
    bind(m, s_.setting, "standin_setting");
    bind(m, s_.parent, "standin_parent");
    // Records from an earlier test would otherwise still be there, because the module stays loaded
    // between tests.
    s_.reset();
  }

  // Registers the stand-in as the user's runtime and starts the view on it, up to our page.
  void start(WebViewConfig config) {
    // A fatal assertion in a helper leaves only that helper. This macro makes start() stop as
    // well, and tests wrap start() in it for the same reason.
    ASSERT_NO_FATAL_FAILURE(load_standin());
    set_registration(runtime_root(), kVersion);
    // The folder, resource and on_call are filled in only where the test left them empty. The
    // three callbacks further down are always replaced, so a test that needs its own on_failed has
    // to call make_webview itself.
    if (config.user_data_folder.empty()) config.user_data_folder = runtime_root() + L"\\data";
    // This and the other callbacks capture the fixture, so the view must not outlive it. TearDown
    // resets the view first.
    if (!config.resource) config.resource = [this](std::string_view path) { return embedded_resource(files_.table, path); };
    if (!config.on_call) config.on_call = [this](std::string json, std::shared_ptr<Reply> reply) { on_call(std::move(json), reply); };
    config.open_external = [this](std::string_view url) { opened_.emplace_back(url); };
    config.on_ready = [this] { ready_ = true; };
    config.on_failed = [this](std::string text) { failures_.push_back(std::move(text)); };
    auto view = make_webview(parent_, std::move(config));
    ASSERT_TRUE(view.ok()) << view.error();
    view_ = std::move(*view);
    // Creation finishes through messages, so the thread has to pump. Waiting for the source too
    // means our page is current when a test begins to post. A reported failure ends the wait
    // early, and the next assertion shows its text.
    ASSERT_TRUE(win::testing::pump_until([&] { return (ready_ && s_.str(L"source") == kOrigin + "/index.html") ||
                                                      !failures_.empty(); }));
    ASSERT_TRUE(failures_.empty()) << failures_.front();
  }

  // The host's real dispatch, with a key, a command that answers at once and one that answers later.
  void on_call(std::string json, std::shared_ptr<Reply> reply) {
    // Recorded before parsing and before the key check, so calls_ holds whatever passed the view's
    // own checks, including calls that dispatch then refuses.
    calls_.push_back(json);
    auto message = parse_call_message(json);
    if (!message) return reply->fail(message.error());
    // The completion holds the reply. For "later" it is parked in held_, and that keeps the reply
    // alive until the test answers.
    dispatch_call(commands_, *message, "the-key", [reply](CommandResult r) {
      if (r.ok())
        reply->answer(r->dump());
      else
        reply->fail(r.error());
    });
  }
  // Not called by the fixture: a test that needs the commands calls it before it posts. "echo"
  // answers with its arguments inside the call; "later" only parks its completion.
  void SetUpCommands() {
    commands_.add("echo", [](const Args& a) -> CommandResult { return a.raw(); });
    commands_.add_async("later", [this](const Args& a, Completion done) {
      held_.emplace_back(a.raw().value("n", 0), std::move(done));
    });
  }

  // The arguments go in as raw JSON, and the command and key are not escaped, so they must contain
  // no quotes. message(1, "echo", "{}", "k") gives {"id":1,"cmd":"echo","args":{},"key":"k"}.
  std::string message(int id, std::string_view cmd, std::string_view args, std::string_view key) {
    return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + std::string(cmd) + "\",\"args\":" + std::string(args) +
           ",\"key\":\"" + std::string(key) + "\"}";
  }
  // The source is the address of the document the message claims to come from, on which the view
  // bases its origin check.
  void post(const std::string& source, const std::string& json) {
    s_.post_message(win::widen(source).c_str(), win::widen(json).c_str());
  }

  // Static because SetUpTestSuite sets it before any fixture object exists.
  static inline std::wstring dll_;
  HWND parent_ = nullptr;
  Standin s_;
  Files files_;
  std::unique_ptr<WebView> view_;
  bool ready_ = false;
  std::vector<std::string> failures_, opened_, calls_;
  CommandTable commands_;
  // Calls to "later" in order of arrival, each as its argument n (0 if absent) with the completion
  // that answers it.
  std::vector<std::pair<int, Completion>> held_;
};

TEST_F(WebViewTest, WithoutARuntimeTheViewFailsAtOnceWithThePlayersText) {
  // A folder that exists but has no version folder inside. Its parent was already made by
  // SetUpTestSuite, so a single CreateDirectoryW is enough.
  std::wstring empty_folder = runtime_root() + L"\\nothing";
  CreateDirectoryW(empty_folder.c_str(), nullptr);
  struct Case {
    const char* name;
    std::wstring location, version;
  };
  for (const Case& c : {Case{"no registration", L"", L""},
                        Case{"left behind by an uninstall", runtime_root(), L"0.0.0.0"},
                        Case{"a registration whose folder has no engine", empty_folder, kVersion}}) {
    remove_registration();
    if (!c.location.empty()) set_registration(c.location, c.version);
    EXPECT_FALSE(find_webview_runtime().ok()) << c.name;
    // A failure known at once is returned and must not be reported a second time through
    // on_failed.
    bool failed_later = false;
    WebViewConfig config;
    config.on_failed = [&](std::string) { failed_later = true; };
    auto view = make_webview(parent_, std::move(config));
    ASSERT_FALSE(view.ok()) << c.name;
    EXPECT_EQ(view.error(), std::string(kWebViewRuntimeMissing)) << c.name;
    EXPECT_FALSE(failed_later);
  }
  // What the player reads: what is missing and where Microsoft offers it.
  std::string text(kWebViewRuntimeMissing);
  EXPECT_NE(text.find("Microsoft Edge WebView2 Runtime"), std::string::npos);
  EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos);
}

TEST_F(WebViewTest, FindsTheRuntimeThroughItsRegistrationOrTheBrowserFolderVariable) {
  // The trailing backslash is deliberate: the path found must contain one separator before the
  // version, not two.
  set_registration(runtime_root() + L"\\", kVersion);
  auto found = find_webview_runtime();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, runtime_root() + L"\\" + kVersion);

  remove_registration();
  ASSERT_FALSE(find_webview_runtime().ok());
  // The variable names the version's own folder, whereas the registration names the folder above
  // it.
  std::wstring folder = runtime_root() + L"\\" + kVersion;
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.c_str());
  found = find_webview_runtime();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, folder);
}

TEST_F(WebViewTest, StartsInTheWindowWithOurDataFolderSettingsAndPage) {
  SetUpCommands();
  WebViewConfig config;
  config.user_data_folder = runtime_root() + L"\\Hinto\\WebView2";
  config.config_script = "window.__HINTO_CONFIG__ = {bridgeKey: 'the-key'};";
  ASSERT_NO_FATAL_FAILURE(start(std::move(config)));
  EXPECT_EQ(s_.count(L"created"), 1);
  EXPECT_EQ(s_.str(L"user_data_folder"), win::narrow(runtime_root() + L"\\Hinto\\WebView2"));
  EXPECT_EQ(s_.count(L"runtime_kind"), 0);  // installed
  EXPECT_EQ(s_.str(L"target_version"), win::narrow(kVersion));
  EXPECT_EQ(s_.parent(), parent_);
  EXPECT_EQ(s_.count(L"visible"), 1);
  // The colour carries alpha in its top byte, so shifting by 24 leaves alpha alone: 0 is
  // transparent, 255 opaque. The cast to unsigned keeps a set top bit from being smeared over the
  // result.
  EXPECT_EQ(static_cast<unsigned>(s_.count(L"background")) >> 24, 0u) << "the view's background is transparent";
  // A release build: no devtools, no default context menu.
  EXPECT_EQ(s_.setting(L"AreDevToolsEnabled"), 0);
  EXPECT_EQ(s_.setting(L"AreDefaultContextMenusEnabled"), 0);
  EXPECT_EQ(s_.setting(L"IsWebMessageEnabled"), 1);
  EXPECT_EQ(s_.list(L"filters"), std::vector<std::string>{kOrigin + "/*"});
  EXPECT_EQ(s_.list(L"navigated"), std::vector<std::string>{kOrigin + "/index.html"});
  // The configuration script is in place before our page loads, and only for our top document.
  ASSERT_EQ(s_.count(L"document_scripts"), 1);
  std::string script = s_.str(L"document_scripts");
  EXPECT_NE(script.find("window.__HINTO_CONFIG__ = {bridgeKey: 'the-key'};"), std::string::npos);
  // Found at position 0, so nothing runs ahead of the check. With the closing brace at the end,
  // the bridge key stays inside the block that only our top document enters.
  EXPECT_EQ(script.find("if (window === window.top && window.location.origin === \"" + kOrigin + "\") {"), 0u)
      << script;
  EXPECT_EQ(script.back(), '}');

  view_.reset();
  EXPECT_EQ(s_.count(L"closed"), 1);
}

TEST_F(WebViewTest, ADebugBuildKeepsDevtoolsAndTheContextMenu) {
  WebViewConfig config;
  // Has to be asked for: the test above leaves release alone and gets the locked-down settings.
  config.release = false;
  ASSERT_NO_FATAL_FAILURE(start(std::move(config)));
  EXPECT_EQ(s_.setting(L"AreDevToolsEnabled"), 1);
  EXPECT_EQ(s_.setting(L"AreDefaultContextMenusEnabled"), 1);
}

TEST_F(WebViewTest, ServesOurFilesDecompressedWithTheirContentTypes) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  struct Case {
    std::string url;
    int status;
    std::string type, body;
  };
  // The second address shows that a query does not take part in the file lookup. An unknown path
  // under our origin is answered with a 404 and not left to the network.
  std::vector<Case> cases = {
      {kOrigin + "/index.html", 200, "text/html; charset=utf-8", files_.plain[1].second},
      {kOrigin + "/assets/app.js?v=3", 200, "text/javascript; charset=utf-8", files_.plain[0].second},
      {kOrigin + "/vad.wasm", 200, "application/wasm", files_.plain[2].second},
      {kOrigin + "/missing.png", 404, "text/plain; charset=utf-8", "not found"},
  };
  for (const Case& c : cases) {
    int status = 0;
    wchar_t type[256] = {};
    std::string body(4096, '\0');
    int n = s_.request(win::widen(c.url).c_str(), &status, type, 256, body.data(), static_cast<int>(body.size()));
    ASSERT_GE(n, 0) << c.url << ": the host gave no answer";
    // Cut to the returned length and not at the first null, because the binary file begins with
    // one.
    body.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(status, c.status) << c.url;
    EXPECT_EQ(win::narrow(type), c.type) << c.url;
    EXPECT_EQ(body, c.body) << c.url;
  }
  // Other origins are not ours to answer (the engine goes to the network for them).
  int status = 0;
  wchar_t type[64] = {};
  char body[64];
  // The last two begin with the text of our origin, so a plain prefix comparison would wrongly
  // accept them. The host name has to match to its end.
  for (const char* url : {"https://example.com/index.html", "http://hinto.localhost.evil.example/index.html",
                          "http://hinto.localhostx/index.html"})
    EXPECT_EQ(s_.request(win::widen(url).c_str(), &status, type, 64, body, 64), -1) << url;
}

TEST_F(WebViewTest, BridgeCallsNeedOurOriginAndKeyAndRepliesFollowTheAnswers) {
  SetUpCommands();
  ASSERT_NO_FATAL_FAILURE(start({}));
  // The é takes two bytes in UTF-8, so this also checks the conversion to UTF-16 and back in both
  // directions.
  post(kOrigin + "/index.html", message(1, "echo", "{\"v\":\"é\"}", "the-key"));
  // Our origin with a wrong key passes the view and is refused in dispatch. It therefore counts in
  // calls_ and gets an error back, while messages from other origins get no answer.
  post(kOrigin + "/index.html", message(2, "echo", "{}", "a-wrong-key"));
  // Another origin's document gets nowhere, even with the key (it never has it, but still).
  post("https://www.youtube-nocookie.com/embed/x", message(3, "echo", "{}", "the-key"));
  post("http://hinto.localhost.evil.example/", message(4, "echo", "{}", "the-key"));
  // Not a call of our transport.
  post(kOrigin + "/index.html", "\"just a string\"");
  post(kOrigin + "/index.html", "{\"cmd\":\"echo\",\"id\":5}");
  // A negative id is dropped without an answer, even though the key is right.
  post(kOrigin + "/index.html", "{\"id\":-3,\"cmd\":\"echo\",\"args\":{},\"key\":\"the-key\"}");
  // The host gets the call as the page wrote it, without the transport's id.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0], "{\"cmd\":\"echo\",\"args\":{\"v\":\"é\"},\"key\":\"the-key\"}");
  EXPECT_EQ(s_.list(L"posted"), (std::vector<std::string>{
                                    "{\"id\":1,\"result\":{\"v\":\"é\"}}",
                                    "{\"id\":2,\"error\":\"host call refused: unknown sender\"}",
                                }));
  // Blanks where JSON allows them change nothing.
  post(kOrigin + "/index.html", "{ \"id\" : 8 ,\n \"cmd\": \"echo\", \"args\": {\"w\": 2}, \"key\": \"the-key\" }");
  ASSERT_EQ(s_.count(L"posted"), 3);
  EXPECT_EQ(s_.str(L"posted", 2), "{\"id\":8,\"result\":{\"w\":2}}");

  // Later answers reach the page in the order they are given, each with its call's id.
  post(kOrigin + "/index.html", message(10, "later", "{\"n\":10}", "the-key"));
  post(kOrigin + "/index.html", message(11, "later", "{\"n\":11}", "the-key"));
  post(kOrigin + "/index.html", message(12, "echo", "{\"n\":12}", "the-key"));
  ASSERT_EQ(held_.size(), 2u);
  held_[1].second(Json{{"n", 11}});
  // The quotes in the error text must arrive escaped, or the reply would not be valid JSON.
  held_[0].second(err("slow \"one\" failed"));
  EXPECT_EQ(s_.list(L"posted"), (std::vector<std::string>{
                                    "{\"id\":1,\"result\":{\"v\":\"é\"}}",
                                    "{\"id\":2,\"error\":\"host call refused: unknown sender\"}",
                                    "{\"id\":8,\"result\":{\"w\":2}}",
                                    "{\"id\":12,\"result\":{\"n\":12}}",
                                    "{\"id\":11,\"result\":{\"n\":11}}",
                                    "{\"id\":10,\"error\":\"slow \\\"one\\\" failed\"}",
                                }));

  // Another fragment of the same document is still that document.
  held_.clear();
  post(kOrigin + "/index.html", message(13, "later", "{\"n\":13}", "the-key"));
  EXPECT_EQ(s_.navigate(win::widen(kOrigin + "/index.html#settings").c_str(), 0), 0);
  held_.at(0).second(Json{{"n", 13}});
  EXPECT_EQ(s_.str(L"posted", 6), "{\"id\":13,\"result\":{\"n\":13}}");

  // An answer for a document that has since been replaced (here: reloaded) is not given to the new one.
  held_.clear();
  post(kOrigin + "/index.html", message(20, "later", "{\"n\":20}", "the-key"));
  ASSERT_EQ(held_.size(), 1u);
  // The page has been at #settings since call 13, so the same address now loads the document anew
  // instead of only changing the fragment.
  EXPECT_EQ(s_.navigate(win::widen(kOrigin + "/index.html#settings").c_str(), 0), 0);
  held_[0].second(Json{{"n", 20}});
  // Still the three early replies, the three in changed order and the one for call 13. The answer
  // to call 20 was dropped.
  EXPECT_EQ(s_.count(L"posted"), 7);
}

TEST_F(WebViewTest, ACallNeverAnsweredIsRefusedWhenItsReplyGoesAway) {
  std::shared_ptr<Reply> kept;
  WebViewConfig config;
  // Keeps the reply without answering. As on_call is set here, start() does not install the
  // fixture's dispatch.
  config.on_call = [&](std::string, std::shared_ptr<Reply> reply) { kept = reply; };
  ASSERT_NO_FATAL_FAILURE(start(std::move(config)));
  post(kOrigin + "/index.html", message(7, "anything", "{}", "k"));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(s_.count(L"posted"), 0);
  // Releases the last reference. The reply then refuses the call itself, so the page's call does
  // not hang forever.
  kept.reset();
  EXPECT_EQ(s_.list(L"posted"), std::vector<std::string>{"{\"id\":7,\"error\":\"the host went away before answering\"}"});
}

TEST_F(WebViewTest, ScriptsReachThePageInOrderGivenBeforeOrAfterStart) {
  // start() is not used because it pumps until the page is up, and the first two scripts must be
  // given before that.
  ASSERT_NO_FATAL_FAILURE(load_standin());
  set_registration(runtime_root(), kVersion);
  WebViewConfig config;
  config.user_data_folder = runtime_root() + L"\\data";
  config.resource = [this](std::string_view path) { return embedded_resource(files_.table, path); };
  config.on_ready = [this] { ready_ = true; };
  auto view = make_webview(parent_, std::move(config));
  ASSERT_TRUE(view.ok()) << view.error();
  view_ = std::move(*view);
  view_->run_script("e(1);");
  view_->run_script("e(2);");
  ASSERT_TRUE(win::testing::pump_until([&] { return s_.count(L"executed") >= 1; }));
  // While the engine runs a batch, more scripts wait for it; none is lost or reordered.
  for (int i = 3; i <= 6; ++i) view_->run_script("e(" + std::to_string(i) + ");");
  ASSERT_TRUE(win::testing::pump_until([&] {
    // One run may carry several scripts, so the runs are joined and searched as a single text.
    std::string all;
    for (const std::string& s : s_.list(L"executed")) all += s;
    return all.find("e(6);") != std::string::npos;
  }));
  std::string all;
  for (const std::string& s : s_.list(L"executed")) all += s;
  std::size_t at = 0;
  for (int i = 1; i <= 6; ++i) {
    std::size_t found = all.find("e(" + std::to_string(i) + ");");
    ASSERT_NE(found, std::string::npos) << i;
    // Each script must be found no earlier than the one before it, and the next check makes sure
    // it ran only once.
    EXPECT_GE(found, at) << "e(" << i << ") out of order in " << all;
    EXPECT_EQ(all.find("e(" + std::to_string(i) + ");", found + 1), std::string::npos) << "twice: " << i;
    at = found;
  }
  EXPECT_GE(s_.count(L"executed"), 2) << "the scripts given during a run wait for it";
}

TEST_F(WebViewTest, TheMainFrameKeepsToOurOriginAndLinksGoToTheBrowser) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  struct Case {
    const char* url;
    bool user;
    bool cancelled;
    bool opened;
  };
  // Leaving our origin is always cancelled. The address goes to the browser only if the user
  // started the navigation and it is a web link, so a page cannot open the browser by itself and
  // file: or javascript: links open nowhere.
  for (const Case& c : {Case{"http://hinto.localhost/index.html#chat", false, false, false},
                        Case{"https://example.com/", false, true, false},
                        Case{"https://example.com/clicked", true, true, true},
                        Case{"http://hinto.localhost.evil.example/", true, true, true},
                        Case{"file:///C:/Windows/win.ini", true, true, false},
                        Case{"javascript:alert(1)", true, true, false},
                        Case{"data:text/html,hi", false, true, false}}) {
    opened_.clear();
    EXPECT_EQ(s_.navigate(win::widen(c.url).c_str(), c.user) == 1, c.cancelled) << c.url;
    EXPECT_EQ(opened_, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
  }
  // The first case was the only navigation let through, so its address is still the current one.
  EXPECT_EQ(s_.str(L"source"), "http://hinto.localhost/index.html#chat");

  // New windows: never one of the engine's; web links go to the browser.
  opened_.clear();
  // A result of 1 means the host handled the request, so the engine opens no window. The file
  // address is handled too, but passed on to nobody.
  EXPECT_EQ(s_.new_window(L"https://www.youtube.com/watch?v=x"), 1);
  EXPECT_EQ(s_.new_window(L"file:///C:/Windows/win.ini"), 1);
  EXPECT_EQ(opened_, std::vector<std::string>{"https://www.youtube.com/watch?v=x"});

  EXPECT_EQ(s_.download(), 1) << "downloads are cancelled";
}

TEST_F(WebViewTest, OnlyTheMicrophoneOnlyForOurMainFrame) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  using namespace wv2;
  // The cases below keep pointers into this string, so it has to live as long as they do.
  const std::wstring ours = win::widen(kOrigin + "/index.html");
  const wchar_t* frame = L"https://www.youtube-nocookie.com/embed/abc";
  struct Case {
    const wchar_t* uri;
    int kind;
    int state;
  };
  for (const Case& c : {Case{ours.c_str(), kPermissionMicrophone, kPermissionAllow},
                        Case{ours.c_str(), kPermissionCamera, kPermissionDeny},
                        Case{ours.c_str(), kPermissionGeolocation, kPermissionDeny},
                        Case{ours.c_str(), kPermissionNotifications, kPermissionDeny},
                        Case{ours.c_str(), kPermissionClipboardRead, kPermissionDeny},
                        Case{frame, kPermissionMicrophone, kPermissionDeny},
                        Case{frame, kPermissionCamera, kPermissionDeny},
                        Case{L"http://hinto.localhost.evil.example/", kPermissionMicrophone, kPermissionDeny}})
    EXPECT_EQ(s_.permission(c.uri, c.kind), c.state) << win::narrow(c.uri) << " kind " << c.kind;
  // An iframe is refused at its own event, even one holding a document of ours.
  for (const wchar_t* uri : {ours.c_str(), frame, L"about:srcdoc"})
    for (int kind : {kPermissionMicrophone, kPermissionCamera})
      EXPECT_EQ(s_.frame_permission(uri, kind), kPermissionDeny) << "frame " << win::narrow(uri) << " kind " << kind;
  EXPECT_EQ(s_.permission(ours.c_str(), kPermissionMicrophone), kPermissionAllow) << "the main frame keeps it";
}

TEST_F(WebViewTest, StartUpMilestonesOfOurPageReachTheTraceOnlyWhenItIsWanted) {
  std::vector<std::pair<std::string, double>> marks;
  WebViewConfig config;
  // Setting this callback is what turns the trace on: the page then gets a second document script,
  // placed before the configuration.
  config.on_page_mark = [&](std::string_view mark, double at) { marks.emplace_back(mark, at); };
  ASSERT_NO_FATAL_FAILURE(start(std::move(config)));
  ASSERT_EQ(s_.count(L"document_scripts"), 2);
  std::string trace = s_.str(L"document_scripts", 0);
  EXPECT_EQ(trace.find("if (window === window.top && window.location.origin === \"" + kOrigin + "\") {"), 0u);
  EXPECT_NE(trace.find("window.chrome.webview.postMessage({ mark, at:"), std::string::npos);
  post(kOrigin + "/index.html", "{\"mark\":\"first paint\",\"at\":1766044800123.5}");
  post("https://www.youtube-nocookie.com/embed/x", "{\"mark\":\"first paint\",\"at\":1}");
  // 12abc is no JSON number, so the whole message is dropped and no mark of 12 is recorded.
  post(kOrigin + "/index.html", "{\"mark\":\"x\",\"at\":12abc}");
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, double>>{{"first paint", 1766044800123.5}}));
  EXPECT_TRUE(calls_.empty());

  // Without a trace the page gets no trace script, and such a message is no call either.
  view_.reset();
  s_.reset();
  // Left at true, it would let start() take the first view's readiness for the second one's.
  ready_ = false;
  ASSERT_NO_FATAL_FAILURE(start({}));
  EXPECT_EQ(s_.count(L"document_scripts"), 1);
  post(kOrigin + "/index.html", "{\"mark\":\"first paint\",\"at\":1}");
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(marks.size(), 1u);
}

TEST_F(WebViewTest, AnEngineThatGoesAwayIsReportedAndARendererIsReloaded) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  // Losing only the renderer can be mended by loading the page again, so on_failed stays silent.
  s_.process_failed(wv2::kRenderProcessExited);
  EXPECT_EQ(s_.count(L"reloads"), 1);
  EXPECT_TRUE(failures_.empty());
  // Without its browser process the view cannot go on, so this goes to on_failed, and only the
  // first time.
  s_.process_failed(wv2::kBrowserProcessExited);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_NE(failures_[0].find("WebView2"), std::string::npos) << failures_[0];
  s_.process_failed(wv2::kBrowserProcessExited);
  EXPECT_EQ(failures_.size(), 1u) << "told once";
}

}  // namespace
}  // namespace hinto::platform::windows
