/*
 * Judges URLs by their text alone, without resolving or decoding them. check_openable_url lets
 * through a short list of schemes, while is_app_uri and navigation_allowed compare case-sensitive
 * text. The checks share no state.
 */
#include "bridge/url_policy.h"

#include <cctype>
#include <string>

namespace hinto {

Status check_openable_url(std::string_view url) {
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f || c == ' ') return err("URL contains spaces or control characters");
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return err("URL has no scheme");
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    // A scheme starts with a letter; digits, plus, minus and dot may follow. Lower-casing below
    // makes HTTPS count as https.
    bool okc = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!okc) return err("URL has no valid scheme");
    scheme += static_cast<char>(std::tolower(c));
  }
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    // Something other than a slash must follow the two slashes: a rest of // alone or of ///x
    // fails.
    if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/')
      return err("URL has no host");
    return ok_status();
  }
  if (scheme == "mailto" || scheme == "tel") {
    if (rest.empty()) return err("URL is empty after its scheme");
    return ok_status();
  }
  return err("scheme \"" + scheme + "\" is not allowed (only http, https, mailto and tel)");
}

bool is_app_uri(std::string_view uri) {
  // The character after the origin must be a slash or the end, so a longer host name that begins
  // with the same text does not match.
  return uri.starts_with(kAppOrigin) && (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

bool navigation_allowed(std::string_view uri) {
  if (is_app_uri(uri)) return true;
  constexpr std::string_view kFrames[] = {"https://www.youtube-nocookie.com/embed/"};
  for (std::string_view p : kFrames)
    if (uri.starts_with(p)) return true;
  return uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace hinto
