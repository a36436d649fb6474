// Blocking libcurl calls for the media providers.
#include "engines/http_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>

namespace hinto::engines {

namespace {

// Shared by all transfers and never set back here: once true, later calls abort too.
std::atomic<bool> cancelled{false};

// libcurl asks about once a second even while the peer sends nothing.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return cancelled ? 1 : 0; }

struct Sink {
  HttpAnswer* out;
  std::size_t max;
};

size_t onData(char* ptr, size_t size, size_t n, void* user) {
  auto& s = *static_cast<Sink*>(user);
  size_t len = size * n;
  // Checked before appending, so the body never exceeds max: with max 10 and 8 bytes held, a piece
  // of 3 is dropped whole and 8 remain. Exactly 10 is accepted.
  if (s.out->body.size() + len > s.max) {
    s.out->tooLarge = true;
    return 0;  // aborts the transfer
  }
  s.out->body.append(ptr, len);
  return len;
}

// A null body makes a GET; a non-null one makes a POST, even when the string is empty.
HttpAnswer perform(const std::string& url, const std::string& bearer, const std::string* body, int timeoutSeconds,
                   std::size_t maxBytes) {
  HttpAnswer a;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return a;
  curl_slist* headers = nullptr;
  std::string auth = "Authorization: Bearer " + bearer;
  if (body) headers = curl_slist_append(headers, "Content-Type: application/json");
  // The empty value removes the Expect header libcurl may add to larger posts, which could delay
  // the body.
  headers = curl_slist_append(headers, "Expect:");
  if (!bearer.empty()) headers = curl_slist_append(headers, auth.c_str());
  Sink sink{&a, maxBytes};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (body) {
    // libcurl keeps this pointer without copying, so the body must outlive the transfer.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  cancelledOnStop(c);
  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  // An oversized body also ends in an error code, but it keeps its HTTP status: a caller can see
  // 200 with tooLarge set and a partial body.
  if (rc != CURLE_OK && !a.tooLarge) {
    a.status = 0;
    return a;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  char* type = nullptr;
  // The handle owns the type text, so it is copied before cleanup.
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) a.contentType = type;
  return a;
}

}  // namespace

HttpAnswer httpPostJson(const std::string& url, const std::string& bearer, const std::string& body,
                        int timeoutSeconds, std::size_t maxBytes) {
  return perform(url, bearer, &body, timeoutSeconds, maxBytes);
}

HttpAnswer httpGet(const std::string& url, int timeoutSeconds, std::size_t maxBytes) {
  return perform(url, {}, nullptr, timeoutSeconds, maxBytes);
}

void cancelProviderCalls() { cancelled = true; }

void cancelledOnStop(void* curl) {
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  // Without this, libcurl never calls the progress function and cancelling has no effect.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

std::string urlEncode(const std::string& s) {
  // "a b&c" becomes "a%20b%26c". The result is libcurl's memory and needs curl_free.
  char* e = curl_easy_escape(nullptr, s.data(), static_cast<int>(s.size()));
  if (!e) return {};
  std::string out(e);
  curl_free(e);
  return out;
}

}  // namespace hinto::engines
