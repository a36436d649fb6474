// The Linux shell: a GTK3 window holding a WebKitGTK web view, the GLib main loop, and the page
// transport (script message handler with reply, events as evaluated scripts).
#include "platform/shell.h"

#include <algorithm>
#include <csignal>
#include <mutex>
#include <string_view>
#include <utility>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <malloc.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#undef Status  // Xlib's macro would clash with hinto::Status
#include <libsoup/soup.h>

#include "platform/linux/caret_governor.h"
#include "platform/linux/engine_env.h"
#include "platform/page_trace.h"
#include "platform/web_policy.h"

namespace hinto::platform {

namespace {

constexpr const char* kScheme = "hinto";
constexpr const char* kIndexUri = "hinto://app/index.html";
constexpr int kWidth = 400;
constexpr int kHeight = 500;
constexpr double kMemoryPollSeconds = 120;

// Only actions on the selection or in a text field: nothing that navigates, downloads or opens.
bool menu_action_kept(WebKitContextMenuAction a) {
  switch (a) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return true;
    default:
      return false;
  }
}

void load_window_icons(GtkWindow* window, const std::function<Resource(std::string_view)>& resource) {
  if (!resource) return;
  GList* list = nullptr;
  for (const char* path : {"/icons/32x32.png", "/icons/128x128.png", "/icons/256x256.png"}) {
    Resource r = resource(path);
    if (r.status != 200) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(r.body.data()), r.body.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) list = g_list_append(list, g_object_ref(pb));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (list) gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
}

class GtkReply final : public Reply {
 public:
  GtkReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~GtkReply() override {
    if (!done_) webkit_script_message_reply_return_error_message(reply_, "the host went away before answering");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  void answer(const std::string& json) override {
    if (done_) return;
    done_ = true;
    JSCValue* out = jsc_value_new_from_json(context_, json.c_str());
    webkit_script_message_reply_return_value(reply_, out);
    g_object_unref(out);
  }
  void fail(const std::string& text) override {
    if (done_) return;
    done_ = true;
    webkit_script_message_reply_return_error_message(reply_, text.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool done_ = false;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config) : config_(std::move(config)) {}
  ~GtkShell() override = default;

  Status create_main_window() override;
  int run() override;
  void quit(int code) override;
  void shutdown() override;

  void post(std::function<void()> task) override {
    auto* boxed = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_boxed, boxed, free_boxed);
  }
  void post_after(int ms, std::function<void()> task) override {
    auto* boxed = new std::function<void()>(std::move(task));
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms < 0 ? 0 : ms), run_boxed, boxed, free_boxed);
  }
  void run_script(std::string script) override;

  void show() override;
  void hide() override;
  void focus() override;
  void restore() override {
    if (window_) gtk_window_deiconify(window_);
  }
  bool visible() const override { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }
  void flush() override {
    if (GdkDisplay* d = gdk_display_get_default()) gdk_display_sync(d);
  }

  double scale_factor() const override { return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1; }
  Result<Size> inner_size() const override {
    HINTO_TRY(w, gdk_window());
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return Size{gdk_window_get_width(w) * s, gdk_window_get_height(w) * s};
  }
  Result<Rect> outer_frame() const override {
    HINTO_TRY(w, gdk_window());
    GdkRectangle r;
    gdk_window_get_frame_extents(w, &r);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return Rect{{r.x * s, r.y * s}, {r.width * s, r.height * s}};
  }
  std::optional<Monitor> current_monitor() const override;
  std::vector<Monitor> monitors() const override;
  void move(int x, int y) override {
    if (window_) gtk_window_move(window_, x, y);
  }
  void set_fixed_size(int width, int height) override;
  Status set_content_protection(bool on) override {
    if (on) return err("content protection is not available on X11: the window cannot be hidden from capture");
    return ok_status();
  }
  Status start_dragging() override;

