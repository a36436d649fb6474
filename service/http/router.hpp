#pragma once
// Method + path routing with {placeholder} segments. Unknown paths answer 404, known paths with
// another method 405, both as JSON errors.
#include <string>
#include <vector>

#include "http/message.hpp"

namespace hinto::http {

class Router {
 public:
  void add(std::string method, std::string pattern, Handler h);
  Reply dispatch(Request& req) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Route> routes_;
};

std::vector<std::string> splitPath(const std::string& path);

}  // namespace hinto::http
