/*
 * Turns an endpoint's JSON into a checked Manifest and picks this machine's download from it.
 * parse_manifest checks the member types once and keeps the whole document in raw. find_download
 * reads raw without checking those types again, so give it a manifest that came from
 * parse_manifest.
 */
#include "update/manifest.h"

namespace hinto::update {

namespace {

using nlohmann::json;

// An absent member passes, but one that is present as null does not.
bool is_text(const json& o, const char* name) { return !o.contains(name) || o[name].is_string(); }
bool is_size(const json& o) { return !o.contains("size") || o["size"].is_number_unsigned(); }

std::optional<std::uint64_t> size_of(const json& o) {
  // Call this after is_size has passed: get would throw on a size that is text.
  if (!o.contains("size")) return std::nullopt;
  return o["size"].get<std::uint64_t>();
}

// Reads two digits as a number, "07" as 7, and answers -1 for a non-digit or a position past the
// end.
int two(std::string_view s, std::size_t at) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

bool is_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)
  if (s.size() < 20) return false;
  int y1 = two(s, 0), y2 = two(s, 2), mo = two(s, 5), d = two(s, 8), h = two(s, 11), mi = two(s, 14), se = two(s, 17);
  if (y1 < 0 || y2 < 0 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      s[13] != ':' || s[16] != ':')
    return false;
  int year = y1 * 100 + y2;
  // February has 29 here; the leap year test below takes the day back in other years. 2000 is a
  // leap year, 2100 is not.
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] || h > 23 || mi > 59 || se > 60) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return false;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A dot needs at least one digit after it.
    if (i == start) return false;
  }
  // A time without a zone is refused.
  if (i == s.size()) return false;
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  int oh = two(s, i + 1), om = two(s, i + 4);
  // An offset such as "+01:00" is six characters and must end the text. The length test comes
  // first, so s[i + 3] is read only when it exists.
  return i + 6 == s.size() && s[i + 3] == ':' && oh >= 0 && oh <= 23 && om >= 0 && om <= 59;
}

Result<Manifest> parse_manifest(std::string_view body) {
  // With false as the last argument, bad JSON gives a discarded value instead of an exception, and
  // the object test below catches that too.
  json j = json::parse(body, nullptr, false);
  if (!j.is_object()) return err("the update manifest is not a JSON object");
  if (!j.contains("version") || !j["version"].is_string()) return err("the update manifest has no version");
  auto version = parse_version(j["version"].get<std::string>());
  if (!version) return err("the update manifest's version is not a semantic version: " + j["version"].get<std::string>());
  Manifest m{*version, std::nullopt, std::nullopt, j};
  if (!is_text(j, "notes") || !is_text(j, "url") || !is_text(j, "signature") || !is_text(j, "pub_date") || !is_size(j))
    return err("the update manifest has a member of the wrong type");
  if (j.contains("notes")) m.notes = j["notes"].get<std::string>();
  if (j.contains("pub_date")) {
    m.pub_date = j["pub_date"].get<std::string>();
    if (!is_rfc3339(*m.pub_date)) return err("the update manifest's pub_date is not an RFC 3339 date-time: " + *m.pub_date);
  }
  if (j.contains("platforms")) {
    if (!j["platforms"].is_object()) return err("the update manifest's platforms is not an object");
    // Entries for other platforms are checked as well, so one bad entry rejects the whole
    // manifest.
    for (auto& [name, entry] : j["platforms"].items())
      if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
          !entry["signature"].is_string() || !is_size(entry))
        return err("the update manifest's platform entry " + name + " lacks url or signature, or has a size that is not a number of bytes");
  }
  return m;
}

Result<Download> find_download(const Manifest& m, const std::vector<std::string>& targets) {
  const json& j = m.raw;
  // The order of `targets` decides, not the manifest's. If `platforms` holds none of them, the
  // top-level pair is still tried.
  if (j.contains("platforms"))
    for (const auto& t : targets)
      if (auto it = j["platforms"].find(t); it != j["platforms"].end())
        return Download{(*it)["url"].get<std::string>(), (*it)["signature"].get<std::string>(), size_of(*it)};
  if (j.contains("url") && j.contains("signature"))
    return Download{j["url"].get<std::string>(), j["signature"].get<std::string>(), size_of(j)};
  return err("the update has no download for the target " + (targets.empty() ? std::string("?") : targets.back()));
}

}  // namespace hinto::update
