// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for the tests: it exports the
// creation function the host calls, and implements the engine's side of the interfaces declared
// in webview2_com.h far enough to play a page. It has no browser: the tests drive it through the
// standin_* exports below (a page asks for a file, posts a call, navigates, opens a window, asks
// for a permission) and read what the host did. Callbacks come on the creating thread's message
// loop, as the engine's do.
#include <windows.h>

#include <objidl.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/windows/webview2_com.h"

using namespace hinto::platform::windows::wv2;

namespace {

// ---- delivery on the UI thread's message loop ----

constexpr UINT kJob = WM_APP + 17;
// A message-only window whose thread runs the queued jobs. It is made by the first call of later()
// and kept from then on, also across standin_reset.
HWND g_jobs = nullptr;

// The message owns its job: lp is a heap-allocated function that is run once here and then
// deleted.
LRESULT CALLBACK job_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == kJob) {
    auto* job = reinterpret_cast<std::function<void()>*>(lp);
    (*job)();
    delete job;
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// Queues a job and returns before it runs. The first call ties the window, and so every later job,
// to the calling thread; that thread must pump messages or the jobs stay in its queue. Jobs run in
// the order in which they were posted.
void later(std::function<void()> job) {
  if (!g_jobs) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = job_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"hinto-standin-webview-jobs";
    RegisterClassW(&wc);
    g_jobs = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  PostMessageW(g_jobs, kJob, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(job))));
}

// COM's rule for returned strings: the memory comes from the task allocator and the receiver frees
// it with CoTaskMemFree. The terminator is copied as well, so "abc" takes 4 characters, 8 bytes.
LPWSTR task_copy(const std::wstring& s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  memcpy(out, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
  return out;
}

template <class... Interfaces>
class Object : public Interfaces... {
 public:
  Object(std::initializer_list<GUID> iids) : iids_(iids) {}
  virtual ~Object() = default;
  // Every accepted id gets the same pointer, that of the first base. This holds as long as the
  // listed ids are versions of one inheritance chain, as with the four ids of WebView; a second,
  // unrelated interface would need a cast of its own. On an unknown id the output stays null and
  // no reference is added.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const GUID& g : iids_) known = known || IsEqualIID(riid, g);
    if (!known) return E_NOINTERFACE;
    *out = static_cast<IUnknown*>(static_cast<first_t*>(this));
    // The caller owns the reference it receives here.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count is read into a local first, since the object, refs_ included, may be gone after the
  // delete.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }

 private:
  using first_t = std::tuple_element_t<0, std::tuple<Interfaces...>>;
  std::vector<GUID> iids_;
  std::atomic<ULONG> refs_{1};
};

// Fills an interface slot the tests have no use for; the call fails with E_NOTIMPL and leaves its
// outputs untouched. The macro is variadic because the commas of a parameter list would otherwise
// split the signature into several arguments.
#define NOT_USED(...) \
  HRESULT STDMETHODCALLTYPE __VA_ARGS__ override { return E_NOTIMPL; }

// ---- what the tests read ----

struct Record {
  bool created = false, join_running = false;
  // -1 until the host has asked for an environment.
  int runtime_kind = -1;
  std::wstring user_data_folder, target_version;
  HWND parent = nullptr;
  // Holds only the settings the host has written, so a missing name means it was left alone.
  std::map<std::wstring, int> settings;
  std::vector<std::wstring> filters, document_scripts, executed, posted, navigated;
  std::wstring source;
  bool controller_closed = false, visible = false;
  RECT bounds{};
  // Packed as alpha, red, green, blue from the top byte down; opaque white until the host sets a
  // colour.
  unsigned background = 0xffffffffu;
  int reloads = 0;
};
// The one record of what the host did. The engine's objects write to it directly, and the exports
// read it until standin_reset replaces it.
Record g;

class WebView;
WebView* g_view = nullptr;  // the one view of the test (a reference of its own)

// ---- event arguments ----

class NavigationArgs final : public Object<INavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, bool user) : Object({}), uri_(std::move(uri)), user_(user) {}
  // The getters and setters here use the comma operator: the assignment is done first and S_OK is
  // what gets returned. The string is a fresh copy that the caller frees.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return *v = task_copy(uri_), S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = user_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return *v = FALSE, S_OK; }
  NOT_USED(get_RequestHeaders(IUnknown**))
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return *v = cancel, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return cancel = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return *v = 1, S_OK; }
  // Written by the host through put_Cancel during the event and read by navigate_now afterwards.
  BOOL cancel = FALSE;

 private:
  std::wstring uri_;
  BOOL user_;
};

