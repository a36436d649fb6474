// HTTP through libsoup's blocking calls: WebKitGTK maps libsoup and glib-networking into the host
// anyway, so the updater costs no HTTP stack of its own. Redirects are followed here, not by libsoup,
// so every hop's scheme is checked.
#include "platform/http_client.h"

#include <libsoup/soup.h>
#include <malloc.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

namespace hinto::platform {

namespace {

using Clock = std::chrono::steady_clock;

template <class T>
struct Unref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

struct UriFree {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

std::string seconds_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// An http(s) URL with a host, or the reason it is refused.
UriPtr web_uri(GUri* base, const std::string& text, std::string& error) {
  GError* e = nullptr;
  auto flags = GUriFlags(SOUP_HTTP_URI_FLAGS);
  GUri* uri = base ? g_uri_parse_relative(base, text.c_str(), flags, &e) : g_uri_parse(text.c_str(), flags, &e);
  if (!uri) {
    error = "not a valid URL: " + text + (e ? std::string(" (") + e->message + ")" : "");
    if (e) g_error_free(e);
    return nullptr;
  }
  UriPtr out(uri);
  std::string scheme = g_uri_get_scheme(uri);  // always lower case
  const char* host = g_uri_get_host(uri);
  if ((scheme != "http" && scheme != "https") || !host || !*host) {
    error = "only http and https URLs are fetched, not " + text;
    return nullptr;
  }
  return out;
}

// Cancels the request when connecting or the whole exchange takes longer than allowed; the session's
// own time-out covers silence.
class Watchdog {
 public:
  Watchdog(GCancellable* cancellable, const HttpRequest& r)
      : cancellable_(cancellable), connect_limit_(r.connect_limit),
        total_by_(r.total_limit.count() > 0 ? Clock::now() + r.total_limit : Clock::time_point::max()),
        total_limit_(r.total_limit), thread_([this] { run(); }),
        on_cancel_(r.cancel, [this] { cancel("cancelled"); }) {}
  ~Watchdog() {
    {
      std::lock_guard l(m_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void cancel(const char* why) {
    {
      std::lock_guard l(m_);
      if (why_.empty()) why_ = why;
    }
    g_cancellable_cancel(cancellable_);
  }
  // A new connection attempt starts (each redirect hop may go elsewhere).
  void connecting() { set_connect_by(connect_limit_.count() > 0 ? Clock::now() + connect_limit_ : Clock::time_point::max()); }
  void connected() { set_connect_by(Clock::time_point::max()); }
  std::string fired() {
    std::lock_guard l(m_);
    return why_;
  }

 private:
  void set_connect_by(Clock::time_point t) {
    {
      std::lock_guard l(m_);
      connect_by_ = t;
    }
    cv_.notify_one();
  }
  void run() {
    std::unique_lock l(m_);
    while (!stop_) {
      auto next = std::min(connect_by_, total_by_);
      if (next == Clock::time_point::max()) {
        cv_.wait(l);
        continue;
      }
      cv_.wait_until(l, next);
      if (stop_) return;
      auto now = Clock::now();
      if (now >= connect_by_) why_ = "could not connect within " + seconds_text(connect_limit_);
      else if (now >= total_by_) why_ = "no complete answer within " + seconds_text(total_limit_);
      else continue;
      g_cancellable_cancel(cancellable_);
      return;
    }
  }

  GCancellable* cancellable_;
  std::chrono::milliseconds connect_limit_;
  Clock::time_point connect_by_ = Clock::time_point::max();
  Clock::time_point total_by_;
  std::chrono::milliseconds total_limit_;
  bool stop_ = false;
  std::string why_;
  std::mutex m_;
  std::condition_variable cv_;
  std::thread thread_;  // started once the rest is set
  std::stop_callback<std::function<void()>> on_cancel_;  // last: may fire at once
};

// The system's trust store only while a request needs it. glib-networking keeps its default store
// (some 4 MB, parsed from the CA bundle) for the life of the process, and nothing else in the host
// speaks TLS; so the requests under way share a store read from the bundle, dropped with the last of
// them and its memory handed back.
class RequestTrust {
 public:
  RequestTrust() = default;
  RequestTrust(const RequestTrust&) = delete;
  RequestTrust& operator=(const RequestTrust&) = delete;
  ~RequestTrust() {
    if (!held_) return;
    std::lock_guard l(mutex_);
    if (--users_ > 0) return;
    g_tls_backend_set_default_database(g_tls_backend_get_default(), nullptr);
    g_clear_object(&database_);
    malloc_trim(0);
  }
  // Before the first https hop. Without a known bundle the backend's own store serves.
  void hold() {
    if (held_) return;
    held_ = true;
    std::lock_guard l(mutex_);
    if (users_++ > 0) return;
    for (const char* bundle : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                               "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem",
                               "/etc/ssl/cert.pem"}) {
      if ((database_ = g_tls_file_database_new(bundle, nullptr))) break;
    }
    if (database_) g_tls_backend_set_default_database(g_tls_backend_get_default(), database_);
  }

 private:
  bool held_ = false;
  static inline std::mutex mutex_;
  static inline int users_ = 0;
  static inline GTlsDatabase* database_ = nullptr;
};

bool is_followed_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

HttpOutcome http_get_streamed(const HttpRequest& request, const HttpChunk& on_chunk) {
  HttpOutcome out;
  UriPtr uri = web_uri(nullptr, request.url, out.error);
  if (!uri) return out;

  // A session per request, on the calling thread: the sessions of the web view are not ours to use.
  RequestTrust trust;  // declared first: outlives the session and its connections
  GPtr<SoupSession> session(soup_session_new());
  // The body is handed over as sent (an archive stays compressed); nothing asks for an encoding.
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
  if (request.silence_limit.count() > 0)
    soup_session_set_timeout(session.get(), guint((request.silence_limit.count() + 999) / 1000));
  GPtr<GCancellable> cancellable(g_cancellable_new());
  Watchdog watchdog(cancellable.get(), request);

  std::unique_ptr<GError, ErrorFree> error;
  auto describe = [&](GError* e) {
    error.reset(e);
    if (std::string why = watchdog.fired(); !why.empty()) return why;
    if (e && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      return "no data for " + seconds_text(request.silence_limit);
    return std::string(e ? e->message : "the request failed");
  };

  for (int hop = 0;; ++hop) {
    GPtr<SoupMessage> msg(soup_message_new_from_uri("GET", uri.get()));
    soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
    if (!request.accept.empty())
      soup_message_headers_replace(soup_message_get_request_headers(msg.get()), "Accept", request.accept.c_str());
    g_signal_connect_swapped(msg.get(), "wrote-headers", G_CALLBACK(+[](Watchdog* w) { w->connected(); }), &watchdog);
    if (std::string_view(g_uri_get_scheme(uri.get())) == "https") trust.hold();
    watchdog.connecting();

    GError* e = nullptr;
    GPtr<GInputStream> body(soup_session_send(session.get(), msg.get(), cancellable.get(), &e));
    if (!body) {
      out.error = describe(e);
      return out;
    }
    watchdog.connected();
    guint status = soup_message_get_status(msg.get());
    SoupMessageHeaders* headers = soup_message_get_response_headers(msg.get());
    const char* location = soup_message_headers_get_one(headers, "Location");
    if (request.follow_redirects && is_followed_redirect(status) && location) {
      g_input_stream_close(body.get(), nullptr, nullptr);
      if (hop >= 20) {
        out.error = "too many redirects";
        return out;
      }
      uri = web_uri(soup_message_get_uri(msg.get()), location, out.error);
      if (!uri) {
        out.error = "refused a redirect: " + out.error;
        return out;
      }
      continue;
    }

    out.head.status = int(status);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
      out.head.content_length = std::uint64_t(soup_message_headers_get_content_length(headers));
    std::array<std::byte, 64 * 1024> buffer;
    for (;;) {
      gssize n = g_input_stream_read(body.get(), buffer.data(), buffer.size(), cancellable.get(), &e);
      if (n < 0) {
        out.error = describe(e);
        break;
      }
      if (n == 0) break;
      if (!on_chunk(out.head, std::span(buffer.data(), std::size_t(n)))) {
        out.error = "stopped by the receiver";
        break;
      }
    }
    g_input_stream_close(body.get(), nullptr, nullptr);
    return out;
  }
}

}  // namespace hinto::platform
