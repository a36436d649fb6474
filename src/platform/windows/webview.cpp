// The WebView2 engine inside the main window: the runtime found as its own loader finds it, our
// origin served from the embedded files, the page transport as web messages, and the trust rules.
#include "platform/windows/webview.h"

#include <windows.h>

#include <objbase.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/page_trace.h"
#include "platform/web_policy.h"
#include "platform/windows/text.h"
#include "platform/windows/webview2_com.h"

namespace hinto::platform::windows {

namespace {

using namespace wv2;

// The Evergreen runtime's client id in EdgeUpdate's registrations.
constexpr const wchar_t* kRuntimeClientKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The runtime's documented override: a folder that holds a (fixed-version) runtime.
constexpr const wchar_t* kBrowserFolderVariable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
// Relative to a runtime folder. Its presence on disk is what makes locate_runtime accept a folder,
// and Engine::start loads the same path.
constexpr const wchar_t* kEngineDll = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
// The oldest runtime we ask for when the folder does not tell its version.
constexpr const wchar_t* kFallbackVersion = L"92.0.902.49";

// Nulling the pointer makes a second release harmless and lets the `if (controller_)` tests in
// Engine fail cleanly after close().
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// A string the runtime handed over (CoTaskMemAlloc'd), as UTF-8.
std::string take(LPWSTR s) {
  if (!s) return {};
  std::string out = win::narrow(s);
  CoTaskMemFree(s);
  return out;
}

// For strings handed to a COM caller, who frees them with CoTaskMemFree. The extra unit is the
// terminating null. Gives null when memory runs out, which Options::give turns into E_OUTOFMEMORY.
LPWSTR task_copy(const std::wstring& s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out) memcpy(out, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
  return out;
}

// An HRESULT is signed and failures are negative; the cast makes the printed code the unsigned
// value, so E_POINTER (0x80004003) shows as 2147500035.
std::string hresult_text(std::string_view what, HRESULT hr) {
  return win::error_text(what, static_cast<unsigned long>(hr));
}

bool file_exists(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Empty for a missing key, a value that is not a plain string, or one that does not fit the
// buffer; the caller treats these alike as not registered. RegGetValueW ends the string with a
// null, so the buffer can be read as a C string.
std::wstring registry_text(HKEY root, REGSAM view, const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD size = sizeof(buffer);
  if (RegGetValueW(root, kRuntimeClientKey, name, RRF_RT_REG_SZ | view, nullptr, buffer, &size) != ERROR_SUCCESS)
    return {};
  return std::wstring(buffer);
}

struct Runtime {
  std::wstring folder;   // holds EBWebView\x64\EmbeddedBrowserWebView.dll
  std::wstring version;  // empty when only the folder is known
  // Handed on unchanged to the library's creation function by Engine::start.
  int kind = 0;          // 0 installed, 1 fixed version
};

// Tries the override folder first, then the registrations in order, and takes the first whose
// engine library is really on disk. An override without that library is passed over, and an
// installed runtime can still be found.
Result<Runtime> locate_runtime() {
  wchar_t override_folder[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(kBrowserFolderVariable, override_folder, MAX_PATH);
  // 0 means the variable is unset or empty. A value too long for the buffer gives the size it
  // would need, so a result of MAX_PATH or more means that the buffer holds no usable path.
  if (n > 0 && n < MAX_PATH) {
    std::wstring folder(override_folder, n);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    if (file_exists(folder + L"\\" + kEngineDll)) {
      std::size_t cut = folder.find_last_of(L"\\/");
      return Runtime{folder, cut == std::wstring::npos ? std::wstring() : folder.substr(cut + 1), 1};
    }
  }
  // Per machine (EdgeUpdate is a 32-bit program: its keys live in the 32-bit view), then per user.
  const std::pair<HKEY, REGSAM> places[] = {
      {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY}, {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6464KEY}, {HKEY_CURRENT_USER, 0}};
  for (const auto& [root, view] : places) {
    std::wstring location = registry_text(root, view, L"location");
    std::wstring version = registry_text(root, view, L"pv");
    // An uninstalled runtime leaves its registration behind with version 0.0.0.0.
    if (location.empty() || version.empty() || version == L"0.0.0.0") continue;
    while (!location.empty() && (location.back() == L'\\' || location.back() == L'/')) location.pop_back();
    std::wstring folder = location + L"\\" + version;
    if (file_exists(folder + L"\\" + kEngineDll)) return Runtime{folder, version, 0};
  }
  return err("the Microsoft Edge WebView2 Runtime is not installed");
}

// ---- COM objects of ours ----

template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const GUID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      // The pointer handed out counts as a new reference, which the caller must release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  GUID iid_;
  // Starts at one for the code that called new. That code releases it after passing the object on;
  // from then on the object lives by the references the runtime took.
  std::atomic<ULONG> refs_{1};
};

// A handler whose Invoke runs a function; made with one reference, which the maker releases.
template <class Interface, class... Args>
class Handler final : public ComObject<Interface> {
 public:
  Handler(const GUID& iid, std::function<HRESULT(Args...)> f) : ComObject<Interface>(iid), f_(std::move(f)) {}
  // Interface pointers among the arguments are borrowed for the call: a function that keeps one
  // must AddRef it. An empty function counts as success.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_ ? f_(args...) : S_OK; }

 private:
  std::function<HRESULT(Args...)> f_;
};

// type_identity_t stops the compiler from deducing Args out of `f`: a lambda is not a
// std::function and deduction would fail. The call names the argument types itself, and the lambda
// is then converted.
template <class Interface, class... Args>
Interface* make_handler(const GUID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> f) {
  return new Handler<Interface, Args...>(iid, std::move(f));
}

// The runtime reads its start-up options through these getters, and each string getter gives a
// fresh copy that the runtime frees. Only the version is filled in here; browser arguments and
// language stay empty unless a put method sets them.
class Options final : public ComObject<IEnvironmentOptions> {
 public:
  explicit Options(std::wstring version) : ComObject(kIidEnvironmentOptions), version_(std::move(version)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return give(arguments_, v); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override { return keep(arguments_, v); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return give(language_, v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override { return keep(language_, v); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return give(version_, v); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override { return keep(version_, v); }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  // Accepts the value but does not keep it, so the getter above goes on answering FALSE.
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  static HRESULT give(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = task_copy(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT keep(std::wstring& s, LPCWSTR v) {
    // A null string clears the option; assigning a null pointer to a std::wstring would be
    // undefined behaviour.
    s = v ? v : L"";
    return S_OK;
  }
  std::wstring arguments_, language_, version_;
};

// ---- the engine ----

std::string json_quote(std::string_view s) {
  std::string out = "\"";
  // Unsigned matters: as signed chars, UTF-8 bytes from 0x80 up would be negative, pass the `<
  // 0x20` test and be escaped as control characters. This way multi-byte characters go through
  // byte for byte.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A posted call starts {"id":<number>,...}: the page's transport puts the id first. Gives the id
// and the call without it, or nothing for a message of another shape. Blanks are allowed where
// JSON allows them, whatever the engine's serialiser writes.
std::optional<std::pair<long long, std::string>> split_call(std::string_view json) {
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r')) ++i;
  };
  // Skips blanks, then matches. On a mismatch only the blanks have been consumed, which is why
  // trying "}" and after it "," at the same place works. `i` never passes the end, so substr
  // cannot throw.
  auto literal = [&](std::string_view text) {
    blanks();
    if (json.substr(i, text.size()) != text) return false;
    i += text.size();
    return true;
  };
  if (!literal("{") || !literal("\"id\"") || !literal(":")) return std::nullopt;
  blanks();
  long long id = 0;
  std::size_t digits = 0;
  // Fifteen digits fit a long long and are still exact as a JavaScript number. A sixteenth digit
  // stays unread, matches neither "}" nor "," below, and so the message is refused rather than
  // given a shortened id.
  while (i < json.size() && json[i] >= '0' && json[i] <= '9' && digits < 15) {
    id = id * 10 + (json[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  // A call with nothing but its id: {"id":7} gives 7 and {}.
  if (literal("}")) return std::pair{id, std::string("{}")};
  if (!literal(",")) return std::nullopt;
  // The comma is already consumed and a new brace takes the place of the old start:
  // {"id":12,"m":1} gives 12 and {"m":1}. The rest is not parsed here; that is left to whoever
  // takes the call.
  return std::pair{id, "{" + std::string(json.substr(i))};
}

// A start-up milestone the trace script posts: {"mark":"<name>","at":<ms since the epoch>}.
std::optional<std::pair<std::string, double>> split_mark(std::string_view json) {
  // Unlike split_call this wants the exact spelling, without blanks. A call begins with "id" and
  // therefore fails at the first test.
  constexpr std::string_view kStart = "{\"mark\":\"", kAt = "\",\"at\":";
  if (!json.starts_with(kStart) || !json.ends_with("}")) return std::nullopt;
  std::size_t end = json.find('"', kStart.size());
  // kAt begins with the quote that closes the name, so the comparison starts at that quote and not
  // behind it.
  if (end == std::string_view::npos || json.substr(end, kAt.size()) != kAt) return std::nullopt;
  std::string name(json.substr(kStart.size(), end - kStart.size()));
  // A backslash would mean an escape, perhaps of the very quote taken for the end of the name.
  // Such names are refused, not decoded.
  if (name.find('\\') != std::string::npos) return std::nullopt;
  // What lies between kAt and the closing brace. In {"mark":"go","at":5} the size is 20, `end` is
  // 11 and kAt has 7 characters, so one character from position 18 is taken: 5.
  std::string number(json.substr(end + kAt.size(), json.size() - 1 - end - kAt.size()));
  char* stop = nullptr;
  double at = std::strtod(number.c_str(), &stop);
  // strtod stops at the first character it cannot use, so the number counts only if it was read to
  // its end.
  if (number.empty() || stop != number.c_str() + number.size()) return std::nullopt;
  return std::pair{std::move(name), at};
}

// Owns the engine's COM objects and brings them up in steps, each begun from the completion of the
// one before: start() asks for the environment, on_environment for the controller, on_controller
// takes the view and calls set_up_view, and the configuration script's completion opens the page.
// Callbacks of the engine hold a weak_ptr, so an Engine must be owned by a shared_ptr before
// start() is called, and a late callback finds either a live engine or nothing. After close() the
// callbacks do nothing more than close a controller that arrives late.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(HWND parent, WebViewConfig config) : parent_(parent), config_(std::move(config)) {}
  ~Engine() { close(); }

  Status start(const Runtime& runtime);
  void close();

  // The bounds are kept even without a controller, because it is created asynchronously;
  // set_up_view applies the last ones given.
  void set_bounds(RECT r) {
    bounds_ = r;
    has_bounds_ = true;
    if (controller_) controller_->put_Bounds(r);
  }
  // Remembered in the same way as the bounds, so a view hidden before it exists starts hidden.
  void set_visible(bool v) {
    visible_ = v;
    if (controller_) controller_->put_IsVisible(v ? TRUE : FALSE);
  }
  // A request made before the controller exists is dropped, not remembered.
  void focus() {
    if (controller_) controller_->MoveFocus(0);
  }
  // Queues first and then tries to send: the script waits in the queue while the view does not
  // exist yet or an earlier batch is still running.
  void run_script(std::string script) {
    pending_scripts_.push_back(std::move(script));
    drain_scripts();
  }

  // Replies of the page's calls; those of a document that has gone are dropped.
  void post_reply(unsigned long long document, const std::string& json) {
    // Reply ids belong to the document that sent the call. A new document may use the same ids
    // again, so an old answer must not reach it.
    if (closed_ || !webview_ || document != document_) return;
    webview_->PostWebMessageAsJson(win::widen(json).c_str());
  }
  unsigned long long document() const { return document_; }

 private:
  void fail(std::string text) {
    if (failed_ || closed_) return;
    // Set before the callback runs, so that on_failed is called at most once, even if the callback
    // itself leads to another failure.
    failed_ = true;
    if (config_.on_failed) config_.on_failed(std::move(text));
  }
  HRESULT on_environment(HRESULT hr, IEnvironment* environment);
  HRESULT on_controller(HRESULT hr, IController* controller);
  Status set_up_view();
  void drain_scripts();
  bool ours(std::string_view uri) const {
    return uri.size() > origin_.size() && uri.starts_with(origin_) && uri[origin_.size()] == '/';
  }

  HRESULT on_navigation(INavigationStartingEventArgs* args);
  HRESULT on_resource(IWebResourceRequestedEventArgs* args);
  HRESULT on_message(IWebMessageReceivedEventArgs* args);
  HRESULT on_new_window(INewWindowRequestedEventArgs* args);
  HRESULT on_permission(IPermissionRequestedEventArgs* args);
  HRESULT on_process_failed(IProcessFailedEventArgs* args);

  HWND parent_;
  WebViewConfig config_;
  std::string origin_ = std::string(kWebViewOrigin);
  // These three hold counted references, taken in on_environment and on_controller and given back
  // in close().
  IEnvironment* environment_ = nullptr;
  IController* controller_ = nullptr;
  IWebView* webview_ = nullptr;
  bool closed_ = false, failed_ = false;
  RECT bounds_{};
  bool has_bounds_ = false, visible_ = true;
  std::deque<std::string> pending_scripts_;
  // True from a successful ExecuteScript until its completion; at most one batch is under way at a
  // time.
  bool script_running_ = false;
  // Number of the current document, raised by on_navigation. Each reply remembers the number it
  // was made under.
  unsigned long long document_ = 0;
};

constexpr const char* kEngineFailed =
    "Hinto's window could not show its content: the Microsoft Edge WebView2 Runtime did not start";

// Success means only that the environment has been asked for. What goes wrong later is reported
// through fail() and not by this return value.
Status Engine::start(const Runtime& runtime) {
  HMODULE dll = LoadLibraryW((runtime.folder + L"\\" + kEngineDll).c_str());
  if (!dll) return err(std::string(kWebViewRuntimeMissing) + " (" + win::last_error_text("loading its library") + ")");
  // Stays loaded for the life of the process: the engine's objects live in it.
  auto create = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(GetProcAddress(dll, kCreateEnvironmentExport)));
  if (!create) return err(std::string(kWebViewRuntimeMissing) + " (its library has no creation function)");
  // A thread already in a single-threaded apartment gets S_FALSE, which passes. RPC_E_CHANGED_MODE
  // means that the thread is in a multithreaded one.
  HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (co == RPC_E_CHANGED_MODE) return err("the web view needs a single-threaded COM apartment on the UI thread");
  auto* options = new Options(runtime.version.empty() ? kFallbackVersion : runtime.version);
  // The runtime holds the handler for as long as it likes; a shared_ptr in the lambda would keep
  // the engine alive with it.
  std::weak_ptr<Engine> weak = weak_from_this();
  auto* handler = make_handler<IEnvironmentCompletedHandler, HRESULT, IEnvironment*>(
      kIidEnvironmentCompleted, [weak](HRESULT hr, IEnvironment* environment) -> HRESULT {
        if (auto self = weak.lock()) return self->on_environment(hr, environment);
        return S_OK;
      });
  HRESULT hr = create(true, runtime.kind, config_.user_data_folder.empty() ? nullptr : config_.user_data_folder.c_str(),
                      options, handler);
  // Gives up the makers' references whether or not the call succeeded, so a refused creation
  // leaves neither object behind.
  options->Release();
  handler->Release();
  if (FAILED(hr)) return err(std::string(kEngineFailed) + " (" + hresult_text("creating its environment", hr) + ")");
  return ok_status();
}

HRESULT Engine::on_environment(HRESULT hr, IEnvironment* environment) {
  if (closed_) return S_OK;
  if (FAILED(hr) || !environment) {
    // A success code with a null pointer also ends here; E_POINTER stands in for it so that the
    // text does not describe a success.
    fail(std::string(kEngineFailed) + " (" + hresult_text("creating its environment", FAILED(hr) ? hr : E_POINTER) + ")");
    return S_OK;
  }
  // The pointer is lent for the length of the callback; without its own reference the engine could
  // not use it later in on_resource.
  environment->AddRef();
  environment_ = environment;
  std::weak_ptr<Engine> weak = weak_from_this();
  auto* handler = make_handler<IControllerCompletedHandler, HRESULT, IController*>(
      kIidControllerCompleted, [weak](HRESULT result, IController* controller) -> HRESULT {
        if (auto self = weak.lock()) return self->on_controller(result, controller);
        return S_OK;
      });
  HRESULT created = environment_->CreateCoreWebView2Controller(parent_, handler);
  handler->Release();
  if (FAILED(created)) fail(std::string(kEngineFailed) + " (" + hresult_text("creating its view", created) + ")");
  return S_OK;
}

HRESULT Engine::on_controller(HRESULT hr, IController* controller) {
  if (closed_) {
    // close() ran while the controller was being made and had none to close, so it is closed here.
    // Otherwise the view would stay in the window.
    if (SUCCEEDED(hr) && controller) controller->Close();
    return S_OK;
  }
  if (FAILED(hr) || !controller) {
    fail(std::string(kEngineFailed) + " (" + hresult_text("creating its view", FAILED(hr) ? hr : E_POINTER) + ")");
    return S_OK;
  }
  // The controller is lent and needs a reference of its own, whereas get_CoreWebView2 below
  // returns one that is already counted.
  controller->AddRef();
  controller_ = controller;
  if (HRESULT got = controller_->get_CoreWebView2(&webview_); FAILED(got) || !webview_) {
    fail(std::string(kEngineFailed) + " (" + hresult_text("reaching its view", FAILED(got) ? got : E_POINTER) + ")");
    return S_OK;
  }
  if (auto set_up = set_up_view(); !set_up) fail(std::string(kEngineFailed) + " (" + set_up.error() + ")");
  return S_OK;
}

Status Engine::set_up_view() {
  // A transparent view over the window's own (transparent) background.
  IController2* controller2 = nullptr;
  // An older runtime may lack this interface. The view then keeps its default background and
  // set-up goes on.
  if (SUCCEEDED(controller_->QueryInterface(kIidController2, reinterpret_cast<void**>(&controller2))) && controller2) {
    controller2->put_DefaultBackgroundColor(Color{0, 0, 0, 0});
    controller2->Release();
  }
  // Nobody has placed the view yet, so it fills the window's client area.
  if (!has_bounds_) GetClientRect(parent_, &bounds_);
  controller_->put_Bounds(bounds_);
  controller_->put_IsVisible(visible_ ? TRUE : FALSE);

  ISettings* settings = nullptr;
  if (HRESULT hr = webview_->get_Settings(&settings); FAILED(hr) || !settings)
    return err(hresult_text("reading its settings", FAILED(hr) ? hr : E_POINTER));
  // Developer tools and the engine's context menus are there in builds that are not releases.
  BOOL debug = config_.release ? FALSE : TRUE;
  settings->put_AreDevToolsEnabled(debug);
  settings->put_AreDefaultContextMenusEnabled(debug);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  // The page's calls and marks arrive as web messages; with this off, on_message would never run.
  settings->put_IsWebMessageEnabled(TRUE);
  settings->Release();

  std::weak_ptr<Engine> weak = weak_from_this();
  // Overwritten by each subscription. Nothing unsubscribes singly, so the tokens are not kept.
  Token token{};
  HRESULT hr = S_OK;
// Subscribes one Engine method to one event, and makes set_up_view return an error if that fails.
// The lambda filters out events after close() and null arguments, so the methods may use `args`
// and webview_ without testing them.
#define HINTO_SUBSCRIBE(Event, Iid, HandlerType, ArgsType, Method)                                               \
  {                                                                                                            \
    auto* h = make_handler<HandlerType, IWebView*, ArgsType*>(Iid, [weak](IWebView*, ArgsType* args) -> HRESULT { \
      auto self = weak.lock();                                                                                 \
      return self && !self->closed_ && args ? self->Method(args) : S_OK;                                       \
    });                                                                                                        \
    hr = webview_->add_##Event(h, &token);                                                                     \
    h->Release();                                                                                              \
    if (FAILED(hr)) return err(hresult_text("listening to " #Event, hr));                                     \
  }
  // These must be in place before the first Navigate: the opening page itself passes through
  // on_navigation and gets its content from on_resource.
  HINTO_SUBSCRIBE(NavigationStarting, kIidNavigationStartingHandler, INavigationStartingHandler,
                  INavigationStartingEventArgs, on_navigation)
  HINTO_SUBSCRIBE(WebResourceRequested, kIidWebResourceRequestedHandler, IWebResourceRequestedHandler,
                  IWebResourceRequestedEventArgs, on_resource)
  HINTO_SUBSCRIBE(WebMessageReceived, kIidWebMessageReceivedHandler, IWebMessageReceivedHandler,
                  IWebMessageReceivedEventArgs, on_message)
  HINTO_SUBSCRIBE(NewWindowRequested, kIidNewWindowRequestedHandler, INewWindowRequestedHandler,
                  INewWindowRequestedEventArgs, on_new_window)
  HINTO_SUBSCRIBE(PermissionRequested, kIidPermissionRequestedHandler, IPermissionRequestedHandler,
                  IPermissionRequestedEventArgs, on_permission)
  HINTO_SUBSCRIBE(ProcessFailed, kIidProcessFailedHandler, IProcessFailedHandler, IProcessFailedEventArgs,
                  on_process_failed)
#undef HINTO_SUBSCRIBE

  IWebView_4* webview4 = nullptr;
  // Without this interface set-up carries on, and permission requests are then decided by
  // on_permission alone.
  if (SUCCEEDED(webview_->QueryInterface(kIidWebView4, reinterpret_cast<void**>(&webview4))) && webview4) {
    // Frames never get a permission, whatever their origin: refused at the frame's own event, the
    // request does not reach the view's (where only the address would tell a frame apart).
    auto* frames = make_handler<IFrameCreatedHandler, IWebView*, IFrameCreatedEventArgs*>(
        kIidFrameCreatedHandler, [](IWebView*, IFrameCreatedEventArgs* args) -> HRESULT {
          IFrame* frame = nullptr;
          if (!args || FAILED(args->get_Frame(&frame)) || !frame) return S_OK;
          IFrame3* frame3 = nullptr;
          if (SUCCEEDED(frame->QueryInterface(kIidFrame3, reinterpret_cast<void**>(&frame3))) && frame3) {
            auto* refuse = make_handler<IFramePermissionRequestedHandler, IFrame*, IPermissionRequestedEventArgs2*>(
                kIidFramePermissionRequestedHandler, [](IFrame*, IPermissionRequestedEventArgs2* request) -> HRESULT {
                  if (request) {
                    request->put_State(kPermissionDeny);
                    request->put_Handled(TRUE);
                  }
                  return S_OK;
                });
            Token frame_token{};
            frame3->add_PermissionRequested(refuse, &frame_token);
            refuse->Release();
            frame3->Release();
          }
          frame->Release();
          return S_OK;
        });
    webview4->add_FrameCreated(frames, &token);
    frames->Release();
    // Nothing is ever saved: every download is cancelled (runtimes older than this event have no
    // download shelf reachable from our page either, since the main frame keeps to our origin).
    auto* h = make_handler<IDownloadStartingHandler, IWebView*, IDownloadStartingEventArgs*>(
        kIidDownloadStartingHandler, [](IWebView*, IDownloadStartingEventArgs* args) -> HRESULT {
          if (args) {
            args->put_Cancel(TRUE);
            // Handled keeps the engine's own download dialog from appearing for the cancelled
            // download.
            args->put_Handled(TRUE);
          }
          return S_OK;
        });
    webview4->add_DownloadStarting(h, &token);
    h->Release();
    webview4->Release();
  }

  // The engine raises WebResourceRequested only for addresses that match a filter; without this
  // line on_resource would not be asked for our files.
  hr = webview_->AddWebResourceRequestedFilter(win::widen(origin_ + "/*").c_str(), kResourceContextAll);
  if (FAILED(hr)) return err(hresult_text("serving its content", hr));

  // The configuration (with the bridge key) only in our own top-level documents: the engine runs
  // these scripts in every document and frame.
  std::string guard = "if (window === window.top && window.location.origin === " + json_quote(origin_) + ") {\n";
  // The line break before the brace keeps a configuration script that ends in a // comment from
  // swallowing it.
  std::string guarded = guard + config_.config_script + "\n}";
  // The trace script is added only if somebody listens; on_message looks for marks under the same
  // condition.
  if (config_.on_page_mark) {
    auto* none = make_handler<IAddScriptCompletedHandler, HRESULT, LPCWSTR>(
        kIidAddScriptCompleted, [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
    hr = webview_->AddScriptToExecuteOnDocumentCreated(win::widen(guard + page_trace_script("window.chrome.webview.postMessage") + "\n}").c_str(), none);
    none->Release();
    if (FAILED(hr)) return err(hresult_text("preparing the page", hr));
  }
  // Adding a script is asynchronous. The first navigation waits for this completion, as a page
  // opened earlier could run without its configuration.
  auto* added = make_handler<IAddScriptCompletedHandler, HRESULT, LPCWSTR>(
      kIidAddScriptCompleted, [weak](HRESULT result, LPCWSTR) -> HRESULT {
        auto self = weak.lock();
        if (!self || self->closed_) return S_OK;
        if (FAILED(result)) {
          self->fail(std::string(kEngineFailed) + " (" + hresult_text("preparing the page", result) + ")");
          return S_OK;
        }
        // Our document only once the configuration is in place.
        HRESULT navigated = self->webview_->Navigate(win::widen(self->origin_ + "/index.html").c_str());
        if (FAILED(navigated)) {
          self->fail(std::string(kEngineFailed) + " (" + hresult_text("opening the page", navigated) + ")");
          return S_OK;
        }
        // Navigate has only started the load, so on_ready does not mean that the page has finished
        // loading.
        if (self->config_.on_ready) self->config_.on_ready();
        // Scripts queued before the view existed were held back by drain_scripts and can go out
        // from here.
        self->drain_scripts();
        return S_OK;
      });
  hr = webview_->AddScriptToExecuteOnDocumentCreated(win::widen(guarded).c_str(), added);
  added->Release();
  if (FAILED(hr)) return err(hresult_text("preparing the page", hr));
  return ok_status();
}

void Engine::drain_scripts() {
  if (closed_ || !webview_ || script_running_ || pending_scripts_.empty()) return;
  // Everything given so far in one go; the next batch only after the engine has run this one, so
  // that scripts (events) reach the page in the order given.
  std::string batch;
  // Scripts are joined by line breaks, so a // comment at the end of one does not swallow the
  // start of the next.
  while (!pending_scripts_.empty()) {
    batch += pending_scripts_.front();
    batch += '\n';
    pending_scripts_.pop_front();
  }
  script_running_ = true;
  std::weak_ptr<Engine> weak = weak_from_this();
  auto* done = make_handler<IExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
      kIidExecuteScriptCompleted, [weak](HRESULT, LPCWSTR) -> HRESULT {
        if (auto self = weak.lock()) {
          self->script_running_ = false;
          // Sends whatever was queued while this batch ran. The completion's result is not looked
          // at, so a script that throws does not stop later batches.
          self->drain_scripts();
        }
        return S_OK;
      });
  HRESULT hr = webview_->ExecuteScript(win::widen(batch).c_str(), done);
  done->Release();
  // A refused call brings no completion to clear the flag; left set, it would hold back all later
  // scripts.
  if (FAILED(hr)) script_running_ = false;
}

HRESULT Engine::on_navigation(INavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  // If the address cannot be read, `raw` stays null and take() gives an empty string, which is not
  // ours: the navigation is cancelled.
  args->get_Uri(&raw);
  std::string uri = take(raw);
  if (ours(uri)) {
    // A new document of ours: replies meant for the old one are dropped. Moving to another
    // fragment of the same document keeps it.
    raw = nullptr;
    // At this event Source still names the document being left.
    webview_->get_Source(&raw);
    std::string source = take(raw);
    auto before_fragment = [](std::string_view u) { return u.substr(0, u.find('#')); };
    // From /index.html to /index.html#a the parts before the fragment agree and the number stays.
    // An address equal to the source is a reload, which makes a new document although nothing in
    // the address differs.
    if (uri == source || before_fragment(uri) != before_fragment(source)) ++document_;
    return S_OK;
  }
  // The main frame never leaves our origin; a link the player followed opens in the browser.
  args->put_Cancel(TRUE);
  // Starts as FALSE, so a navigation begun by script, or one whose origin cannot be read, is
  // cancelled without opening the browser.
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  if (user && config_.open_external && check_openable_url(uri)) config_.open_external(uri);
  return S_OK;
}

// Answers a request for our origin from config_.resource. Returning without put_Response leaves
// the request to the engine, which is what happens on the early exits.
HRESULT Engine::on_resource(IWebResourceRequestedEventArgs* args) {
  IWebResourceRequest* request = nullptr;
  if (FAILED(args->get_Request(&request)) || !request) return S_OK;
  LPWSTR raw = nullptr;
  request->get_Uri(&raw);
  request->Release();
  std::string uri = take(raw);
  if (!ours(uri) || !environment_) return S_OK;
  // The path keeps its leading slash and also a query if there is one; the resource function gets
  // both.
  std::string path = uri.substr(origin_.size());
  Resource res = config_.resource ? config_.resource(path) : Resource{404, "text/plain; charset=utf-8", "not found"};
  // The stream takes a copy of the bytes, so it does not depend on `res`, which ends with this
  // method.
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(res.body.data()), static_cast<UINT>(res.body.size()));
  if (!stream) return S_OK;
  const wchar_t* reason = res.status == 200 ? L"OK" : res.status == 404 ? L"Not Found" : L"Internal Server Error";
  // With no-cache the engine must ask again before it reuses a stored copy, so files changed by a
  // newer build of the program are seen.
  std::wstring headers = L"Content-Type: " + win::widen(res.content_type) + L"\r\nCache-Control: no-cache";
  IWebResourceResponse* response = nullptr;
  HRESULT hr = environment_->CreateWebResourceResponse(stream, res.status, reason, headers.c_str(), &response);
  stream->Release();
  if (SUCCEEDED(hr) && response) {
    args->put_Response(response);
    response->Release();
  }
  return S_OK;
}

// The answer to one call of the page, which may be given after on_message has returned. It holds
// the engine weakly and remembers its document, so a late answer to a closed engine or a replaced
// page goes nowhere.
class WebViewReply final : public Reply {
 public:
  WebViewReply(std::weak_ptr<Engine> engine, long long id, unsigned long long document)
      : engine_(std::move(engine)), id_(id), document_(document) {}
  ~WebViewReply() override {
    // A call that the host lets go without an answer is failed here, so the page does not wait for
    // it forever.
    if (!done_) fail("the host went away before answering");
  }
  // The text is put into the message as it is and must be valid JSON: for id 7, "true" sends
  // {"id":7,"result":true}. An error text is plain and gets quoted by fail().
  void answer(const std::string& json) override { send("\"result\":" + json); }
  void fail(const std::string& text) override { send("\"error\":" + json_quote(text)); }

 private:
  void send(const std::string& body) {
    // The first answer counts and later ones are ignored, including the one from the destructor.
    if (done_) return;
    done_ = true;
    if (auto engine = engine_.lock())
      engine->post_reply(document_, "{\"id\":" + std::to_string(id_) + "," + body + "}");
  }
  std::weak_ptr<Engine> engine_;
  long long id_;
  unsigned long long document_;
  bool done_ = false;
};

HRESULT Engine::on_message(IWebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_Source(&raw);
  // Only our own documents may call the host; the key in the call is checked after this.
  if (!ours(take(raw))) return S_OK;
  raw = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&raw))) return S_OK;
  std::string json = take(raw);
  if (config_.on_page_mark) {
    // Marks are tried first because they carry no id: split_call would turn them down and they
    // would be lost.
    if (auto mark = split_mark(json)) {
      config_.on_page_mark(mark->first, mark->second);
      return S_OK;
    }
  }
  auto call = split_call(json);
  // A message of another shape has no id that could be answered, so it is dropped silently.
  if (!call) return S_OK;
  // Shared, so that on_call can keep the reply and answer later. It is tied to the document
  // current now; after a navigation post_reply drops the answer.
  auto reply = std::make_shared<WebViewReply>(weak_from_this(), call->first, document_);
  if (config_.on_call)
    config_.on_call(std::move(call->second), reply);
  else
    reply->fail("the host takes no calls");
  return S_OK;
}

HRESULT Engine::on_new_window(INewWindowRequestedEventArgs* args) {
  // No second window ever: the link goes to the system's browser.
  args->put_Handled(TRUE);
  LPWSTR raw = nullptr;
  args->get_Uri(&raw);
  std::string uri = take(raw);
  // An address that check_openable_url turns down is dropped: neither a window nor the browser
  // opens.
  if (config_.open_external && check_openable_url(uri)) config_.open_external(uri);
  return S_OK;
}

HRESULT Engine::on_permission(IPermissionRequestedEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_Uri(&raw);
  std::string uri = take(raw);
  // If the kind cannot be read it stays unknown, which leads to a refusal.
  int kind = kPermissionUnknown;
  args->get_PermissionKind(&kind);
  // The requester must be our origin and our main frame must hold our document: a frame of
  // another origin asks with its own address.
  raw = nullptr;
  webview_->get_Source(&raw);
  bool allow = kind == kPermissionMicrophone && ours(uri) && ours(take(raw));
  // Set in both cases, so the engine has its decision and does not ask the player itself.
  args->put_State(allow ? kPermissionAllow : kPermissionDeny);
  return S_OK;
}

HRESULT Engine::on_process_failed(IProcessFailedEventArgs* args) {
  // The gravest kind is the starting value: if the real one cannot be read, the failure is
  // reported rather than passed over.
  int kind = kBrowserProcessExited;
  args->get_ProcessFailedKind(&kind);
  if (kind == kBrowserProcessExited) {
    fail(std::string(kEngineFailed) + " (its browser process ended)");
  } else if (kind == kRenderProcessExited || kind == kRenderProcessUnresponsive) {
    // The view outlives its page process, so loading again is enough. Where the address is
    // unchanged, on_navigation counts this as a new document, and replies to the lost page are
    // dropped. Kinds not named here cause no action.
    webview_->Reload();
  }
  return S_OK;
}

void Engine::close() {
  if (closed_) return;
  // Set before Close(), so that events raised while the controller shuts down find the engine
  // closed and do not touch the pointers released below.
  closed_ = true;
  if (controller_) controller_->Close();
  release(webview_);
  release(controller_);
  release(environment_);
}

class WebViewImpl final : public WebView {
 public:
  explicit WebViewImpl(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
  // Closed explicitly and not left to the last shared_ptr: a callback that is just running may
  // hold the engine a little longer, but the view must be gone now.
  ~WebViewImpl() override { engine_->close(); }
  void set_bounds(RECT bounds) override { engine_->set_bounds(bounds); }
  void set_visible(bool visible) override { engine_->set_visible(visible); }
  void focus() override { engine_->focus(); }
  void run_script(std::string script) override { engine_->run_script(std::move(script)); }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

// Runs the same search as make_webview but loads nothing, so it tells that the library file is
// there, not that the engine will start.
Result<std::wstring> find_webview_runtime() {
  HINTO_TRY(runtime, locate_runtime());
  return runtime.folder;
}

// Returns before the view exists. A missing runtime or a refused start is an error here; later
// failures come through config.on_failed. The result can be used at once, since bounds, visibility
// and scripts are kept until the view is ready.
Result<std::unique_ptr<WebView>> make_webview(HWND parent, WebViewConfig config) {
  auto runtime = locate_runtime();
  if (!runtime) return err(std::string(kWebViewRuntimeMissing));
  auto engine = std::make_shared<Engine>(parent, std::move(config));
  // On an error the engine is destroyed on return, and callbacks still to come find their weak_ptr
  // expired.
  HINTO_CHECK(engine->start(*runtime));
  return std::unique_ptr<WebView>(std::make_unique<WebViewImpl>(std::move(engine)));
}

}  // namespace hinto::platform::windows