// A message from the page, offered to the host as JSON only.
class MessageArgs final : public Object<IWebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring json) : Object({}), source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return *v = task_copy(source_), S_OK; }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override { return *v = task_copy(json_), S_OK; }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
    *v = nullptr;
    // The real engine answers this way for a message that is not a plain string, so the host has
    // to read the JSON form.
    return E_INVALIDARG;
  }

 private:
  std::wstring source_, json_;
};

// The page's request for a file: a GET without a body, so the content is a null stream with
// success.
class Request final : public Object<IWebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : Object({}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return *v = task_copy(uri_), S_OK; }
  NOT_USED(put_Uri(LPCWSTR))
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* v) override { return *v = task_copy(L"GET"), S_OK; }
  NOT_USED(put_Method(LPCWSTR))
  HRESULT STDMETHODCALLTYPE get_Content(IStream** v) override { return *v = nullptr, S_OK; }
  NOT_USED(put_Content(IStream*))
  NOT_USED(get_Headers(IUnknown**))

 private:
  std::wstring uri_;
};

class Response final : public Object<IWebResourceResponse> {
 public:
  // Takes a reference of its own on the stream, so the host may release its one right after
  // creating the response. A null stream stands for a response without a body.
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Object({}), content(content), status(status), reason(std::move(reason)), headers(std::move(headers)) {
    if (content) content->AddRef();
  }
  ~Response() override {
    if (content) content->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** v) override {
    // The receiver gets a reference of its own and releases it; the response keeps the one it
    // holds.
    if (content) content->AddRef();
    return *v = content, S_OK;
  }
  NOT_USED(put_Content(IStream*))
  NOT_USED(get_Headers(IUnknown**))
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* v) override { return *v = status, S_OK; }
  NOT_USED(put_StatusCode(int))
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* v) override { return *v = task_copy(reason), S_OK; }
  NOT_USED(put_ReasonPhrase(LPCWSTR))
  IStream* content;
  int status;
  // The header block is kept as the raw text the host passed; standin_request picks the
  // Content-Type out of it.
  std::wstring reason, headers;
};

// Carries one request to the host and its answer back. The object owns the request from its
// creation, and the response from the moment put_Response stores it; both go when the arguments
// are released.
class ResourceArgs final : public Object<IWebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri) : Object({}), request_(new Request(std::move(uri))) {}
  ~ResourceArgs() override {
    request_->Release();
    if (response) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(IWebResourceRequest** v) override {
    request_->AddRef();
    return *v = request_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(IWebResourceResponse** v) override {
    if (response) response->AddRef();
    return *v = response, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(IWebResourceResponse* v) override {
    // The new response is referenced before the old one is released. In the other order, setting
    // the same response twice could destroy it in between.
    if (v) v->AddRef();
    if (response) response->Release();
    response = v;
    return S_OK;
  }
  NOT_USED(GetDeferral(IUnknown**))
  HRESULT STDMETHODCALLTYPE get_ResourceContext(int* v) override { return *v = 0, S_OK; }
  // Stays null when no handler answers, which standin_request reports as -1.
  IWebResourceResponse* response = nullptr;

 private:
  Request* request_;
};

class NewWindowArgs final : public Object<INewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : Object({}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return *v = task_copy(uri_), S_OK; }
  // Only whether the host supplied a window is kept, not the window itself, so no reference is
  // taken.
  HRESULT STDMETHODCALLTYPE put_NewWindow(IWebView* v) override { return new_window = v != nullptr, S_OK; }
  NOT_USED(get_NewWindow(IWebView**))
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = TRUE, S_OK; }
  NOT_USED(GetDeferral(IUnknown**))
  NOT_USED(get_WindowFeatures(IUnknown**))
  BOOL handled = FALSE;
  bool new_window = false;

 private:
  std::wstring uri_;
};

// One permission question. The same object can pass through a frame's handlers and then the
// view's, so a state set by the first is still there for the second.
class PermissionArgs final : public Object<IPermissionRequestedEventArgs2> {
 public:
  PermissionArgs(std::wstring uri, int kind) : Object({}), uri_(std::move(uri)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return *v = task_copy(uri_), S_OK; }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(int* v) override { return *v = kind_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = TRUE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_State(int* v) override { return *v = state, S_OK; }
  HRESULT STDMETHODCALLTYPE put_State(int v) override { return state = v, S_OK; }
  NOT_USED(GetDeferral(IUnknown**))
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled = v, S_OK; }
  // Keeps the default value when no handler decides, and that is then what the test reads.
  int state = kPermissionDefault;
  BOOL handled = FALSE;

 private:
  std::wstring uri_;
  int kind_;
};

