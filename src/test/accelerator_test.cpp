#include <gtest/gtest.h>

#include "bridge/accelerator.h"

namespace {

TEST(Accelerator, ParsesTheGrammarWithoutRegardToCase) {
  struct Case {
    const char* text;
    const char* canonical;
    const char* keysym;
  };
  const Case cases[] = {
      {"CommandOrControl+Shift+H", "Control+Shift+H", "h"},
      {"commandorcontrol+shift+h", "Control+Shift+H", "h"},
      {"ctrl+SHIFT+h", "Control+Shift+H", "h"},
      {"Shift+Control+H", "Control+Shift+H", "h"},
      {"Alt+Super+F12", "Alt+Super+F12", "F12"},
      {"f24", "F24", "F24"},
      {"Control+1", "Control+1", "1"},
      {"Ctrl+Space", "Control+Space", "space"},
      {"Ctrl+`", "Control+Backquote", "grave"},
      {"Ctrl+Backquote", "Control+Backquote", "grave"},
      {"Ctrl+-", "Control+Minus", "minus"},
      {"Ctrl+=", "Control+Equal", "equal"},
      {"Ctrl+[", "Control+BracketLeft", "bracketleft"},
      {"Ctrl+bracketright", "Control+BracketRight", "bracketright"},
      {"Ctrl+\\", "Control+Backslash", "backslash"},
      {"Ctrl+;", "Control+Semicolon", "semicolon"},
      {"Ctrl+Quote", "Control+Quote", "apostrophe"},
      {"Ctrl+,", "Control+Comma", "comma"},
      {"Ctrl+.", "Control+Period", "period"},
      {"Ctrl+/", "Control+Slash", "slash"},
  };
  for (const auto& c : cases) {
    auto r = hinto::parse_accelerator(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->canonical, c.canonical) << c.text;
    EXPECT_EQ(r->keysym, c.keysym) << c.text;
  }
  EXPECT_EQ(*hinto::parse_accelerator("CommandOrControl+Shift+H"), *hinto::parse_accelerator("ctrl+shift+H"));
}

TEST(Accelerator, RejectsWhatItCannotParse) {
  for (const char* text : {"", "Ctrl+", "+H", "Ctrl++H", "Ctrl+Shift", "H+Ctrl", "Ctrl+H+J", "Ctrl+F25",
                           "Ctrl+F0", "Ctrl+F01", "Ctrl+Enter", "Ctrl+é", "Meta+H", "Ctrl+KeyH", "Ctrl+ H"}) {
    auto r = hinto::parse_accelerator(text);
    EXPECT_FALSE(r.ok()) << text;
    if (!r.ok()) {
      EXPECT_NE(r.error().find("invalid accelerator"), std::string::npos);
    }
  }
}

}  // namespace
