// GET /games and POST /game-request.
#include "features/catalogue.hpp"
#include "features/routes.hpp"

namespace hinto::features {

namespace {

// Lists the catalogue's games to callers without a user check, and records signed-in players'
// requests for further games. A request is checked and normalised field by field before the store
// sees it, and the store then applies the daily limit and reports duplicates.
http::Reply games(Services& s, http::Request&) { return jsonReply(200, json{{"games", s.catalogue.games()}}); }

// Makes spellings that differ in case or outer spaces share one key: " My Game" and "my game "
// both give "my game".
std::string nameKey(const std::string& name) { return collapseRuns(lower(trim(name)), " \t"); }

http::Reply gameRequest(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  std::string name = trim(needString(body, "name"));
  if (name.empty()) refuse(400, "Enter the game's name.");
  if (utf8Length(name) > 80) refuse(400, "The game's name must be at most 80 characters.");
  std::optional<std::string> appId;
  // Absent and null both mean that no id was given.
  if (auto it = body.find("steamAppId"); it != body.end() && !it->is_null()) {
    // Accepts a number or a string and keeps either as decimal text. Negative numbers and
    // fractions are not unsigned and are refused.
    if (it->is_number_unsigned()) appId = std::to_string(it->get<unsigned long long>());
    else if (it->is_string()) appId = trim(it->get<std::string>());
    else refuse(400, "Invalid request: steamAppId must be a number.");
    // The largest 64-bit unsigned value has 20 digits, so a number always passes; this test is
    // really for strings.
    bool digits = !appId->empty() && appId->size() <= 20 &&
                  appId->find_first_not_of("0123456789") == std::string::npos;
    if (!digits) refuse(400, "Invalid request: steamAppId must be a number.");
  }
  std::string lang = optString(body, "lang").value_or("");
  if (lang.size() > 16) refuse(400, "Invalid request: unknown language.");
  auto now = nowMs();
  int limit = s.config.dailyGameRequests;
  // Takes the key for matching and the name as the player typed it, apart from trimming.
  auto out = s.store.addGameRequest(u.id, nameKey(name), name, appId, lang, now, utcDayStart(now), limit);
  // Built by hand rather than with refuse, because the client also gets the used count and the
  // limit.
  if (out.limited)
    return jsonReply(429, json{{"error", "Daily request limit reached — try again tomorrow."},
                               {"used", out.usedToday},
                               {"limit", limit}});
  return jsonReply(200, json{{"ok", true}, {"duplicate", out.duplicate}, {"count", out.count}});
}

}  // namespace

void addGameRoutes(http::Router& r, Services& s) {
  r.add("GET", "/games", handler(s, games));
  r.add("POST", "/game-request", handler(s, gameRequest));
}

}  // namespace hinto::features
