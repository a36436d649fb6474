// OpenAI-compatible streaming chat completions over libcurl: POST {base}/chat/completions with
// stream=true, read the "data:" lines, forward choices[0].delta.content.
#include <curl/curl.h>

#include <string_view>

#include "engines/engine.hpp"
#include "http/limits.hpp"

namespace hinto::engines {

namespace {

using nlohmann::json;

// Streams one answer from a chat completions server to the caller's sink. The engine builds the
// request and runs a blocking transfer; libcurl hands the reply to onData, which cuts it into
// lines for handleLine, while onProgress polls the sink. The callbacks share one StreamState per
// request and record in it what they saw; once the transfer ends, answer turns those flags and
// curl's result into an Outcome. A false from the sink means the client has gone and ends the
// transfer.
struct StreamState {
  const DeltaSink* sink = nullptr;
  std::string buffer;
  std::string errorBody;
  // HTTP status, 0 until the first body bytes or the end of the transfer fetch it.
  long status = 0;
  CURL* curl = nullptr;
  bool done = false;
  bool finished = false;  // a finish_reason arrived
  bool clientGone = false;
  // Tells an answer that broke off from one that never began.
  bool gotContent = false;
  bool held = false;  // a piece was passed with more to come
  std::string streamError;
};

// `more`: further lines of the same read follow, so a piece may wait for them.
void handleLine(StreamState& st, std::string_view line, bool more) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  // Blank separators and other event-stream fields drop out here.
  if (!line.starts_with("data:")) return;
  std::string_view payload = line.substr(5);
  auto b = payload.find_first_not_of(' ');
  if (b == std::string_view::npos) return;
  payload.remove_prefix(b);
  if (payload == "[DONE]") {
    st.done = true;
    return;
  }
  // Comes before the parse, so a payload it rejects is never parsed.
  if (!http::nestingWithin(payload)) return;
  // The false turns exceptions off: bad JSON comes back as a discarded value.
  auto j = json::parse(payload, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return;
  if (auto e = j.find("error"); e != j.end()) {
    // For an error that is not an object, the end iterator stands for "no message" and the generic
    // text is used.
    auto msg = e->is_object() ? e->find("message") : e->end();
    st.streamError = msg != e->end() && msg->is_string() ? msg->get<std::string>() : std::string("provider error");
    return;
  }
  auto choices = j.find("choices");
  if (choices == j.end() || !choices->is_array() || choices->empty()) return;
  const auto& c = (*choices)[0];
  // Read before the delta checks, which return early: a closing chunk may carry a finish_reason
  // and no text.
  if (auto fr = c.find("finish_reason"); fr != c.end() && fr->is_string()) st.finished = true;
  auto delta = c.find("delta");
  if (delta == c.end() || !delta->is_object()) return;
  auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return;
  auto text = content->get<std::string>();
  if (text.empty()) return;
  st.gotContent = true;
  st.held = more;
  if (!(*st.sink)(text, more)) st.clientGone = true;
}

// An empty piece only asks whether the client is still there. libcurl calls this even while no
// data arrives, so a silent model does not hide a departure.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& st = *static_cast<StreamState*>(user);
  if (!(*st.sink)(std::string{}, false)) {
    st.clientGone = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// libcurl treats any return value other than len as a failed write and ends the transfer, so
// skipped bytes must still be reported as taken.
size_t onData(char* ptr, size_t size, size_t n, void* user) {
  auto& st = *static_cast<StreamState*>(user);
  size_t len = size * n;
  if (st.status == 0) curl_easy_getinfo(st.curl, CURLINFO_RESPONSE_CODE, &st.status);
  if (st.status < 200 || st.status >= 300) {
    // Bytes past the cap are dropped, yet the transfer runs on to its normal end.
    if (st.errorBody.size() < 64 * 1024) st.errorBody.append(ptr, len);
    return len;
  }
  // A read can end in the middle of a line; the rest stays in the buffer until the next read
  // completes it.
  st.buffer.append(ptr, len);
  // Lines are read in place and the consumed prefix dropped once, not once per line.
  std::size_t start = 0, pos;
  while ((pos = st.buffer.find('\n', start)) != std::string::npos) {
    // The view points into the buffer, which must not change until the line is handled.
    std::string_view line(st.buffer.data() + start, pos - start);
    start = pos + 1;
    try {
      // With two complete lines and half a third in the buffer, the first is passed with more set
      // and the second without: an unfinished line does not count.
      handleLine(st, line, st.buffer.find('\n', start) != std::string::npos);
    } catch (const std::exception&) {
      // A malformed event from the provider is skipped; nothing may throw through libcurl.
    }
    if (st.clientGone) return 0;  // aborts the transfer
  }
  st.buffer.erase(0, start);
  // The read's last lines held no text: what waited for them goes now.
  if (st.held && !(*st.sink)(std::string{}, false)) {
    st.clientGone = true;
    return 0;
  }
  st.held = false;
  return len;
}

// Calls share only the settings, which answer does not change; each has its own curl handle and
// StreamState.
class ProviderEngine : public Engine {
 public:
  explicit ProviderEngine(ProviderSettings s) : s_(std::move(s)) {}

  Outcome answer(const Question& q, const DeltaSink& sink) override {
    json messages = json::array();
    messages.push_back({{"role", "system"}, {"content", buildInstructions(q)}});
    for (std::size_t i = 0; i < q.messages.size(); ++i) {
      const auto& t = q.messages[i];
      bool last = i + 1 == q.messages.size();
      // The screenshot goes with the last message only, whose content then becomes an array of
      // parts instead of a string.
      if (last && !q.image.empty()) {
        json parts = json::array();
        if (!t.content.empty()) parts.push_back({{"type", "text"}, {"text", t.content}});
        parts.push_back({{"type", "image_url"}, {"image_url", {{"url", q.image}}}});
        messages.push_back({{"role", t.role}, {"content", parts}});
      } else {
        messages.push_back({{"role", t.role}, {"content", t.content}});
      }
    }
    json body{{"model", s_.model}, {"stream", true}, {"messages", messages}};
    // Invalid UTF-8 in a message is replaced; the default handler would throw.
    std::string payload = body.dump(-1, ' ', false, json::error_handler_t::replace);

    CURL* curl = curl_easy_init();
    if (!curl) return Outcome{false, false, "The answer model could not be reached."};
    StreamState st;
    st.sink = &sink;
    st.curl = curl;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: text/event-stream");
    // An empty Expect header keeps libcurl from announcing a larger body and waiting for a "100
    // Continue".
    headers = curl_slist_append(headers, "Expect:");
    std::string auth;
    if (!s_.apiKey.empty()) {
      auth = "Authorization: Bearer " + s_.apiKey;
      headers = curl_slist_append(headers, auth.c_str());
    }
    std::string url = s_.baseUrl + "/chat/completions";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy this body, so payload must outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
    // Keeps libcurl from using signals, which are unsafe for timeouts in a threaded program.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
    // Progress callbacks are off by default; without this onProgress would not run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // No limit on the total time: a long answer may go on while bytes arrive, and only a stall of
    // timeoutSeconds ends it.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s_.timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    CURLcode rc = curl_easy_perform(curl);
    // A reply without a body never reaches onData, so its status is fetched here.
    if (st.status == 0) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &st.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // A last line without its line feed still counts.
    if (rc == CURLE_OK && !st.buffer.empty() && st.status >= 200 && st.status < 300)
      handleLine(st, st.buffer, false);

    // Checked first, because stopping the transfer for a departed client also makes rc an error,
    // which would read as a model failure below.
    if (st.clientGone) return Outcome{false, true, {}};
    // Status 0 means no HTTP response came at all; rc explains that case further down.
    if (st.status != 0 && (st.status < 200 || st.status >= 300))
      return Outcome{false, false, "The answer model refused the request (HTTP " + std::to_string(st.status) + ")."};
    if (!st.streamError.empty()) return Outcome{false, false, "The answer model failed: " + st.streamError};
    if (rc != CURLE_OK) {
      // Comes before the timeout test, so a stall after some text is reported as a broken answer.
      if (st.gotContent) return Outcome{false, false, "The answer model stopped in the middle of the answer."};
      if (rc == CURLE_OPERATION_TIMEDOUT) return Outcome{false, false, "The answer model did not answer in time."};
      return Outcome{false, false, "The answer model could not be reached."};
    }
    // A cleanly closed connection does not prove the answer is whole; either [DONE] or a
    // finish_reason must have arrived.
    if (!st.done && !st.finished)
      return Outcome{false, false, "The answer model stopped in the middle of the answer."};
    return Outcome{true, false, {}};
  }

 private:
  ProviderSettings s_;
};

}  // namespace

std::unique_ptr<Engine> makeProviderEngine(ProviderSettings settings) {
  return std::make_unique<ProviderEngine>(std::move(settings));
}

}  // namespace hinto::engines
