// HTTP through WinHTTP's blocking calls, with the system's proxy settings and certificate store.
// Redirects are followed here, not by WinHTTP, so every hop's scheme is checked; the connect and
// whole-exchange limits and a stop request close the request handle, which ends a blocked call.
#include "platform/http_client.h"
#include "platform/windows/text.h"

#include <windows.h>
#include <winhttp.h>
#include <shlwapi.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace hinto::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HINTERNET v = nullptr) {
    if (h) WinHttpCloseHandle(h);
    h = v;
  }
};

// A parsed http(s) URL with a host, or the reason it is refused.
struct WebUrl {
  std::wstring text, host, path;  // path includes the query
  INTERNET_PORT port = 0;
  bool https = false;
};

bool parse_url(const std::wstring& text, WebUrl& out, std::string& error) {
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (text.empty() || !WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &c)) {
    error = "not a valid URL: " + win::narrow(text);
    return false;
  }
  if ((c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS) || c.dwHostNameLength == 0) {
    error = "only http and https URLs are fetched, not " + win::narrow(text);
    return false;
  }
  out.text = text;
  out.https = c.nScheme == INTERNET_SCHEME_HTTPS;
  out.host.assign(c.lpszHostName, c.dwHostNameLength);
  out.port = c.nPort;
  out.path.assign(c.lpszUrlPath, c.dwUrlPathLength);
  if (c.lpszExtraInfo) out.path.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  if (out.path.empty()) out.path = L"/";
  return true;
}

// `location` resolved against `base`.
std::wstring resolve(const std::wstring& base, const std::wstring& location) {
  std::wstring out(8192, L'\0');
  DWORD n = static_cast<DWORD>(out.size());
  if (FAILED(UrlCombineW(base.c_str(), location.c_str(), out.data(), &n, URL_DONT_SIMPLIFY))) return location;
  out.resize(n);
  return out;
}

// Closes the request when connecting or the whole exchange takes longer than allowed, or when
// the caller asks to stop; WinHTTP's receive time-out covers silence.
class Watchdog {
 public:
  explicit Watchdog(const HttpRequest& r)
      : connect_limit_(r.connect_limit),
        total_by_(r.total_limit.count() > 0 ? Clock::now() + r.total_limit : Clock::time_point::max()),
        total_limit_(r.total_limit), thread_([this] { run(); }),
        on_cancel_(r.cancel, [this] { fire("cancelled"); }) {}
  ~Watchdog() {
    {
      std::lock_guard l(m_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  // The request handle the limits act on (null between hops).
  void watch(HINTERNET request) {
    std::lock_guard l(m_);
    request_ = request;
    if (request_ && !why_.empty()) WinHttpCloseHandle(std::exchange(request_, nullptr));
  }
  // Takes the handle back to close it ourselves; null when the watchdog already closed it.
  HINTERNET release() {
    std::lock_guard l(m_);
    return std::exchange(request_, nullptr);
  }
  void connecting() { set_connect_by(connect_limit_.count() > 0 ? Clock::now() + connect_limit_ : Clock::time_point::max()); }
  void connected() { set_connect_by(Clock::time_point::max()); }
  std::string fired() {
    std::lock_guard l(m_);
    return why_;
  }

 private:
  void fire(std::string why) {
    std::lock_guard l(m_);
    if (why_.empty()) why_ = std::move(why);
    if (request_) WinHttpCloseHandle(std::exchange(request_, nullptr));
  }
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
      std::string why;
      if (now >= connect_by_) why = "could not connect within " + seconds_text(connect_limit_);
      else if (now >= total_by_) why = "no complete answer within " + seconds_text(total_limit_);
      else continue;
      if (why_.empty()) why_ = why;
      if (request_) WinHttpCloseHandle(std::exchange(request_, nullptr));
      return;
    }
  }

  std::chrono::milliseconds connect_limit_;
  Clock::time_point connect_by_ = Clock::time_point::max();
  Clock::time_point total_by_;
  std::chrono::milliseconds total_limit_;
  bool stop_ = false;
  std::string why_;
  HINTERNET request_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  std::thread thread_;                                   // started once the rest is set
  std::stop_callback<std::function<void()>> on_cancel_;  // last: may fire at once
};

bool is_followed_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

}  // namespace

