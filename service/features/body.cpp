// Reading a request's JSON body, with errors the player can read.
#include "features/common.hpp"

#include "http/limits.hpp"

namespace hinto::features {

// The depth is measured on the raw text first, so an over-nested body is refused before a document
// is built from it. Parsing runs with exceptions off: bad syntax yields a discarded value, which
// gets the same refusal as an array or a bare number.
json objectBody(const http::Request& req) {
  if (req.body.empty()) refuse(400, "Invalid request: a JSON body is required.");
  if (!http::nestingWithin(req.body)) refuse(400, "Invalid request: the body is nested too deeply.");
  auto j = json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) refuse(400, "Invalid request: the body must be a JSON object.");
  return j;
}

std::optional<std::string> optString(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) refuse(400, std::string("Invalid request: ") + name + " must be a text.");
  return it->get<std::string>();
}

// Built on optString, so null counts as missing, while an empty string is present and passes.
std::string needString(const json& body, const char* name) {
  auto v = optString(body, name);
  if (!v) refuse(400, std::string("Invalid request: ") + name + " is missing.");
  return *v;
}

std::optional<bool> optBool(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) refuse(400, std::string("Invalid request: ") + name + " must be true or false.");
  return it->get<bool>();
}

}  // namespace hinto::features
