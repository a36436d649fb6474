/*
 * Draws two things from a player's question: the level they claim to have and a short title for
 * the conversation. The two functions do not depend on each other and work on the text alone; the
 * only thing kept between calls is the set of compiled patterns.
 */
#include "features/level.hpp"

#include <regex>

#include "features/common.hpp"

namespace hinto::features {

std::optional<std::string> statedLevel(const std::string& question) {
  static const std::regex patterns[] = {
      std::regex(R"((?:^|[^a-z])(?:i'm|i’m|im|i am)\s+(?:(?:now|currently|already|at|on|finally)\s+)*(?:level|lvl|lv\.?)\s*(\d{1,4})(?!\d))",
                 std::regex::icase),
      std::regex(R"((?:^|[^a-z])my\s+(?:character'?s?\s+|char\s+)?(?:level|lvl)\s+is\s+(?:now\s+)?(\d{1,4})(?!\d))",
                 std::regex::icase),
      std::regex(R"((?:^|[^a-z])(?:i\s+)?(?:just\s+)?(?:hit|reached|got\s+to|made\s+it\s+to)\s+(?:level|lvl|lv\.?)\s*(\d{1,4})(?!\d))",
                 std::regex::icase),
  };
  // Counted in bytes. Matching with std::regex can recurse with the length of the input, so long
  // texts are not searched.
  if (question.size() > 4000) return std::nullopt;
  std::smatch m;
  // The order of the patterns decides, not the place in the text: "hit level 5, my level is 7"
  // gives 7.
  for (const auto& re : patterns)
    if (std::regex_search(question, m, re)) {
      std::string digits = m[1].str();
      // Leading zeros go, so "007" gives "7" and "000" gives "0".
      auto nz = digits.find_first_not_of('0');
      return nz == std::string::npos ? std::string("0") : digits.substr(nz);
    }
  return std::nullopt;
}

std::string titleFrom(const std::string& question) {
  std::string collapsed = collapseRuns(trim(question.substr(0, question.find('\n'))), " \t\r");
  if (collapsed.empty()) return "New chat";
  if (utf8Length(collapsed) <= 80) return collapsed;
  std::string cut = utf8Prefix(collapsed, 79);
  // Prefers to end on a whole word, but only if the last space lies beyond byte 40; otherwise the
  // cut stays in mid-word.
  if (auto sp = cut.rfind(' '); sp != std::string::npos && sp > 40) cut = cut.substr(0, sp);
  return cut + "…";
}

}  // namespace hinto::features
