/*
 * Collects a streamed answer into one string and stops the request as soon as a piece would take
 * it past the cap.
 */
#include "platform/http_client.h"

namespace hinto::platform {

HttpAnswer http_get(const HttpRequest& request, std::size_t max_body) {
  HttpAnswer a;
  bool too_big = false;
  HttpOutcome o = http_get_streamed(request, [&](const HttpHead&, std::span<const std::byte> piece) {
    // Checked before appending: with a cap of 10 and 8 bytes held, a piece of 3 is dropped whole,
    // while a piece of 2 still fits.
    if (a.body.size() + piece.size() > max_body) {
      too_big = true;
      return false;
    }
    a.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  });
  a.status = o.head.status;
  a.error = too_big ? "the answer is larger than " + std::to_string(max_body) + " bytes" : std::move(o.error);
  return a;
}

}  // namespace hinto::platform