 private:
  static gboolean run_boxed(gpointer p) {
    (*static_cast<std::function<void()>*>(p))();
    return G_SOURCE_REMOVE;
  }
  static void free_boxed(gpointer p) { delete static_cast<std::function<void()>*>(p); }
  static gboolean drain_scripts(gpointer self);
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);

  Result<GdkWindow*> gdk_window() const {
    if (!window_) return err("the main window does not exist");
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!w) return err("the main window is not realized");
    return w;
  }
  void note(std::string_view what, std::string_view detail) {
    if (config_.on_automation_note) config_.on_automation_note(what, detail);
  }
  // One note per refused main-frame load, whichever step of the load saw it first.
  void refuse_main_frame(std::string_view uri) {
    if (uri != refused_main_uri_) note("navigation refused", uri);
    refused_main_uri_ = uri;
  }
  void open_externally(const char* uri) {
    if (!uri) return;
    auto safe = openable_url(uri);
    if (safe) g_app_info_launch_default_for_uri(safe->c_str(), nullptr, nullptr);
  }
  void install_user_scripts(WebKitUserContentManager* ucm);
  void connect_automation();
  void track_moves();

  ShellConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string refused_main_uri_;
  WebKitWebContext* context_ = nullptr;
  int exit_code_ = 0;
  bool running_ = false;
  bool saved_position_ = false;
  int saved_x_ = 0, saved_y_ = 0;
  CaretGovernor caret_;
  bool moved_known_ = false;
  int last_x_ = 0, last_y_ = 0;

  std::mutex scripts_mutex_;
  std::string pending_scripts_;  // scripts not yet handed to the view
  bool drain_scheduled_ = false;
};

void GtkShell::serve(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  Resource res = is_app_uri(uri ? uri : "") && self->config_.resource
                     ? self->config_.resource(path ? path : "/")
                     : Resource{404, "text/plain; charset=utf-8", "not found"};
  gsize size = res.body.size();
  // The bytes take the body over instead of copying it.
  auto* owned = new std::string(std::move(res.body));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                              owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const char* reason = res.status == 200 ? "OK" : res.status == 404 ? "Not Found" : "Internal Server Error";
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status), reason);
  webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
  // Without an explicit header fetch() sees no Content-Type at all.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", res.content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(r));
    // The main frame holds only our own documents; nothing is saved to disk.
    if (webkit_response_policy_decision_is_main_frame_main_resource(r) && !is_app_uri(uri ? uri : "")) {
      self->refuse_main_frame(uri ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (!webkit_response_policy_decision_is_mime_type_supported(r)) {
      self->note("download refused", uri ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view u = uri ? uri : "";
  bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // Frames may hold our pages, blank frames and the video player; a click on a link to anything
  // but our own pages leaves the app through the system's handler instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_uri(u) || (!clicked && navigation_allowed(u))))
    return FALSE;
  if (clicked || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) self->open_externally(uri);
  self->note("navigation refused", u);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (event == WEBKIT_LOAD_FINISHED) self->refused_main_uri_.clear();
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED && event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || is_app_uri(uri)) return;
  // The main frame never leaves our origin (the video player belongs in a sub-frame).
  self->refuse_main_frame(uri);
  webkit_web_view_stop_loading(view);
  if (event == WEBKIT_LOAD_COMMITTED) webkit_web_view_load_uri(view, kIndexUri);
}

gboolean GtkShell::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self_ptr) {
  // The main frame tried to leave our origin and did not get there (e.g. no network): refused
  // all the same, and no error page in place of our document.
  if (!uri || is_app_uri(uri)) return FALSE;
  static_cast<GtkShell*>(self_ptr)->refuse_main_frame(uri);
  return TRUE;
}

gboolean GtkShell::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  bool ours = uri && is_app_uri(uri);
  bool allow = false;
  if (ours && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    // The microphone only: never the camera or the screen. Frames of other origins cannot ask
    // at all (the engine's permissions policy keeps the microphone to our own origin).
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allow = media_request_allowed({uri, webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                                   webkit_user_media_permission_is_for_video_device(media) != FALSE,
                                   webkit_user_media_permission_is_for_display_device(media) != FALSE});
  } else if (ours && WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    allow = true;  // microphone names for the device choice
  }
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

gboolean GtkShell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  std::string kept;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!webkit_context_menu_item_is_separator(item) &&
        menu_action_kept(webkit_context_menu_item_get_stock_action(item))) {
      kept += (kept.empty() ? "" : ",") + std::to_string(webkit_context_menu_item_get_stock_action(item));
      continue;
    }
    if (!webkit_context_menu_item_is_separator(item)) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  // Separators left at the ends or doubled.
  items = g_list_copy(webkit_context_menu_get_items(menu));
  bool last_separator = true;
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    bool sep = webkit_context_menu_item_is_separator(item);
    if (sep && (last_separator || !l->next)) webkit_context_menu_remove(menu, item);
    else last_separator = sep;
  }
  g_list_free(items);
  self->note("context menu", kept);
  return kept.empty();  // TRUE: no menu at all
}

