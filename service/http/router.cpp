/*
 * Tries the routes in the order they were added and hands the request to the first whose segments
 * and method both fit. Empty segments are dropped from patterns and paths alike, so "/a//b/"
 * equals "/a/b".
 */
#include "http/router.hpp"

namespace hinto::http {

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

void Router::add(std::string method, std::string pattern, Handler h) {
  routes_.push_back(Route{std::move(method), splitPath(pattern), std::move(h)});
}

Reply Router::dispatch(Request& req) const {
  auto segs = splitPath(req.path);
  bool pathKnown = false;
  for (const auto& r : routes_) {
    if (r.segments.size() != segs.size()) continue;
    std::vector<std::string> params;
    bool match = true;
    for (std::size_t i = 0; i < segs.size() && match; ++i) {
      const auto& p = r.segments[i];
      // A placeholder takes any segment as it stands; a bare "{}" is too short to be one and
      // matches literally.
      if (p.size() > 2 && p.front() == '{' && p.back() == '}') params.push_back(segs[i]);
      else match = p == segs[i];
    }
    if (!match) continue;
    // Only remembered, because a later route may have the same path with the right method.
    pathKnown = true;
    if (r.method != req.method) continue;
    req.params = std::move(params);
    return r.handler(req);
  }
  if (pathKnown) return Reply{405, "application/json", R"({"error":"Method not allowed."})", {}, {}, {}};
  return Reply{404, "application/json", R"({"error":"Not found."})", {}, {}, {}};
}

}  // namespace hinto::http