HttpOutcome http_get_streamed(const HttpRequest& request, const HttpChunk& on_chunk) {
  HttpOutcome out;
  WebUrl url;
  if (!parse_url(win::widen(request.url), url, out.error)) return out;

  Handle session(WinHttpOpen(L"Hinto", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h)  // before Windows 8.1 there is no automatic proxy type
    session.reset(WinHttpOpen(L"Hinto", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h) {
    out.error = win::last_error_text("cannot start an HTTP session");
    return out;
  }
  auto ms = [](std::chrono::milliseconds d) { return d.count() > 0 ? static_cast<int>(d.count()) : 0; };
  // 0 = no limit for WinHTTP; connecting is limited by the watchdog (a name may resolve to several
  // addresses, each with its own connect time-out).
  WinHttpSetTimeouts(session.h, 0, 0, ms(request.silence_limit), ms(request.silence_limit));
  Watchdog watchdog(request);

  auto describe = [&](const std::string& what) {
    DWORD e = GetLastError();
    if (std::string why = watchdog.fired(); !why.empty()) return why;
    if (e == ERROR_WINHTTP_TIMEOUT) return "no data for " + seconds_text(request.silence_limit);
    return win::error_text(what, e);
  };

  for (int hop = 0;; ++hop) {
    Handle connection(WinHttpConnect(session.h, url.host.c_str(), url.port, 0));
    if (!connection.h) {
      out.error = describe("cannot reach " + win::narrow(url.host));
      return out;
    }
    HINTERNET req = WinHttpOpenRequest(connection.h, L"GET", url.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, url.https ? WINHTTP_FLAG_SECURE : 0);
    if (!req) {
      out.error = describe("the request failed");
      return out;
    }
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // The body is handed over as sent (an archive stays compressed): nothing asks for an encoding.
    std::wstring headers = request.accept.empty() ? std::wstring{} : L"Accept: " + win::widen(request.accept);
    watchdog.watch(req);
    watchdog.connecting();
    bool sent = WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                   headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
                WinHttpReceiveResponse(req, nullptr);
    auto finish = [&] {
      if (HINTERNET own = watchdog.release()) WinHttpCloseHandle(own);
    };
    if (!sent) {
      out.error = describe("the request failed");
      finish();
      return out;
    }
    watchdog.connected();
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    auto location = header(req, WINHTTP_QUERY_LOCATION);
    if (request.follow_redirects && is_followed_redirect(status) && location) {
      finish();
      if (hop >= 20) {
        out.error = "too many redirects";
        return out;
      }
      WebUrl next;
      if (!parse_url(resolve(url.text, *location), next, out.error)) {
        out.error = "refused a redirect: " + out.error;
        return out;
      }
      url = std::move(next);
      continue;
    }

    out.head.status = static_cast<int>(status);
    // A length WinHTTP reports only when the answer is not chunked.
    if (auto length = header(req, WINHTTP_QUERY_CONTENT_LENGTH); length && !header(req, WINHTTP_QUERY_TRANSFER_ENCODING)) {
      try {
        out.head.content_length = std::stoull(win::narrow(*length));
      } catch (...) {
      }
    }
    std::array<std::byte, 64 * 1024> buffer;
    for (;;) {
      DWORD n = 0;
      if (!WinHttpReadData(req, buffer.data(), static_cast<DWORD>(buffer.size()), &n)) {
        out.error = describe("reading the answer failed");
        break;
      }
      if (n == 0) break;
      if (!on_chunk(out.head, std::span(buffer.data(), std::size_t(n)))) {
        out.error = "stopped by the receiver";
        break;
      }
    }
    finish();
    return out;
  }
}

}  // namespace hinto::platform