void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  self->note("download refused", uri ? uri : "");
  webkit_download_cancel(download);
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr) {
  static_cast<GtkShell*>(self_ptr)->open_externally(
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  auto answer = std::make_shared<GtkReply>(reply, jsc_value_get_context(value));
  char* text = jsc_value_to_json(value, 0);
  std::string json = text ? text : "null";
  g_free(text);
  if (self->config_.on_call)
    self->config_.on_call(std::move(json), answer);
  else
    answer->fail("the host takes no calls");
  return TRUE;  // answered now or later through `answer`
}

void GtkShell::install_user_scripts(WebKitUserContentManager* ucm) {
  // Our origin's main frame only: frames, and any document of another origin, never see it.
  const gchar* const allow[] = {"hinto://app/*", nullptr};
  auto add = [&](const char* source) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  };
  add(config_.config_script.c_str());
  if (!config_.on_page_mark) return;
  webkit_user_content_manager_register_script_message_handler(ucm, "hintoTrace");
  g_signal_connect(ucm, "script-message-received::hintoTrace",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
                     auto* self = static_cast<GtkShell*>(self_ptr);
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     JSCValue* mark = jsc_value_object_get_property(value, "mark");
                     JSCValue* at = jsc_value_object_get_property(value, "at");
                     if (jsc_value_is_string(mark) && jsc_value_is_number(at)) {
                       char* name = jsc_value_to_string(mark);
                       self->config_.on_page_mark(name, jsc_value_to_double(at));
                       g_free(name);
                     }
                     g_object_unref(mark);
                     g_object_unref(at);
                   }),
                   this);
  add(page_trace_script("window.webkit.messageHandlers.hintoTrace.postMessage").c_str());
}

void GtkShell::connect_automation() {
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, "hinto");
                     webkit_application_info_set_version(info, 1, 1, 2);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                        return static_cast<GtkShell*>(s)->view_;
                                      }),
                                      self_ptr);
                   }),
                   this);
}

void GtkShell::track_moves() {
  g_signal_connect(window_, "configure-event", G_CALLBACK((+[](GtkWidget* w, GdkEventConfigure*, gpointer s) -> gboolean {
                     auto* self = static_cast<GtkShell*>(s);
                     GdkWindow* gw = gtk_widget_get_window(w);
                     if (!gw) return FALSE;
                     GdkRectangle r;
                     gdk_window_get_frame_extents(gw, &r);
                     int scale = gtk_widget_get_scale_factor(w);
                     int x = r.x * scale, y = r.y * scale;
                     if (!self->moved_known_ || x != self->last_x_ || y != self->last_y_) {
                       bool report = self->moved_known_;
                       self->moved_known_ = true;
                       self->last_x_ = x;
                       self->last_y_ = y;
                       if (report && self->config_.on_moved) self->config_.on_moved(x, y);
                     }
                     return FALSE;
                   })),
                   this);
}

