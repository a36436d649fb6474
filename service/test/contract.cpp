/*
 * Compares JSON answers with the shapes in the service contract and describes the first mismatch
 * in words, with an empty string meaning that the value fits. The public functions look up the
 * shape of a route, event or refusal in a table that is read once, then hand it to three helpers
 * that call each other. One goes through an object's members, one tries the alternatives of a
 * type, and one matches a single type. The path of the value being checked grows with each level
 * and opens the message.
 */
#include "contract.hpp"

#include <fstream>
#include <stdexcept>

namespace hinto::test {

namespace {

using json = nlohmann::json;

// Reads the contract on first use and keeps it for the life of the program. The parser is told not
// to throw, so a missing or broken file gives a value that is no object and ends in the one
// exception here. "streams" is not required, which is why its readers fall back to an empty
// object.
const json& table() {
  static const json t = [] {
    std::ifstream in(HINTO_SERVICE_CONTRACT);
    json j = json::parse(in, nullptr, false);
    if (!j.is_object() || !j.contains("records") || !j.contains("answers"))
      throw std::runtime_error("service contract unreadable");
    return j;
  }();
  return t;
}

std::string trimmed(const std::string& s) {
  auto a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Declared ahead because the helpers are mutually recursive: members and list items have types
// that lead back here.
std::string check(const json& v, const std::string& type, const std::string& at);

// Works in two passes: first every member the shape names must be present and fit, then every
// member the value has must be known. A trailing "?" marks an optional member, so "retryAfter?"
// may be absent but is checked when present. The key "*" gives the type of members not named, and
// without it they are an error.
std::string checkMembers(const json& v, const json& shape, const std::string& at) {
  if (!v.is_object()) return at + ": not an object: " + v.dump();
  for (const auto& [name, type] : shape.items()) {
    if (name == "*") continue;
    bool optional = name.back() == '?';
    std::string member = optional ? name.substr(0, name.size() - 1) : name;
    auto it = v.find(member);
    if (it == v.end()) {
      if (optional) continue;
      return at + ": no member " + member;
    }
    if (auto p = check(*it, type.get<std::string>(), at + "." + member); !p.empty()) return p;
  }
  bool open = shape.contains("*");
  for (const auto& [name, value] : v.items()) {
    if (shape.contains(name) || shape.contains(name + "?")) continue;
    if (!open) return at + ": member " + name + " is not in the contract";
    if (auto p = check(value, shape["*"].get<std::string>(), at + "." + name); !p.empty()) return p;
  }
  return {};
}

std::string checkOne(const json& v, const std::string& type, const std::string& at) {
  // Removes the last "[]" and checks each item against the rest, so nested lists work through
  // recursion.
  if (type.size() > 2 && type.ends_with("[]")) {
    if (!v.is_array()) return at + ": not a list: " + v.dump();
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto p = check(v[i], type.substr(0, type.size() - 2), at + "[" + std::to_string(i) + "]"); !p.empty())
        return p;
    return {};
  }
  // For "map<number>", 11 characters long, substr(4, 6) leaves "number" as the type each value
  // must have.
  if (type.starts_with("map<") && type.ends_with(">")) {
    if (!v.is_object()) return at + ": not an object: " + v.dump();
    for (const auto& [k, item] : v.items())
      if (auto p = check(item, type.substr(4, type.size() - 5), at + "." + k); !p.empty()) return p;
    return {};
  }
  if (type == "unknown") return {};
  if (type == "string") return v.is_string() ? "" : at + ": not a string: " + v.dump();
  if (type == "number") return v.is_number() ? "" : at + ": not a number: " + v.dump();
  if (type == "boolean") return v.is_boolean() ? "" : at + ": not a boolean: " + v.dump();
  if (type == "null") return v.is_null() ? "" : at + ": not null: " + v.dump();
  const auto& records = table()["records"];
  if (!records.contains(type)) return at + ": the contract names no type " + type;
  return checkMembers(v, records[type], at);
}

// Splits the type at each "|" and accepts the first alternative that fits. If none does, the first
// alternative's problem is reported: "3" against "number | null" gives "not a number", not "not
// null".
std::string check(const json& v, const std::string& type, const std::string& at) {
  std::string first;
  std::size_t from = 0;
  for (;;) {
    auto bar = type.find('|', from);
    auto alt = trimmed(type.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    auto p = checkOne(v, alt, at);
    if (p.empty()) return {};
    if (first.empty()) first = p;
    if (bar == std::string::npos) return first;
    from = bar + 1;
  }
}

}  // namespace

std::string answerProblem(const std::string& route, const json& answer) {
  const auto& answers = table()["answers"];
  if (!answers.contains(route)) return "the contract lists no route " + route;
  return checkMembers(answer, answers[route], route);
}

std::string refusalProblem(const json& answer) {
  return check(answer, table()["refusal"].get<std::string>(), "refusal");
}

std::string eventProblem(const std::string& route, const json& event) {
  const auto streams = table().value("streams", json::object());
  if (!streams.contains(route)) return "the contract lists no stream " + route;
  if (!event.is_object() || !event.contains("type") || !event["type"].is_string())
    return route + ": an event without a type: " + event.dump();
  std::string type = event["type"];
  if (!streams[route].contains(type)) return route + ": event type " + type + " is not in the contract";
  // The shapes do not list "type", so it is taken out of a copy; left in, it would be reported as
  // a member outside the contract.
  json rest = event;
  rest.erase("type");
  return checkMembers(rest, streams[route][type], route + " " + type);
}

std::set<std::string> contractRoutes() {
  std::set<std::string> out;
  for (const auto& [route, shape] : table()["answers"].items()) out.insert(route);
  // Held in a variable because value() returns a temporary, and items() only refers to the object
  // it walks.
  const json streams = table().value("streams", json::object());
  for (const auto& [route, events] : streams.items()) out.insert(route);
  return out;
}

}  // namespace hinto::test
