#include "platform/linux/shell.h"

#include <atomic>
#include <thread>

#include <csignal>
#include <cstdio>
#include <string_view>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#undef Status  // Xlib's macro would clash with hinto::Status
#include <libsoup/soup.h>

#include "app/embedded_assets.h"
#include "bridge/dispatch.h"
#include "bridge/url_policy.h"

namespace hinto {

namespace {

constexpr const char* kScheme = "hinto";
constexpr const char* kIndexUri = "hinto://app/index.html";
constexpr int kWidth = 400;
constexpr int kHeight = 500;

std::string random_key() {
  std::string key;
  for (int i = 0; i < 4; ++i) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", g_random_int());
    key += buf;
  }
  return key;
}

void serve_embedded(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = is_app_uri(uri) ? find_embedded(embedded_files(), path ? path : "/") : nullptr;
  std::string body;
  int status = 200;
  const char* reason = "OK";
  std::string type = "text/plain; charset=utf-8";
  if (!file) {
    status = 404;
    reason = "Not Found";
    body = "not found";
  } else if (auto bytes = decompress(*file); !bytes.ok()) {
    status = 500;
    reason = "Internal Server Error";
    body = bytes.error();
  } else {
    body = std::move(*bytes);
    type = std::string(content_type_for(file->path));
  }
  gsize size = body.size();
  // The bytes take the decompressed file over instead of copying it.
  auto* owned = new std::string(std::move(body));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                              owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Without an explicit header fetch() sees no Content-Type at all.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

void open_externally(const char* uri) {
  if (!uri || !check_openable_url(uri).ok()) return;
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view u = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(u)) return FALSE;
  // Everything else leaves the app: links go to the system's handler, the view stays ours.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    open_externally(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  bool ours = uri && is_app_uri(uri);
  // Only the microphone is ever granted (and the device list that names it): no camera, no screen.
  bool microphone = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
                    webkit_user_media_permission_is_for_audio_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
                    !webkit_user_media_permission_is_for_video_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
                    !webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
  if (ours && (microphone || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_externally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

void load_icons(GtkWindow* window) {
  GList* list = nullptr;
  for (const char* path : {"/icons/32x32.png", "/icons/128x128.png", "/icons/256x256.png"}) {
    const EmbeddedFile* f = find_embedded(embedded_files(), path);
    if (!f) continue;
    auto bytes = decompress(*f);
    if (!bytes.ok()) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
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

}  // namespace

Shell::Shell(ShellConfig config) : config_(std::move(config)), bridge_key_(random_key()) {}

Shell::~Shell() = default;

void Shell::install_user_scripts(WebKitUserContentManager* ucm) {
  nlohmann::json cfg = {{"serviceUrl", config_.service_url},
                        {"version", config_.version},
                        {"identifier", config_.app_id},
                        {"bridgeKey", bridge_key_}};
  // Top frame only: frames from other origins never see the bridge key.
  std::string source = "Object.defineProperty(window, '__HINTO_CONFIG__', {value: Object.freeze(" + cfg.dump() +
                       "), writable: false, configurable: false});";
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

gboolean Shell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self_ptr) {
  auto* self = static_cast<Shell*>(self_ptr);
  char* text = jsc_value_to_json(value, 0);
  nlohmann::json message = nlohmann::json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  CommandResult result = message.is_discarded() ? CommandResult(err("a host call must be JSON"))
                                                 : dispatch_call(self->commands_, message, self->bridge_key_);
  if (result.ok()) {
    std::string json = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* out = jsc_value_new_from_json(jsc_value_get_context(value), json.c_str());
    webkit_script_message_reply_return_value(reply, out);
    g_object_unref(out);
  } else {
    webkit_script_message_reply_return_error_message(reply, result.error().c_str());
  }
  return TRUE;
}

Status Shell::create_main_window() {
  if (!find_embedded(embedded_files(), "/index.html")) return err("the client document is missing from the program");

  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + config_.app_id + "/webview";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + config_.app_id + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  webkit_web_context_register_uri_scheme(context_, kScheme, serve_embedded, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
                       auto* self = static_cast<Shell*>(self_ptr);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "hinto");
                       webkit_application_info_set_version(info, 1, 1, 2);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                          return static_cast<Shell*>(s)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "hinto", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::hinto", G_CALLBACK(on_script_message), this);
  install_user_scripts(ucm);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (g_getenv("HINTO_MOCK_MEDIA")) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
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
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer s) {
                     auto* self = static_cast<Shell*>(s);
                     if (self->window_) gtk_widget_destroy(GTK_WIDGET(self->window_));
                   }),
                   this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.product_name.c_str());
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
  gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_keep_above(window_, TRUE);
  gtk_window_set_skip_taskbar_hint(window_, TRUE);
  gtk_window_set_skip_pager_hint(window_, TRUE);
  // Fixed size through min = max hints: GTK never shrinks a window made non-resizable, and the
  // client may still change the size (window.set_size).
  set_fixed_size(kWidth, kHeight);
  load_icons(window_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer s) {
                     auto* self = static_cast<Shell*>(s);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     self->quit(0);
                   }),
                   this);
  g_signal_connect(window_, "configure-event", G_CALLBACK((+[](GtkWidget* w, GdkEventConfigure*, gpointer s) -> gboolean {
                     auto* self = static_cast<Shell*>(s);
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
                       if (report) self->emit("window://moved", {{"x", x}, {"y", y}});
                     }
                     return FALSE;
                   })),
                   this);

  webkit_web_view_load_uri(view_, kIndexUri);
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  return ok_status();
}