Status GtkShell::create_main_window() {
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + config_.app_id + "/webview";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + config_.app_id + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The web process measures its own memory (reading all of /proc/self/smaps, some 20 ms of a core)
  // every 30 s by default; the page's memory barely moves while the overlay idles beside a game.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  webkit_web_context_register_uri_scheme(context_, kScheme, serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
  if (config_.automation) connect_automation();

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "hinto", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::hinto", G_CALLBACK(on_script_message), this);
  install_user_scripts(ucm);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  // Pages write with the asynchronous clipboard API (after a gesture); no script reads it.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  if (g_getenv("HINTO_MOCK_MEDIA")) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  // Painting without the engine's GL compositor: a blinking caret then repaints a few pixels instead of
  // recompositing the page (15 % of a core -> ~2 %), and the web process needs ~90 MB less. The
  // client's panel is opaque so that changed text never shows through as a ghost.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Without this an AudioContext stays suspended until a click.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                       "settings", settings, "website-policies", policies,
                                       "is-controlled-by-automation", config_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  g_object_unref(policies);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer s) {
                     auto* self = static_cast<GtkShell*>(s);
                     if (self->window_) gtk_widget_destroy(GTK_WIDGET(self->window_));
                   }),
                   this);
  // Loading starts the web process: it starts up while the window is made.
  webkit_web_view_load_uri(view_, kIndexUri);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.product_name.c_str());
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
  gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  // An app-paintable RGBA window keeps what was drawn before: without clearing the damaged area
  // first, the page's translucent panel is drawn over the old text and leaves it ghosted.
  g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_save(cr);
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     cairo_paint(cr);
                     cairo_restore(cr);
                     return FALSE;
                   }),
                   nullptr);
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_keep_above(window_, TRUE);
  gtk_window_set_skip_taskbar_hint(window_, TRUE);
  gtk_window_set_skip_pager_hint(window_, TRUE);
  // Fixed size through min = max hints: GTK never shrinks a window made non-resizable, and the
  // client may still change the size (window.set_size).
  set_fixed_size(kWidth, kHeight);
  load_window_icons(window_, config_.resource);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer s) {
                     auto* self = static_cast<GtkShell*>(s);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     self->quit(0);
                   }),
                   this);
  track_moves();
  caret_.start(window_, view_);

  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  return ok_status();
}

void GtkShell::set_fixed_size(int width, int height) {
  if (!window_) return;
  GdkGeometry g{};
  g.min_width = g.max_width = width;
  g.min_height = g.max_height = height;
  gtk_window_set_geometry_hints(window_, nullptr, &g, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_default_size(window_, width, height);
  gtk_window_resize(window_, width, height);
}

namespace {

Monitor describe_monitor(GdkMonitor* m) {
  int s = gdk_monitor_get_scale_factor(m);
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  auto rect = [s](const GdkRectangle& r) { return Rect{{r.x * s, r.y * s}, {r.width * s, r.height * s}}; };
  const char* model = gdk_monitor_get_model(m);
  return Monitor{model ? std::optional<std::string>(model) : std::nullopt, rect(geo), rect(work), static_cast<double>(s),
                 gdk_monitor_is_primary(m) != FALSE};
}

}  // namespace

std::optional<Monitor> GtkShell::current_monitor() const {
  if (!window_) return std::nullopt;
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* m = w && d ? gdk_display_get_monitor_at_window(d, w) : nullptr;
  if (!m) return std::nullopt;
  return describe_monitor(m);
}

std::vector<Monitor> GtkShell::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* d = window_ ? gtk_widget_get_display(GTK_WIDGET(window_)) : gdk_display_get_default();
  if (!d) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(describe_monitor(m));
  return out;
}

Status GtkShell::start_dragging() {
  HINTO_TRY(w, gdk_window());
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(w));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return err("no pointer to drag with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, gdk_x11_get_server_time(w));
  return ok_status();
}

