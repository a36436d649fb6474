// Screenshots sent as data URLs.
#include "features/common.hpp"

#include <algorithm>

#include "store/fold.hpp"

namespace hinto::features {

store::Image readImage(const std::string& dataUrl, std::size_t maxBytes) {
  static const char* const kTypes[] = {"image/jpeg", "image/png", "image/webp"};
  auto semi = dataUrl.find(';');
  std::string mime = semi == std::string::npos ? std::string{} : dataUrl.substr(5, semi - 5);
  // Without a semicolon the type is empty and matches nothing in the list, so compare is not
  // reached with npos, which would throw.
  if (std::find(std::begin(kTypes), std::end(kTypes), mime) == std::end(kTypes) ||
      dataUrl.compare(semi, 8, ";base64,") != 0)
    refuse(400, "Invalid request: the image must be a JPEG, PNG or WebP data URL.");
  std::string_view encoded(dataUrl);
  encoded.remove_prefix(semi + 8);
  // Four Base64 characters carry at most three bytes, so oversized input is refused before it is
  // decoded. Padding can make this estimate too high, hence the slack: with a limit of 4, eight
  // characters estimate 6 and pass, and the exact check follows after decoding.
  if (encoded.size() / 4 * 3 > maxBytes + 3) refuse(413, "The screenshot is too large.");
  auto bytes = store::unbase64(encoded);
  if (!bytes || bytes->empty()) refuse(400, "Invalid request: the image is not valid Base64.");
  if (bytes->size() > maxBytes) refuse(413, "The screenshot is too large.");
  return store::Image{mime, std::move(*bytes)};
}

}  // namespace hinto::features
