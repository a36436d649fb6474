// The WebView2 COM interfaces this program calls or implements, declared here from the published
// interface definitions: interface ids and method order are the runtime's ABI. Only what is used is
// typed precisely; the methods before it in a table are declared so that the slots line up, with
// untyped pointers where we never call them. Shared with the stand-in runtime of the tests.
#pragma once

#include <windows.h>

#include <objidl.h>
#include <unknwn.h>

namespace hinto::platform::windows::wv2 {

using Token = INT64;  // EventRegistrationToken

// Ids are compared as whole 128-bit values in QueryInterface, so one wrong digit gives
// E_NOINTERFACE rather than a build error. As inline constexpr values they have one definition
// across the program and need no import library of ids.
inline constexpr GUID kIidEnvironmentOptions = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
inline constexpr GUID kIidEnvironmentCompleted = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kIidEnvironment = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
// The completion and handler ids are used in the opposite direction to the object ids: the runtime
// may ask our object for them, and its QueryInterface has to answer with the matching id as well
// as IUnknown.
inline constexpr GUID kIidControllerCompleted = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kIidController = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
// Obtained by QueryInterface on the controller. A runtime that predates the interface answers
// E_NOINTERFACE, so the background color has to be treated as optional.
inline constexpr GUID kIidController2 = {0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
inline constexpr GUID kIidSettings = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr GUID kIidWebView = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
// Belongs to IWebView_2, the second revision of the view interface; the constant's name has no
// underscore. The same pattern holds for the next two ids, with IWebView_3 and IWebView_4.
inline constexpr GUID kIidWebView2 = {0x9e8f0cf8, 0xe670, 0x4b5e, {0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c}};
inline constexpr GUID kIidWebView3 = {0xa0d6df20, 0x3b92, 0x416d, {0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57}};
inline constexpr GUID kIidWebView4 = {0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
// Serves both the main frame's and the child frames' navigation events, since both registrations
// in IWebView take the same handler type.
inline constexpr GUID kIidNavigationStartingHandler = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID kIidWebMessageReceivedHandler = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kIidWebResourceRequestedHandler = {0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID kIidNewWindowRequestedHandler = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID kIidPermissionRequestedHandler = {0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
inline constexpr GUID kIidProcessFailedHandler = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr GUID kIidDownloadStartingHandler = {0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};
inline constexpr GUID kIidFrameCreatedHandler = {0x38059770, 0x9baa, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};
// Only the third frame revision has an id here, because permission events start there. The frame
// arrives as a plain IFrame and is queried straight for this revision; the base and IFrame2 exist
// to place its slots.
inline constexpr GUID kIidFrame3 = {0xb50d82cc, 0xcc28, 0x481d, {0x96, 0x14, 0xcb, 0x04, 0x88, 0x95, 0xe6, 0xa0}};
inline constexpr GUID kIidFramePermissionRequestedHandler = {0x845d0edd, 0x8bd8, 0x429b, {0x99, 0x15, 0x48, 0x21, 0x78, 0x9f, 0x23, 0xe9}};
inline constexpr GUID kIidExecuteScriptCompleted = {0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
inline constexpr GUID kIidAddScriptCompleted = {0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};

// Fixed to int because the values cross the ABI as 32-bit integers through
// get_PermissionKind(int*). A runtime can report kinds beyond those listed, so a switch over them
// needs a default branch.
enum PermissionKind : int {
  kPermissionUnknown = 0,
  kPermissionMicrophone = 1,
  kPermissionCamera = 2,
  kPermissionGeolocation = 3,
  kPermissionNotifications = 4,
  kPermissionOtherSensors = 5,
  kPermissionClipboardRead = 6,
};
// Default leaves the decision to the runtime, which may ask the user. Refusing without a prompt
// therefore takes an explicit put_State(kPermissionDeny); leaving the state alone is not a
// refusal.
enum PermissionState : int { kPermissionDefault = 0, kPermissionAllow = 1, kPermissionDeny = 2 };
// The kinds differ in what can be recovered. After the browser process exits, the view and its
// controller are dead and have to be created again; after a renderer exits, the view still exists
// and can be reloaded. The getter yields a plain int, so other values can arrive too.
enum ProcessFailedKind : int { kBrowserProcessExited = 0, kRenderProcessExited = 1, kRenderProcessUnresponsive = 2 };
enum WebResourceContext : int { kResourceContextAll = 0 };

// Four bytes with no padding, alpha first. By value it travels as one 32-bit argument: on a
// little-endian machine {255, 0x10, 0x20, 0x30} is 0x302010FF. Reordering the fields would still
// build but would swap channels. As a background color, alpha may be 0 or 255; values between are
// refused.
struct Color {  // COREWEBVIEW2_COLOR, passed by value
  BYTE A, R, G, B;
};

// Declared ahead because the interfaces refer to one another: completion handlers take an
// environment or controller before those are defined, and the controller hands out the view.
// Pointers to incomplete types are enough for that.
struct IEnvironment;
struct IController;
struct IWebView;

// Implemented by us: handed to the runtime's creation function.
struct IEnvironmentOptions : IUnknown {
  // The runtime calls these getters on our object and frees the returned string with
  // CoTaskMemFree, so an implementation has to allocate it with CoTaskMemAlloc. A pointer to a
  // literal or to a std::wstring's buffer would corrupt the heap.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  // A version string, not a number: it names the runtime version whose features the program
  // expects, and so the oldest one it can work with.
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  // BOOL is a 4-byte int, unlike C++ bool. Declaring the out parameter as bool* would write one
  // byte and leave the caller's other three undefined.
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) = 0;
};

// Creation is asynchronous: the result arrives here on the creating thread, and only while that
// thread pumps messages.
struct IEnvironmentCompletedHandler : IUnknown {
  // The result has to be checked first, as the pointer is null on failure. It is borrowed for the
  // duration of the call, so keeping the environment takes an AddRef, or a smart pointer that does
  // one.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, IEnvironment* environment) = 0;
};
struct IControllerCompletedHandler : IUnknown {
  // Second step of startup, after the environment. The controller needs its own reference to
  // outlive this call; if the last one is released, the view inside the window closes with it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, IController* controller) = 0;
};
struct IExecuteScriptCompletedHandler : IUnknown {
  // The script's value comes back as JSON text, not as raw text: 1+1 gives 2, the string a gives
  // "a" with its quotes, and undefined gives null.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR result_json) = 0;
};
struct IAddScriptCompletedHandler : IUnknown {
  // The id names the registered script and is what RemoveScriptToExecuteOnDocumentCreated takes.
  // The registration counts from this call on, so a navigation that depends on the script has to
  // wait for it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};

// Created through the environment's CreateWebResourceResponse and handed to put_Response of the
// request event. Headers are typed IUnknown, so in this declaration they are set as text at
// creation and not changed later.
struct IWebResourceResponse : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(IUnknown** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) = 0;
};

struct IEnvironment : IUnknown {
  // Returns before the controller exists; S_OK means only that the work has started, and the
  // handler reports the real outcome. The parent window has to stay alive until then.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, IControllerCompletedHandler* handler) = 0;
  // Headers are one string with a line break between entries, for example "Content-Type:
  // text/html\nCache-Control: no-store". The content stream may be null for a response without a
  // body, such as a 404. The response comes back with a reference that the caller releases.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                              LPCWSTR headers, IWebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(Token token) = 0;
};

// Hosts the view in a window: position, visibility, focus and lifetime are here, page content is
// in IWebView. Three slots from IUnknown come first, so get_IsVisible is slot 3 and
// get_CoreWebView2 is slot 25, counting from 0. Adding, removing or reordering a line moves every
// later call onto another method.
struct IController : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // The rectangle is relative to the parent's client area. The view does not follow the parent's
  // size by itself, so this has to be called again on each resize.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(Token token) = 0;
  // Changes both in one step, so the page is not laid out once for the new size and again for the
  // new zoom.
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;  // 0: programmatic
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  // For moves of the parent rather than resizes: the bounds are unchanged, but the engine has to
  // learn the new screen position to place popups and dialogs correctly.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Shuts the view down explicitly instead of waiting for the last reference. Calls on the
  // controller or its view fail afterwards, so pointers kept elsewhere have to be dropped or
  // guarded.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Like other interface out parameters here, the result already carries a reference that the
  // caller owns. Attach it to a smart pointer without another AddRef, or the view leaks.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(IWebView** webview) = 0;
};

// A later revision extends the table of the one it derives from: the base ends at slot 25, so
// these two are slots 26 and 27. That is why new methods belong in a derived interface and not in
// the base.
struct IController2 : IController {
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* color) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};

// Reached through IWebView::get_Settings. Changes generally take effect at the next top-level
// navigation, so they are made before the first Navigate; otherwise the first document runs under
// the defaults.
struct ISettings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
  // Governs both directions of page messaging: when it is off, the page cannot post to the host
  // and the PostWebMessage calls do not reach the page.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
  // Turns off the user's zooming by keyboard and wheel. The controller's put_ZoomFactor still
  // works.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
  // When off, a failed load or a crashed renderer leaves a blank page instead of the engine's own
  // error page, so the host has to tell the user itself.
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

// Event arguments.
struct INavigationStartingEventArgs : IUnknown {
  // Strings returned through LPWSTR* are allocated by the runtime and owned by the caller, who
  // frees them with CoTaskMemFree. The same holds for the other string getters on runtime objects
  // below.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Read by the runtime once the handler returns. This event has no deferral, so the decision has
  // to be made inside Invoke.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

struct IWebMessageReceivedEventArgs : IUnknown {
  // The full URI of the document that posted the message, not just its origin. A comparison with
  // an origin has to take the path into account.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  // Fails when the page posted something other than a string. For the string hi this gives hi,
  // while get_WebMessageAsJson gives "hi" with quotes; an object is readable only through the JSON
  // getter.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

struct IWebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(IUnknown** headers) = 0;
};

struct IWebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(IWebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(IWebResourceResponse** response) = 0;
  // A request left without a response goes on to the network as usual. For an address that exists
  // only inside the program, a missing resource therefore needs an explicit error response.
  virtual HRESULT STDMETHODCALLTYPE put_Response(IWebResourceResponse* response) = 0;
  // A deferral would let the answer come after Invoke returns, but it is finished through a method
  // that IUnknown lacks. With this typing the response has to be set before the handler returns.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(int* context) = 0;
};

struct INewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(IWebView* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(IWebView** window) = 0;
  // Setting TRUE without supplying a window through put_NewWindow suppresses the popup, and
  // window.open returns null to the page. If neither is set, the engine opens a window of its own.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown** features) = 0;
};

struct IPermissionRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(int* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(int* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_State(int state) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;
};

// Frames' requests come first to the frame's own event; handled there, the view's event is not raised.
struct IPermissionRequestedEventArgs2 : IPermissionRequestedEventArgs {
  // These follow the base's slots 3 to 8 as slots 9 and 10. The state and this flag are separate:
  // put_State decides the request, put_Handled only stops it from going on to the view.
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct IProcessFailedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;
};

struct IDownloadStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(IUnknown** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Cancel stops the download itself. put_Handled only hides the engine's download display while
  // the file is still written, so the two are not interchangeable.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;
};

// Event handlers (implemented by us): Invoke(sender, args).
template <class Args>
struct IEventHandler : IUnknown {
  // Both pointers are borrowed for the call. Every instantiation has the same table layout and
  // differs only in its argument type, so the compiler cannot tell whether an implementation
  // answers with the right interface id; the pairing with the kIid constants has to be kept by
  // hand.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IWebView* sender, Args* args) = 0;
};
using INavigationStartingHandler = IEventHandler<INavigationStartingEventArgs>;
using IWebMessageReceivedHandler = IEventHandler<IWebMessageReceivedEventArgs>;
using IWebResourceRequestedHandler = IEventHandler<IWebResourceRequestedEventArgs>;
using INewWindowRequestedHandler = IEventHandler<INewWindowRequestedEventArgs>;
using IPermissionRequestedHandler = IEventHandler<IPermissionRequestedEventArgs>;
using IProcessFailedHandler = IEventHandler<IProcessFailedEventArgs>;
using IDownloadStartingHandler = IEventHandler<IDownloadStartingEventArgs>;

// Needed early because the creation event returns a frame and the frame's permission handler
// receives one, both before the full definition.
struct IFrame;
struct IFrameCreatedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Frame(IFrame** frame) = 0;
};
using IFrameCreatedHandler = IEventHandler<IFrameCreatedEventArgs>;

// Separate from IEventHandler because the sender is the frame and not the view. The arguments come
// already typed as the second revision, so put_Handled can be called without a query.
struct IFramePermissionRequestedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IFrame* sender, IPermissionRequestedEventArgs2* args) = 0;
};

// Base of the frame revisions: its 8 methods take slots 3 to 10. A frame can go away while a
// pointer to it is held; the object stays valid memory, but IsDestroyed turns true.
struct IFrame : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NameChanged(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NameChanged(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScriptWithOrigins(LPCWSTR name, void* object, UINT32 count,
                                                                     LPCWSTR* origins) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Destroyed(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Destroyed(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* destroyed) = 0;
};

// Its 13 methods fill slots 11 to 23. Handlers left as IUnknown are not checked by the compiler,
// so using one of these events first needs its handler interface declared and the parameter
// retyped.
struct IFrame2 : IFrame {
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IExecuteScriptCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(Token token) = 0;
};

// Slots 24 and 25. The registration belongs to one frame, so it has to be repeated for each frame
// that FrameCreated reports, while the event is being handled, to be in place before the frame's
// content asks.
struct IFrame3 : IFrame2 {
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IFramePermissionRequestedHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(Token token) = 0;
};

// The page side of the view, with 58 methods in slots 3 to 60. The calls belong on the thread that
// created the view; from another thread they fail, so work done elsewhere has to be posted back
// first.
struct IWebView : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ISettings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  // Registering makes the runtime hold a reference to the handler, and the token is the only key
  // for removing it. A handler that in turn holds the view forms a cycle that lasts until it is
  // removed or the controller is closed.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(INavigationStartingHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(Token token) = 0;
  // The arguments do not say which frame is navigating. Where main and child frames need different
  // rules, register a separate handler object here rather than sharing one.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(INavigationStartingHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IPermissionRequestedHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(IProcessFailedHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(Token token) = 0;
  // Runs after the global object exists and before the document's own scripts, in child frames as
  // well as in the main one. A script meant for the main frame or for one origin has to test that
  // itself.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                        IAddScriptCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  // Runs in the current top-level document, once. Unlike a script registered for document
  // creation, it is not repeated after a navigation or reload.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IExecuteScriptCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, IStream* stream, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(IWebMessageReceivedHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR params, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event, IUnknown** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(INewWindowRequestedHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, void* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) = 0;
  // The handler alone receives nothing: requests are reported only if they match a filter added
  // with AddWebResourceRequestedFilter, so both calls are needed before navigation.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(IWebResourceRequestedHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(Token token) = 0;
};

// Continues at slot 61 with 7 methods. Present, like IWebView_3 after it, so that the fourth
// revision starts at the right slot.
struct IWebView_2 : IWebView {
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(IUnknown* request) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CookieManager(IUnknown** manager) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Environment(IEnvironment** environment) = 0;
};

struct IWebView_3 : IWebView_2 {
  virtual HRESULT STDMETHODCALLTYPE TrySuspend(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR host, LPCWSTR folder, int access) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR host) = 0;
};

// Slots 73 to 76, after 61 to 67 and 68 to 72 of the two revisions between. Frame and download
// events start here, so without this interface neither can be observed, and a failed query has to
// be handled.
struct IWebView_4 : IWebView_3 {
  virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(IFrameCreatedHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(IDownloadStartingHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(Token token) = 0;
};

// The creation function that the runtime's EmbeddedBrowserWebView.dll exports (what the SDK's
// loader calls once it has found the runtime). Its first argument asks the runtime to join a
// running browser process of the same user data folder; the second says an installed (0) or a
// fixed-version (1) runtime.
using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(bool join_running, int runtime_kind, LPCWSTR user_data_folder,
                                                        IUnknown* options, IEnvironmentCompletedHandler* handler);
// A narrow string because GetProcAddress takes export names as char, even in a wide-character
// program. The match is exact and case-sensitive, and a miss gives a null pointer. The result has
// to be cast to CreateEnvironmentFn, whose signature the linker cannot check.
inline constexpr const char* kCreateEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace hinto::platform::windows::wv2