int GtkShell::run() {
  // A desktop session ends programs with SIGTERM (SIGHUP, Ctrl+C in a terminal): leave the loop
  // normally so that shutdown still runs.
  auto on_signal = +[](gpointer s) -> gboolean {
    static_cast<GtkShell*>(s)->quit(0);
    return G_SOURCE_CONTINUE;
  };
  guint sources[] = {g_unix_signal_add(SIGTERM, on_signal, this), g_unix_signal_add(SIGINT, on_signal, this),
                     g_unix_signal_add(SIGHUP, on_signal, this)};
  running_ = true;
  gtk_main();
  running_ = false;
  for (guint id : sources) g_source_remove(id);
  return exit_code_;
}

void GtkShell::shutdown() {
  // The web engine writes local storage some time after the page set it; only closing its
  // session makes it commit. Destroying the view and dropping the context closes the session,
  // and the short drain below lets that message leave before the process ends.
  caret_.stop();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (context_) {
    g_object_unref(context_);
    context_ = nullptr;
  }
  const gint64 until = g_get_monotonic_time() + 300 * 1000;
  while (g_get_monotonic_time() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10 * 1000);
  }
}

void GtkShell::quit(int code) {
  exit_code_ = code;
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

void GtkShell::show() {
  if (!window_) return;
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) {
    if (saved_position_) gtk_window_move(window_, saved_x_, saved_y_);
    gtk_widget_show(GTK_WIDGET(window_));
  }
}

void GtkShell::hide() {
  if (!window_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  // Shown again in its last place, whatever the window manager would choose.
  gtk_window_get_position(window_, &saved_x_, &saved_y_);
  saved_position_ = true;
  gtk_widget_hide(GTK_WIDGET(window_));
  // Hidden is where the overlay spends the game: hand the heap pages freed since start-up (parsing,
  // the first load) back to the system instead of keeping them for a next use that may not come.
  malloc_trim(0);
}

void GtkShell::focus() {
  if (!window_) return;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  guint32 time = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(window_, time);
  if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkShell::run_script(std::string script) {
  std::lock_guard lock(scripts_mutex_);
  pending_scripts_ += script;
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_scripts, this, nullptr);
  }
}

gboolean GtkShell::drain_scripts(gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  std::string batch;
  {
    std::lock_guard lock(self->scripts_mutex_);
    batch.swap(self->pending_scripts_);
    self->drain_scheduled_ = false;
  }
  // One evaluation for everything since the last drain; with no view the scripts are dropped.
  if (self->view_)
    webkit_web_view_evaluate_javascript(self->view_, batch.c_str(), static_cast<gssize>(batch.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<std::unique_ptr<Shell>> make_shell(ShellConfig config, int& argc, char**& argv) {
  // Key grabs, keep-above and the rest are X11 features.
  g_setenv("GDK_BACKEND", "x11", TRUE);
  // The host's threads mostly wait; an allocation arena for each of them only keeps freed pages.
  mallopt(M_ARENA_MAX, 2);
  // Fixed thresholds: glibc otherwise raises them each time a large block is freed, and then keeps
  // megabytes of freed heap at the top for good (some 1.2 MB of the host's PSS at rest).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  // The window paints through cairo (no GL compositing): neither GTK nor the engine's side in this
  // process need a GL driver.
  std::vector<std::string> dri;
  if (GDir* dir = g_dir_open("/dev/dri", 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) dri.emplace_back(name);
    g_dir_close(dir);
  }
  auto get = [](std::string_view name) -> std::optional<std::string> {
    const char* v = g_getenv(std::string(name).c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  for (const auto& [name, value] : engine_environment(get, std::move(dri))) g_setenv(name.c_str(), value.c_str(), TRUE);
  if (!gtk_init_check(&argc, &argv)) return err("cannot open the X11 display");

  if (!config.resource || config.resource("/index.html").status != 200)
    return err("the client document is missing from the program");
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(std::move(config)));
}

}  // namespace hinto::platform
