// GET /steam/owned: the games a Steam account owns, through Steam's Web API with the operator's key.
#include <curl/curl.h>

#include "features/routes.hpp"
#include "features/steam.hpp"

namespace hinto::features {

namespace {

// The empty check is needed: find_first_not_of finds nothing in an empty string, which would
// otherwise count as digits.
bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// libcurl calls this for each piece of the body. Returning fewer bytes than offered makes it abort
// the transfer, so an answer over 8 MiB ends as a 502 in webApi.
size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  if (out->size() + size * n > (8u << 20)) return 0;  // no owned-games list is this large
  out->append(data, size * n);
  return size * n;
}

// One GET against the Web API. The key is in the query, so the address is never logged.
json webApi(const Config& cfg, const std::string& pathAndQuery) {
  CURL* curl = curl_easy_init();
  if (!curl) refuse(502, "Steam could not be reached.");
  std::string url = cfg.steamApiUrl + pathAndQuery, body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // Keeps libcurl from using signals for its timeouts, which is unsuitable in a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // Redirects are not followed by default, so a 3xx answer falls into the status check below and
  // is refused.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle is freed before any check, since refuse leaves the function and would otherwise
  // leak it. The status was copied out beforehand.
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) refuse(502, "Steam could not be reached.");
  if (status == 401 || status == 403) refuse(502, "Steam refused this service's Web API key.");
  if (status < 200 || status > 299) refuse(502, "Steam answered HTTP " + std::to_string(status) + ".");
  // With exceptions off, bad JSON gives a discarded value, which is not an object; valid JSON of
  // another kind, such as an array, is refused the same way. Callers can rely on getting an
  // object.
  json parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object()) refuse(502, "Steam answered something that is not JSON.");
  return parsed;
}

// Percent-encodes every byte outside the unreserved set, so a value cannot add or end a query
// parameter. It works on bytes: a space becomes %20, and é in UTF-8 becomes %C3%A9. The unsigned
// char keeps the shift and isalnum within range for bytes above 127.
std::string urlEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += char(c);
    else out += '%', out += hex[c >> 4], out += hex[c & 15];
  }
  return out;
}

[[noreturn]] void notFound() { refuse(404, "steam_id_not_found"); }

std::string resolveVanity(const Config& cfg, const std::string& name) {
  json r = webApi(cfg, "/ISteamUser/ResolveVanityURL/v1/?key=" + urlEncode(cfg.steamApiKey) +
                           "&vanityurl=" + urlEncode(name));
  const json& resp = r.value("response", json::object());
  // The id goes into the next query unencoded, so anything but digits is treated as not found.
  // contains comes before [] because indexing a const json with an absent key is undefined.
  if (resp.is_object() && resp.value("success", 0) == 1 && resp.contains("steamid") && resp["steamid"].is_string() &&
      allDigits(resp["steamid"].get<std::string>()))
    return resp["steamid"].get<std::string>();
  notFound();
}

http::Reply owned(Services& s, http::Request& req) {
  requireUser(s, req);
  std::string text = trim(req.queryValue("id"));
  if (text.empty()) refuse(400, "Enter a Steam ID or profile address.");
  if (text.size() > 300) refuse(400, "The Steam ID or profile address is too long.");
  if (s.config.steamApiKey.empty())
    refuse(503, "Steam account lookups are not set up on this service: its operator has not configured a Steam Web API key.");
  SteamAccount account = parseSteamAccount(text);
  std::string steamId;
  // Either way steamId ends up as digits only. A vanity name costs one extra request to Steam; an
  // invalid input costs none, and notFound does not return.
  switch (account.kind) {
    case SteamAccount::Kind::Id: steamId = account.value; break;
    case SteamAccount::Kind::Vanity: steamId = resolveVanity(s.config, account.value); break;
    case SteamAccount::Kind::Invalid: notFound();
  }
  json r = webApi(s.config, "/IPlayerService/GetOwnedGames/v1/?key=" + urlEncode(s.config.steamApiKey) +
                                "&steamid=" + steamId + "&include_played_free_games=1&format=json");
  const json& resp = r.value("response", json::object());
  // A profile whose game details are hidden answers an empty response without a count.
  if (!resp.is_object() || !resp.contains("game_count")) refuse(403, "profile_private");
  // An account with a count but no games gets an empty list and a 200, unlike the hidden profile
  // above. Entries without an unsigned appid are skipped rather than failing the whole list.
  json appids = json::array();
  if (auto it = resp.find("games"); it != resp.end() && it->is_array())
    for (const auto& g : *it)
      if (g.is_object() && g.contains("appid") && g["appid"].is_number_unsigned()) appids.push_back(g["appid"]);
  return jsonReply(200, json{{"appids", appids}});
}

}  // namespace

SteamAccount parseSteamAccount(const std::string& input) {
  std::string t = trim(input);
  // SteamID64 of an individual account: 17 digits in the individual-account range.
  auto isId64 = [](const std::string& v) { return v.size() == 17 && allDigits(v) && v.rfind("7656119", 0) == 0; };
  if (isId64(t)) return {SteamAccount::Kind::Id, t};
  std::string rest = t;
  for (const char* scheme : {"https://", "http://"})
    if (lower(rest).rfind(scheme, 0) == 0) rest = rest.substr(std::string(scheme).size());
  // Only the comparison with the host uses lower case; the path is cut from rest, so the name
  // keeps its letters as typed.
  std::string lowered = lower(rest);
  for (const char* host : {"www.steamcommunity.com/", "steamcommunity.com/"}) {
    if (lowered.rfind(host, 0) != 0) continue;
    std::string path = rest.substr(std::string(host).size());
    auto slash = path.find('/');
    if (slash == std::string::npos) return {};
    std::string kind = path.substr(0, slash), value = path.substr(slash + 1);
    value = value.substr(0, value.find_first_of("/?#"));
    if (kind == "profiles") return isId64(value) ? SteamAccount{SteamAccount::Kind::Id, value} : SteamAccount{};
    if (kind == "id" && isVanityName(value)) return {SteamAccount::Kind::Vanity, value};
    return {};
  }
  // rest differs from t only when a scheme was removed, and no Steam host followed it.
  if (rest != t || t.find('/') != std::string::npos) return {};  // another site's address
  // Digits are valid in a vanity name, so a number that fails isId64 is still looked up as a name.
  return isVanityName(t) ? SteamAccount{SteamAccount::Kind::Vanity, t} : SteamAccount{};
}

// The length is in bytes, 2 to 32. Slashes, dots and blanks fail, which also rules out a bare host
// name such as "example.com".
bool isVanityName(const std::string& v) {
  if (v.size() < 2 || v.size() > 32) return false;
  for (unsigned char c : v)
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  return true;
}

void addSteamRoutes(http::Router& r, Services& s) { r.add("GET", "/steam/owned", handler(s, owned)); }

}  // namespace hinto::features
