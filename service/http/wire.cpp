/*
 * Builds raw JSON error answers and turns a parsed Beast head into a Request with a decoded path,
 * a parsed query and lower-case header names.
 */
#include "http/wire.hpp"

#include <cctype>

#include "http/url.hpp"

namespace hinto::http {

std::string errorBody(std::string_view message) {
  // Only fixed ASCII texts reach here, so no escaping is needed.
  return std::string("{\"error\":\"") + std::string(message) + "\"}";
}

std::string jsonError(int status, std::string_view message, bool retryLater) {
  std::string body = errorBody(message);
  std::string reason = status == 503 ? "Service Unavailable" : "Error";
  // The blank line and the exact body.size() tell the client where the body starts and ends.
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n" +
         (retryLater ? "Retry-After: 1\r\n" : "") + "Connection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

Request toRequest(const bhttp::request_header<>& h) {
  Request r;
  r.method = std::string(h.method_string());
  std::string_view target(h.target().data(), h.target().size());
  auto qpos = target.find('?');
  // Cut at the first ? before decoding, so %3F stays part of the path; + is literal here but a
  // space in the query.
  r.path = urlDecode(target.substr(0, qpos), false);
  if (qpos != std::string_view::npos) r.query = parseQuery(target.substr(qpos + 1));
  for (const auto& f : h) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A repeated header keeps its last value.
    r.headers[name] = std::string(f.value());
  }
  return r;
}

}  // namespace hinto::http
