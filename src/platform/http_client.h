// Plain HTTP(S) GET requests made from a worker thread: a small answer read whole, or a large one
// handed over piece by piece. Every call blocks; only http and https URLs are fetched.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace hinto::platform {

struct HttpRequest {
  std::string url;
  std::string accept;                                // the Accept header; empty: none
  std::chrono::milliseconds connect_limit{15000};    // until the request is on its way
  std::chrono::milliseconds total_limit{0};          // the whole exchange; 0: none
  std::chrono::milliseconds silence_limit{0};        // between two pieces of I/O; 0: none
  bool follow_redirects = false;                     // only ever to http or https, at most 20
  std::stop_token cancel;                            // a stop request ends the request at once
};

// The final answer's head (never that of a redirect that was followed).
struct HttpHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;
};

struct HttpOutcome {
  HttpHead head;       // status 0: no final answer came (transport error, refused URL or redirect)
  std::string error;   // empty when the whole answer arrived
};

// Receives each piece of the final answer's body, whatever its status; false stops the request.
using HttpChunk = std::function<bool(const HttpHead& head, std::span<const std::byte> piece)>;

HttpOutcome http_get_streamed(const HttpRequest& request, const HttpChunk& on_chunk);

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string error;  // as HttpOutcome::error; also set when the body exceeds the cap
};

// The whole body, refused (with an error) once it grows past `max_body` bytes.
HttpAnswer http_get(const HttpRequest& request, std::size_t max_body);

}  // namespace hinto::platform
