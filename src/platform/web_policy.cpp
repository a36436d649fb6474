/*
 * Decides what may leave or enter the web view: which links go to the system's handler, where
 * frames may navigate and which capture requests pass. Each decision works on the text of the URL
 * alone and refuses whatever matches no rule. Links are checked first, and mailto: links are then
 * rebuilt from the parts that may stay.
 */
#include "platform/web_policy.h"

#include <string>

namespace hinto::platform {

Status check_openable_url(std::string_view url) {
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f || c == ' ') return err("URL contains spaces or control characters");
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return err("URL has no scheme");
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // A scheme starts with a letter; digits, plus, minus and dot count only after it, so "h2:" is
    // well formed and "2h:" is not.
    bool okc = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!okc) return err("URL has no valid scheme");
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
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

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded and ASCII lower-cased: the name of a mailto: header.
std::string header_name(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // "%53ubject" decodes to "Subject" (5 * 16 + 3 = 83, 'S') and then becomes "subject". A
    // percent sign without two hex digits after it stays as it is.
    if (c == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 &&
        hex_digit(raw[i + 2]) >= 0) {
      c = static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
      i += 2;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  return out;
}

}  // namespace

Result<std::string> openable_url(std::string_view url) {
  HINTO_CHECK(check_openable_url(url));
  std::size_t colon = url.find(':');
  // The check has already limited the scheme to plain characters, so header_name only lower-cases
  // it here. Other schemes are returned exactly as given.
  if (header_name(url.substr(0, colon)) != "mailto") return std::string(url);
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find('#'));
  std::size_t q = rest.find('?');
  std::string out = "mailto:" + std::string(rest.substr(0, q));
  if (q == std::string_view::npos) return out;
  std::string_view query = rest.substr(q + 1);
  char sep = '?';
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    // The decoded name serves only for the comparison; a kept field is copied with its original
    // escapes. "mailto:A?cc=x&Subject=hi&body=yo" gives "mailto:A?Subject=hi&body=yo".
    std::string name = header_name(field.substr(0, field.find('=')));
    if (name == "subject" || name == "body") {
      out += sep;
      out += field;
      sep = '&';
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return out;
}

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

bool navigation_allowed(std::string_view uri) {
  if (is_app_uri(uri)) return true;
  constexpr std::string_view kFrames[] = {"https://www.youtube-nocookie.com/embed/"};
  for (std::string_view p : kFrames)
    if (uri.starts_with(p)) return true;
  return uri == "about:blank" || uri == "about:srcdoc";
}

// A request for microphone and camera together is refused whole, not cut down to audio.
bool media_request_allowed(const MediaRequest& r) { return is_app_uri(r.page_uri) && r.audio && !r.video && !r.display; }

}  // namespace hinto::platform
