/*
 * Checks the accelerator parser from both sides, with a table of texts it must accept and a list
 * it must refuse. Accepted texts are compared by their canonical spelling and key name, refused
 * ones by the common part of the error. The tests share no state, so a further spelling needs only
 * another row.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/accelerator.h"

namespace {

TEST(Accelerator, ParsesTheGrammarWithoutRegardToCase) {
  struct Case {
    const char* text;
    const char* canonical;
    const char* key;
  };
  // Modifiers come out in one fixed order whatever the input order, so "Shift+Control+H" gives
  // "Control+Shift+H". A punctuation key and its name meet in the same result: "`" and "Backquote"
  // both give "Backquote".
  const Case cases[] = {
      {"CommandOrControl+Shift+H", "Control+Shift+H", "H"},
      {"commandorcontrol+shift+h", "Control+Shift+H", "H"},
      {"ctrl+SHIFT+h", "Control+Shift+H", "H"},
      {"Shift+Control+H", "Control+Shift+H", "H"},
      {"Alt+Super+F12", "Alt+Super+F12", "F12"},
      {"f24", "F24", "F24"},
      {"Control+1", "Control+1", "1"},
      {"Ctrl+Space", "Control+Space", "Space"},
      {"Ctrl+`", "Control+Backquote", "Backquote"},
      {"Ctrl+Backquote", "Control+Backquote", "Backquote"},
      {"Ctrl+-", "Control+Minus", "Minus"},
      {"Ctrl+=", "Control+Equal", "Equal"},
      {"Ctrl+[", "Control+BracketLeft", "BracketLeft"},
      {"Ctrl+bracketright", "Control+BracketRight", "BracketRight"},
      {"Ctrl+\\", "Control+Backslash", "Backslash"},
      {"Ctrl+;", "Control+Semicolon", "Semicolon"},
      {"Ctrl+Quote", "Control+Quote", "Quote"},
      {"Ctrl+,", "Control+Comma", "Comma"},
      {"Ctrl+.", "Control+Period", "Period"},
      {"Ctrl+/", "Control+Slash", "Slash"},
  };
  for (const auto& c : cases) {
    auto r = hinto::platform::parse_accelerator(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->canonical, c.canonical) << c.text;
    EXPECT_EQ(r->key, c.key) << c.text;
  }
  EXPECT_EQ(*hinto::platform::parse_accelerator("CommandOrControl+Shift+H"), *hinto::platform::parse_accelerator("ctrl+shift+H"));
}

TEST(Accelerator, RejectsWhatItCannotParse) {
  // The key must be single and last, and blanks are not trimmed. F24 parses above, while F25, F0
  // and the zero-padded F01 do not.
  for (const char* text : {"", "Ctrl+", "+H", "Ctrl++H", "Ctrl+Shift", "H+Ctrl", "Ctrl+H+J", "Ctrl+F25",
                           "Ctrl+F0", "Ctrl+F01", "Ctrl+Enter", "Ctrl+é", "Meta+H", "Ctrl+KeyH", "Ctrl+ H"}) {
    auto r = hinto::platform::parse_accelerator(text);
    EXPECT_FALSE(r.ok()) << text;
    if (!r.ok()) {
      EXPECT_NE(r.error().find("invalid accelerator"), std::string::npos);
    }
  }
}

}  // namespace