class FailedArgs final : public Object<IProcessFailedEventArgs> {
 public:
  explicit FailedArgs(int kind) : Object({}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* v) override { return *v = kind_, S_OK; }

 private:
  int kind_;
};

class DownloadArgs final : public Object<IDownloadStartingEventArgs> {
 public:
  DownloadArgs() : Object({}) {}
  NOT_USED(get_DownloadOperation(IUnknown**))
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return *v = cancel, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return cancel = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* v) override { return *v = task_copy(L"C:\\x.bin"), S_OK; }
  NOT_USED(put_ResultFilePath(LPCWSTR))
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled = v, S_OK; }
  NOT_USED(GetDeferral(IUnknown**))
  BOOL cancel = FALSE, handled = FALSE;
};

// ---- the engine's objects ----

class Settings final : public Object<ISettings> {
 public:
  // Has no state of its own, since the values live in g.settings. So get_Settings can hand out a
  // new object each time and they all agree.
  Settings() : Object({kIidSettings}) {}
// Makes the getter and setter for one switch and uses its name as the key:
// SETTING(IsScriptEnabled) stores under L"IsScriptEnabled". A switch that was not written reads as
// TRUE.
#define SETTING(Name)                                                                              \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override {                                         \
    auto it = g.settings.find(L## #Name);                                                          \
    return *v = it == g.settings.end() ? TRUE : it->second, S_OK;                                  \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override { return g.settings[L## #Name] = v, S_OK; }
  SETTING(IsScriptEnabled)
  SETTING(IsWebMessageEnabled)
  SETTING(AreDefaultScriptDialogsEnabled)
  SETTING(IsStatusBarEnabled)
  SETTING(AreDevToolsEnabled)
  SETTING(AreDefaultContextMenusEnabled)
  SETTING(AreHostObjectsAllowed)
  SETTING(IsZoomControlEnabled)
  SETTING(IsBuiltInErrorPageEnabled)
#undef SETTING
};

// The subscribers of one event. Each entry holds a reference on its handler, taken in add and
// given back in clear.
template <class H>
struct Handlers {
  std::vector<H*> list;
  HRESULT add(H* h, Token* token) {
    if (!h) return E_INVALIDARG;
    h->AddRef();
    list.push_back(h);
    // The token is the handler's position counted from 1. The remove_ methods accept a token and
    // leave the list as it is, so a handler stays subscribed until the list is cleared.
    if (token) *token = static_cast<Token>(list.size());
    return S_OK;
  }
  template <class Sender, class Args>
  void fire(Sender* sender, Args* args) {
    // Runs over a copy of the list, because a handler may subscribe another one while it is being
    // called, and growing the list would invalidate the loop's iterators. The calls are
    // synchronous: when fire returns, the host's answers are in args.
    for (H* h : std::vector<H*>(list)) h->Invoke(sender, args);
  }
  // Releasing may destroy the host's handlers. Calling it again does nothing, since the list is
  // then empty.
  void clear() {
    for (H* h : list) h->Release();
    list.clear();
  }
};

// A frame of the page (an iframe): its own permission event comes first.
class Frame final : public Object<IFrame3> {
 public:
  Frame() : Object({kIidFrame3}) {}
  // Gives back the references on the host's handlers, which Handlers does not do by itself.
  ~Frame() override { permission.clear(); }
  NOT_USED(get_Name(LPWSTR*))
  NOT_USED(add_NameChanged(IUnknown*, Token*))
  NOT_USED(remove_NameChanged(Token))
  NOT_USED(AddHostObjectToScriptWithOrigins(LPCWSTR, void*, UINT32, LPCWSTR*))
  NOT_USED(RemoveHostObjectFromScript(LPCWSTR))
  NOT_USED(add_Destroyed(IUnknown*, Token*))
  NOT_USED(remove_Destroyed(Token))
  NOT_USED(IsDestroyed(BOOL*))
  NOT_USED(add_NavigationStarting(IUnknown*, Token*))
  NOT_USED(remove_NavigationStarting(Token))
  NOT_USED(add_ContentLoading(IUnknown*, Token*))
  NOT_USED(remove_ContentLoading(Token))
  NOT_USED(add_NavigationCompleted(IUnknown*, Token*))
  NOT_USED(remove_NavigationCompleted(Token))
  NOT_USED(add_DOMContentLoaded(IUnknown*, Token*))
  NOT_USED(remove_DOMContentLoaded(Token))
  NOT_USED(ExecuteScript(LPCWSTR, IExecuteScriptCompletedHandler*))
  NOT_USED(PostWebMessageAsJson(LPCWSTR))
  NOT_USED(PostWebMessageAsString(LPCWSTR))
  NOT_USED(add_WebMessageReceived(IUnknown*, Token*))
  NOT_USED(remove_WebMessageReceived(Token))
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(IFramePermissionRequestedHandler* h, Token* t) override {
    return permission.add(h, t);
  }
  // Reports success but keeps the handler, like the other remove_ methods here.
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(Token) override { return S_OK; }
  Handlers<IFramePermissionRequestedHandler> permission;
};

class FrameCreatedArgs final : public Object<IFrameCreatedEventArgs> {
 public:
  // Borrows the frame without a reference of its own, so the caller must keep it alive for as long
  // as these arguments exist. A host that asks for the frame gets a counted pointer.
  explicit FrameCreatedArgs(Frame* frame) : Object({}), frame_(frame) {}
  HRESULT STDMETHODCALLTYPE get_Frame(IFrame** v) override {
    frame_->AddRef();
    return *v = frame_, S_OK;
  }

 private:
  Frame* frame_;
};

// Decides whether the host asked to serve this address. A filter ending in * matches by what
// stands before it, others must match in full: "abc*" takes "abcd", while "abc" takes only "abc".
// With no filters nothing matches.
bool filtered(const std::wstring& uri) {
  for (const std::wstring& f : g.filters) {
    if (!f.empty() && f.back() == L'*' ? uri.starts_with(f.substr(0, f.size() - 1)) : uri == f) return true;
  }
  return false;
}

// The page's view. Calls from the host are noted in g, and events run through the handler lists at
// the end of the class, which the standin_ exports fire. It answers to four versions of its
// interface with the same pointer.
class WebView final : public Object<IWebView_4> {
 public:
  WebView() : Object({kIidWebView, kIidWebView2, kIidWebView3, kIidWebView4}) {}
  ~WebView() override { drop(); }
  // Lets go of all the host's handlers without destroying the view. Controller::Close,
  // standin_reset and the destructor each call it, and a repeated call is harmless.
  void drop() {
    navigation.clear();
    resource.clear();
    message.clear();
    new_window.clear();
    permission.clear();
    failed.clear();
    download.clear();
    frames.clear();
  }

  // The new object's first reference passes to the caller.
  HRESULT STDMETHODCALLTYPE get_Settings(ISettings** v) override { return *v = new Settings(), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return *v = task_copy(g.source), S_OK; }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // Noted at once, even if a handler cancels the navigation later; g.source changes only when it
    // goes through.
    g.navigated.push_back(uri);
    std::wstring target = uri;
    // The queued job uses this view after the call has returned, so it holds a reference until it
    // has run. The address is copied for the same reason: the caller's string need not last that
    // long.
    AddRef();
    later([this, target] {
      navigate_now(target, false);
      Release();
    });
    return S_OK;
  }
  // What the engine does for a navigation: asks the host, then (if not cancelled) the document.
  bool navigate_now(const std::wstring& uri, bool user) {
    // The handlers run inside fire, so the cancel flag is final when it returns. It is read before
    // the arguments are released, and a cancelled navigation leaves the old source in place.
    auto* args = new NavigationArgs(uri, user);
    navigation.fire(this, args);
    bool cancelled = args->cancel;
    args->Release();
    if (!cancelled) g.source = uri;
    return cancelled;
  }
  NOT_USED(NavigateToString(LPCWSTR))
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(INavigationStartingHandler* h, Token* t) override {
    return navigation.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(Token) override { return S_OK; }
  NOT_USED(add_ContentLoading(IUnknown*, Token*))
  NOT_USED(remove_ContentLoading(Token))
  NOT_USED(add_SourceChanged(IUnknown*, Token*))
  NOT_USED(remove_SourceChanged(Token))
  NOT_USED(add_HistoryChanged(IUnknown*, Token*))
  NOT_USED(remove_HistoryChanged(Token))
  NOT_USED(add_NavigationCompleted(IUnknown*, Token*))
  NOT_USED(remove_NavigationCompleted(Token))
  NOT_USED(add_FrameNavigationStarting(INavigationStartingHandler*, Token*))
  NOT_USED(remove_FrameNavigationStarting(Token))
  NOT_USED(add_FrameNavigationCompleted(IUnknown*, Token*))
  NOT_USED(remove_FrameNavigationCompleted(Token))
  NOT_USED(add_ScriptDialogOpening(IUnknown*, Token*))
  NOT_USED(remove_ScriptDialogOpening(Token))
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(IPermissionRequestedHandler* h, Token* t) override {
    return permission.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(Token) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(IProcessFailedHandler* h, Token* t) override { return failed.add(h, t); }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(Token) override { return S_OK; }
  // The script is recorded, not run. Completion arrives through the message loop after this call
  // has returned, with the same id for each script.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, IAddScriptCompletedHandler* h) override {
    g.document_scripts.push_back(script);
    if (h) {
      // Keeps the handler alive until the queued job has called it; the job gives the reference
      // back.
      h->AddRef();
      later([h] {
        h->Invoke(S_OK, L"script-1");
        h->Release();
      });
    }
    return S_OK;
  }
  NOT_USED(RemoveScriptToExecuteOnDocumentCreated(LPCWSTR))
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IExecuteScriptCompletedHandler* h) override {
    // The record is written during the call, so a test can read the script before the completion
    // has been delivered.
    g.executed.push_back(script);
    if (h) {
      h->AddRef();
      later([h] {
        h->Invoke(S_OK, L"null");
        h->Release();
      });
    }
    return S_OK;
  }
  NOT_USED(CapturePreview(int, IStream*, IUnknown*))
  HRESULT STDMETHODCALLTYPE Reload() override { return ++g.reloads, S_OK; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    // Recorded for the tests; there is no page to receive it.
    g.posted.push_back(json);
    return S_OK;
  }
  NOT_USED(PostWebMessageAsString(LPCWSTR))
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(IWebMessageReceivedHandler* h, Token* t) override {
    return message.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(Token) override { return S_OK; }
  NOT_USED(CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*))
  NOT_USED(get_BrowserProcessId(UINT32*))
  NOT_USED(get_CanGoBack(BOOL*))
  NOT_USED(get_CanGoForward(BOOL*))
  NOT_USED(GoBack())
  NOT_USED(GoForward())
  NOT_USED(GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**))
  NOT_USED(Stop())
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(INewWindowRequestedHandler* h, Token* t) override {
    return new_window.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(Token) override { return S_OK; }
  NOT_USED(add_DocumentTitleChanged(IUnknown*, Token*))
  NOT_USED(remove_DocumentTitleChanged(Token))
  NOT_USED(get_DocumentTitle(LPWSTR*))
  NOT_USED(AddHostObjectToScript(LPCWSTR, void*))
  NOT_USED(RemoveHostObjectFromScript(LPCWSTR))
  NOT_USED(OpenDevToolsWindow())
  NOT_USED(add_ContainsFullScreenElementChanged(IUnknown*, Token*))
  NOT_USED(remove_ContainsFullScreenElementChanged(Token))
  NOT_USED(get_ContainsFullScreenElement(BOOL*))
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(IWebResourceRequestedHandler* h, Token* t) override {
    return resource.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(Token) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) override {
    // Only a filter for all kinds of resources is accepted; filtered() compares addresses alone
    // and could not honour a narrower one.
    if (context != kResourceContextAll) return E_INVALIDARG;
    g.filters.push_back(uri);
    return S_OK;
  }
  NOT_USED(RemoveWebResourceRequestedFilter(LPCWSTR, int))
  NOT_USED(add_WindowCloseRequested(IUnknown*, Token*))
  NOT_USED(remove_WindowCloseRequested(Token))
  NOT_USED(add_WebResourceResponseReceived(IUnknown*, Token*))
  NOT_USED(remove_WebResourceResponseReceived(Token))
  NOT_USED(NavigateWithWebResourceRequest(IUnknown*))
  NOT_USED(add_DOMContentLoaded(IUnknown*, Token*))
  NOT_USED(remove_DOMContentLoaded(Token))
  NOT_USED(get_CookieManager(IUnknown**))
  NOT_USED(get_Environment(IEnvironment**))
  NOT_USED(TrySuspend(IUnknown*))
  NOT_USED(Resume())
  NOT_USED(get_IsSuspended(BOOL*))
  NOT_USED(SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR, int))
  NOT_USED(ClearVirtualHostNameToFolderMapping(LPCWSTR))
  HRESULT STDMETHODCALLTYPE add_FrameCreated(IFrameCreatedHandler* h, Token* t) override { return frames.add(h, t); }
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(Token) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(IDownloadStartingHandler* h, Token* t) override {
    return download.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(Token) override { return S_OK; }

  // One list per event. A new list has to be added to drop() as well, or its handlers would keep
  // their references.
  Handlers<INavigationStartingHandler> navigation;
  Handlers<IWebResourceRequestedHandler> resource;
  Handlers<IWebMessageReceivedHandler> message;
  Handlers<INewWindowRequestedHandler> new_window;
  Handlers<IPermissionRequestedHandler> permission;
  Handlers<IProcessFailedHandler> failed;
  Handlers<IDownloadStartingHandler> download;
  Handlers<IFrameCreatedHandler> frames;
};

class Controller final : public Object<IController2> {
 public:
  // The view's first reference belongs to the controller; the second is for g_view, which gives up
  // the view of an earlier controller. The view can therefore outlive its controller, until
  // standin_reset or the next controller.
  Controller() : Object({kIidController, kIidController2}), view_(new WebView()) {
    view_->AddRef();
    if (g_view) g_view->Release();
    g_view = view_;
  }
  ~Controller() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override { return *v = g.visible, S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override { return g.visible = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* v) override { return *v = g.bounds, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT v) override { return g.bounds = v, S_OK; }
  NOT_USED(get_ZoomFactor(double*))
  NOT_USED(put_ZoomFactor(double))
  NOT_USED(add_ZoomFactorChanged(IUnknown*, Token*))
  NOT_USED(remove_ZoomFactorChanged(Token))
  NOT_USED(SetBoundsAndZoomFactor(RECT, double))
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
  NOT_USED(add_MoveFocusRequested(IUnknown*, Token*))
  NOT_USED(remove_MoveFocusRequested(Token))
  NOT_USED(add_GotFocus(IUnknown*, Token*))
  NOT_USED(remove_GotFocus(Token))
  NOT_USED(add_LostFocus(IUnknown*, Token*))
  NOT_USED(remove_LostFocus(Token))
  NOT_USED(add_AcceleratorKeyPressed(IUnknown*, Token*))
  NOT_USED(remove_AcceleratorKeyPressed(Token))
  NOT_USED(get_ParentWindow(HWND*))
  NOT_USED(put_ParentWindow(HWND))
  NOT_USED(NotifyParentWindowPositionChanged())
  HRESULT STDMETHODCALLTYPE Close() override {
    // The view stays in g_view after closing, so standin_has_view still answers 1, but the exports
    // then fire events that have no listeners.
    g.controller_closed = true;
    view_->drop();  // the engine lets go of the host's handlers
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(IWebView** v) override {
    view_->AddRef();
    return *v = view_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* v) override {
    return *v = Color{BYTE(g.background >> 24), BYTE(g.background >> 16), BYTE(g.background >> 8), BYTE(g.background)}, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color c) override {
    // The casts come before the shifts, because a byte would be promoted to a signed int and an
    // alpha of 255 shifted by 24 does not fit there. Alpha 255, red 16, green 32, blue 48 gives
    // 0xff102030; the getter above takes it apart in the same order.
    g.background = unsigned(c.A) << 24 | unsigned(c.R) << 16 | unsigned(c.G) << 8 | c.B;
    return S_OK;
  }

 private:
  WebView* view_;
};

// The factory the host receives first: it makes the controller, which brings its view along, and
// the responses to page requests.
class Environment final : public Object<IEnvironment> {
 public:
  Environment() : Object({kIidEnvironment}) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, IControllerCompletedHandler* h) override {
    // Bad arguments are refused at once, without a callback; only an accepted request is recorded
    // and completed later.
    if (!IsWindow(parent) || !h) return E_INVALIDARG;
    g.parent = parent;
    h->AddRef();
    later([h] {
      // The controller, and with it g_view, comes into being when the job runs, not when the host
      // asks. The reference held here is released after the callback, so the host must add its own
      // to keep the controller.
      auto* controller = new Controller();
      h->Invoke(S_OK, controller);
      controller->Release();
      h->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      IWebResourceResponse** out) override {
    // The first reference of the response goes to the host. Null texts become empty strings, as a
    // std::wstring cannot be built from a null pointer.
    if (!out) return E_POINTER;
    *out = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override { return *v = task_copy(L"120.0.1.2"), S_OK; }
  NOT_USED(add_NewBrowserVersionAvailable(IUnknown*, Token*))
  NOT_USED(remove_NewBrowserVersionAvailable(Token))
};

thread_local std::wstring t_text;  // what the text getters below hand out (until the next call)

}  // namespace

extern "C" {

// The way in for the host. The options are checked first, and a refusal returns an error directly,
// with no callback and nothing recorded. Otherwise the parameters go into g and the environment is
// delivered through the message loop, from where the host goes on to ask for a controller.
__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool join_running, int runtime_kind, LPCWSTR user_data_folder, IUnknown* options, IEnvironmentCompletedHandler* h) {
  if (!h) return E_POINTER;
  // The engine reads its options through their interface and refuses a missing target version.
  IEnvironmentOptions* o = nullptr;
  if (!options || FAILED(options->QueryInterface(kIidEnvironmentOptions, reinterpret_cast<void**>(&o))) || !o)
    return E_INVALIDARG;
  LPWSTR version = nullptr;
  o->get_TargetCompatibleBrowserVersion(&version);
  // The query above added a reference. The version text is a separate allocation, so it stays
  // valid after this release and is freed on its own.
  o->Release();
  if (!version || !*version) {
    // CoTaskMemFree accepts null, so the missing and the empty version share this path.
    CoTaskMemFree(version);
    return E_INVALIDARG;
  }
  g.created = true;
  g.join_running = join_running;
  g.runtime_kind = runtime_kind;
  g.user_data_folder = user_data_folder ? user_data_folder : L"";
  g.target_version = version;
  CoTaskMemFree(version);
  h->AddRef();
  // The handler was referenced before queueing and is released after its call; the environment
  // survives only if the host has taken a reference in the callback.
  later([h] {
    auto* environment = new Environment();
    h->Invoke(S_OK, environment);
    environment->Release();
    h->Release();
  });
  return S_OK;
}

// ---- for the tests ----

__declspec(dllexport) void standin_reset() {
  if (g_view) {
    // Dropped explicitly before the release, because a controller may still hold the view; the
    // host's handlers are let go even if the view lives on.
    g_view->drop();
    g_view->Release();
    g_view = nullptr;
  }
  // Clears the filters and settings too, so a shell created afterwards has to set them up again.
  g = Record{};
}

__declspec(dllexport) int standin_has_view() { return g_view != nullptr; }

// A request of the page: -1 when the engine would go to the network (not ours), else the body's
// size, with the status and Content-Type the host answered; the body goes to `body`.
__declspec(dllexport) int standin_request(LPCWSTR uri, int* status, wchar_t* content_type, int type_cap, char* body,
                                          int body_cap) {
  if (!g_view || !filtered(uri)) return -1;
  auto* args = new ResourceArgs(uri);
  // The host's handlers answer during this call; a response set after it returned would not be
  // seen.
  g_view->resource.fire(g_view, args);
  // Every response this environment creates is a Response, so its fields can be read without going
  // through the interface.
  auto* response = static_cast<Response*>(args->response);
  // Remains -1 when no handler set a response; a response without a body gives 0. Status and
  // content type are written only if there is a response.
  int size = -1;
  if (response) {
    *status = response->status;
    std::wstring type;
    const std::wstring& h = response->headers;
    // Walks the header block line by line. For "Content-Type: text/html\r\nA: 1" the first line
    // ends at 23, its value starts at 14 and the next line at 25. The name must match in case and
    // spacing, and the last match wins.
    for (std::size_t at = 0; at < h.size();) {
      std::size_t end = h.find(L"\r\n", at);
      std::wstring line = h.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
      if (line.starts_with(L"Content-Type: ")) type = line.substr(14);
      at = end == std::wstring::npos ? h.size() : end + 2;
    }
    // Cuts the value to type_cap - 1 characters and adds the terminator.
    lstrcpynW(content_type, type.c_str(), type_cap);
    size = 0;
    if (response->content) {
      LARGE_INTEGER zero{};
      // The position may be at the end after the host has written the body, and reading from there
      // would give nothing.
      response->content->Seek(zero, STREAM_SEEK_SET, nullptr);
      ULONG got = 0;
      // A stream may hand out less than was asked for, so reading goes on until it gives nothing
      // more or the buffer is full. A longer body is cut at body_cap, and no terminator is added.
      do {
        got = 0;
        if (FAILED(response->content->Read(body + size, static_cast<ULONG>(body_cap - size), &got))) break;
        size += static_cast<int>(got);
      } while (got > 0 && size < body_cap);
    }
  }
  // Comes last, because the arguments hold a reference on the response read above, and this may be
  // the final one.
  args->Release();
  return size;
}

// Delivers a page message on the calling thread and returns when the handlers have run. The source
// is whatever the test claims, so it can play a page from any address.
__declspec(dllexport) void standin_post_message(LPCWSTR source, LPCWSTR json) {
  if (!g_view) return;
  auto* args = new MessageArgs(source, json);
  g_view->message.fire(g_view, args);
  args->Release();
}

// The main frame starts to go to `uri`: 1 when the host cancelled it.
__declspec(dllexport) int standin_navigate(LPCWSTR uri, int user_initiated) {
  // Takes effect at once and is not added to g.navigated, which lists only what the host asked
  // for. Without a view the answer is 0, the same as for a navigation that went through.
  return g_view && g_view->navigate_now(uri, user_initiated != 0) ? 1 : 0;
}

// A page asks for a new window: 1 when the host handled it without a window of the engine's.
__declspec(dllexport) int standin_new_window(LPCWSTR uri) {
  if (!g_view) return 0;
  auto* args = new NewWindowArgs(uri);
  g_view->new_window.fire(g_view, args);
  // Both parts count: a host that marks the event handled but supplies a window gives 0.
  int handled = args->handled && !args->new_window;
  args->Release();
  return handled;
}

// A frame whose document is `uri` asks for a permission: the state the host set.
__declspec(dllexport) int standin_permission(LPCWSTR uri, int kind) {
  // -1 tells a missing view apart from a state set by the host.
  if (!g_view) return -1;
  auto* args = new PermissionArgs(uri, kind);
  g_view->permission.fire(g_view, args);
  // Copied before the release, which may delete the arguments.
  int state = args->state;
  args->Release();
  return state;
}

// An iframe whose document is `uri` is created and asks for a permission: the frame's event
// first, the view's only when the frame's left it unhandled. The state the host set.
__declspec(dllexport) int standin_frame_permission(LPCWSTR uri, int kind) {
  if (!g_view) return -1;
  auto* frame = new Frame();
  auto* created = new FrameCreatedArgs(frame);
  // Here the host can subscribe to the new frame's own permission event; without that, the frame's
  // list stays empty and the question goes to the view.
  g_view->frames.fire(g_view, created);
  created->Release();
  auto* args = new PermissionArgs(uri, kind);
  // The frame handlers expect the base interface as sender, hence the cast.
  frame->permission.fire(static_cast<IFrame*>(frame), args);
  if (!args->handled) g_view->permission.fire(g_view, args);
  int state = args->state;
  args->Release();
  // Gives up the reference from its creation; a host that kept the frame still holds its own.
  frame->Release();
  return state;
}

// A download starts: 1 when the host cancelled it.
__declspec(dllexport) int standin_download() {
  if (!g_view) return 0;
  auto* args = new DownloadArgs();
  g_view->download.fire(g_view, args);
  // Read before the release below; when no handler cancels, it is still FALSE and the test gets 0.
  int cancelled = args->cancel;
  args->Release();
  return cancelled;
}

// Reports a failed process to the host's handlers with the kind the test chose. Only the event is
// played: the view and its lists stay usable afterwards.
__declspec(dllexport) void standin_process_failed(int kind) {
  if (!g_view) return;
  auto* args = new FailedArgs(kind);
  g_view->failed.fire(g_view, args);
  args->Release();
}

// Looks up a number by name: a list's length, a counter, or a flag as 0 or 1. Unknown names give
// -1, but so do runtime_kind before creation and the initial background, 0xffffffff read as a
// signed int.
__declspec(dllexport) int standin_count(LPCWSTR what) {
  std::wstring w = what;
  if (w == L"posted") return static_cast<int>(g.posted.size());
  if (w == L"executed") return static_cast<int>(g.executed.size());
  if (w == L"document_scripts") return static_cast<int>(g.document_scripts.size());
  if (w == L"filters") return static_cast<int>(g.filters.size());
  if (w == L"navigated") return static_cast<int>(g.navigated.size());
  if (w == L"reloads") return g.reloads;
  if (w == L"created") return g.created;
  if (w == L"join_running") return g.join_running;
  if (w == L"runtime_kind") return g.runtime_kind;
  if (w == L"closed") return g.controller_closed;
  if (w == L"visible") return g.visible;
  if (w == L"background") return static_cast<int>(g.background);
  return -1;
}

// Looks up a text by name. The index counts from 0 and matters for the lists only; an index out of
// range or an unknown name gives an empty string. The pointer is into t_text, so a second call on
// the same thread overwrites the first answer.
__declspec(dllexport) const wchar_t* standin_text(LPCWSTR what, int index) {
  std::wstring w = what;
  // The two branches meet in std::wstring, so the result is a copy and does not point into the
  // record.
  auto at = [&](const std::vector<std::wstring>& v) { return index >= 0 && index < int(v.size()) ? v[index] : L""; };
  if (w == L"posted") t_text = at(g.posted);
  else if (w == L"executed") t_text = at(g.executed);
  else if (w == L"document_scripts") t_text = at(g.document_scripts);
  else if (w == L"filters") t_text = at(g.filters);
  else if (w == L"navigated") t_text = at(g.navigated);
  else if (w == L"source") t_text = g.source;
  else if (w == L"user_data_folder") t_text = g.user_data_folder;
  else if (w == L"target_version") t_text = g.target_version;
  else t_text.clear();
  return t_text.c_str();
}

// -1 says that the host did not write the setting, while the getter in Settings would report TRUE
// for it. Tests can thus tell a deliberate TRUE from an untouched one.
__declspec(dllexport) int standin_setting(LPCWSTR name) {
  auto it = g.settings.find(name);
  return it == g.settings.end() ? -1 : it->second;
}

// The window the host named when it asked for a controller; null before that and after a reset.
__declspec(dllexport) HWND standin_parent() { return g.parent; }

}  // extern "C"