void Shell::set_fixed_size(int width, int height) {
  if (!window_) return;
  GdkGeometry g{};
  g.min_width = g.max_width = width;
  g.min_height = g.max_height = height;
  gtk_window_set_geometry_hints(window_, nullptr, &g, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_default_size(window_, width, height);
  gtk_window_resize(window_, width, height);
}

int Shell::run() {
  // A desktop session ends programs with SIGTERM (SIGHUP, Ctrl+C in a terminal): leave the loop
  // normally so that shutdown() still runs.
  auto on_signal = +[](gpointer s) -> gboolean {
    static_cast<Shell*>(s)->quit(0);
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

void Shell::shutdown() {
  // The web engine writes local storage some time after the page set it; only closing its
  // session makes it commit. Destroying the view and dropping the context closes the session,
  // and the short drain below lets that message leave before the process ends.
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

void Shell::quit(int code) {
  exit_code_ = code;
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

void Shell::on_second_launch() {
  if (!window_) return;
  show_main_window();
  gtk_window_deiconify(window_);
  focus_main_window();
}

void Shell::show_main_window() {
  if (!window_) return;
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) {
    if (saved_position_) gtk_window_move(window_, saved_x_, saved_y_);
    gtk_widget_show(GTK_WIDGET(window_));
  }
}

void Shell::hide_main_window() {
  if (!window_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  // Shown again in its last place, whatever the window manager would choose.
  gtk_window_get_position(window_, &saved_x_, &saved_y_);
  saved_position_ = true;
  gtk_widget_hide(GTK_WIDGET(window_));
}

void Shell::focus_main_window() {
  if (!window_) return;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  guint32 time = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(window_, time);
  if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

bool Shell::main_window_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

void Shell::run_off_ui_thread(const std::function<void()>& work) {
  // Like a modal dialog's loop: the nested iterations keep the window, the bridge and the event
  // drain alive while the worker runs.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  worker.join();
}

void Shell::set_restart_program(const std::string& path) {
  std::lock_guard lock(restart_mutex_);
  restart_program_ = path;
}

std::string Shell::restart_program() {
  std::lock_guard lock(restart_mutex_);
  return restart_program_;
}

void Shell::flush_window_system() {
  GdkDisplay* d = gdk_display_get_default();
  if (d) gdk_display_sync(d);
}

void Shell::emit(const std::string& event, const nlohmann::json& payload) {
  nlohmann::json detail = {{"event", event}, {"payload", payload}};
  std::string script = "window.dispatchEvent(new CustomEvent(\"hinto-host-event\",{detail:" +
                       detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}));";
  std::lock_guard lock(events_mutex_);
  pending_script_ += script;
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_events, this, nullptr);
  }
}

gboolean Shell::drain_events(gpointer self_ptr) {
  auto* self = static_cast<Shell*>(self_ptr);
  std::string batch;
  {
    std::lock_guard lock(self->events_mutex_);
    batch.swap(self->pending_script_);
    self->drain_scheduled_ = false;
  }
  // One evaluation for everything emitted since the last drain; with no view the events are
  // dropped, as with no listener.
  if (self->view_)
    webkit_web_view_evaluate_javascript(self->view_, batch.c_str(), static_cast<gssize>(batch.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace hinto
