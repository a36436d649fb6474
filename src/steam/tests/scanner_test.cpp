// Steam's library list read as text: the line scan and the UTF-8 check (no file system).
#include <map>

#include <gtest/gtest.h>

#include "steam/scanner.h"

using hinto::steam::app_ids_of;
using Ids = std::vector<std::string>;

TEST(SteamScan, LineScanCases) {
  struct Case {
    const char* what;
    std::string text;
    Ids want;
  };
  // Ids are ordered as texts, not as numbers: "440" comes before "70" because '4' sorts before
  // '7', and the 440 held by both folders appears once. A block whose brace shares the "apps" line
  // is not entered, so the "20" on the next line is not taken either. In the one-quote case `"7`
  // is dropped, while `"8"` counts although no value follows it.
  const Case cases[] = {
      {"two folders, one id twice, text order",
       "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/a/.local/share/Steam\"\n"
       "\t\t\"apps\"\n\t\t{\n\t\t\t\"70\"\t\t\"123\"\n\t\t\t\"440\"\t\t\"9\"\n\t\t}\n\t}\n"
       "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/mnt/games\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"10\"\t\"1\"\n\t\t\t\"440\"\t\"9\"\n\t\t}\n\t}\n}\n",
       {"10", "440", "70"}},
      {"CRLF line ends", "\"apps\"\r\n{\r\n\"620\" \"1\"\r\n}\r\n\"730\" \"2\"\r\n", {"620"}},
      {"apps block on one line yields nothing", "\"apps\" { \"10\" \"1\" }\n\"20\" \"1\"\n", {}},
      {"key with a letter skipped, next still read", "\"apps\"\n{\n\"4a0\" \"1\"\n\"480\" \"1\"\n}\n", {"480"}},
      {"odd spacing and no final newline", "   \"apps\"   \n  {\n\t  \"1\"  \"2\"\t \n\"2\"", {"1", "2"}},
      {"Unicode blanks around lines", "\u3000\"apps\"\u00a0\n{\n\u2003\"5\" \"1\"\n}", {"5"}},
      {"empty key, one quote, keys outside apps ignored",
       "\"0\"\n\"apps\"\n{\n\"\" \"1\"\n\"7\n\"8\"\n}\n\"9\" \"1\"\n", {"8"}},
      {"apps with other casing is not apps", "\"Apps\"\n{\n\"1\" \"1\"\n}\n", {}},
      {"no closing brace keeps reading", "\"apps\"\n{\n\"3\" \"1\"\n\"label\" \"x\"\n\"2\" \"1\"\n", {"2", "3"}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(app_ids_of(c.text), c.want) << c.what;
}

TEST(SteamScan, Utf8Validation) {
  EXPECT_EQ(hinto::steam::invalid_utf8_at("plain \u00e9\u4e2d\U0001F600"), std::nullopt);
  // The offset is where the broken sequence starts, not where it stops making sense: in "a\xc3"
  // the lead byte at 1 lacks its continuation, so the answer is 1. The others are a stray byte, an
  // overlong form, an encoded surrogate, a value above U+10FFFF and a cut three-byte sequence.
  const std::pair<std::string, std::size_t> bad[] = {
      {"ab\xff", 2}, {"a\xc3", 1}, {"\xc0\xaf", 0}, {"x\xed\xa0\x80", 1}, {"\xf4\x90\x80\x80", 0}, {"\xe2\x82", 0}};
  for (const auto& [bytes, at] : bad) EXPECT_EQ(hinto::steam::invalid_utf8_at(bytes), at) << bytes.size();
}
