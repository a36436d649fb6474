// Every key an accelerator can name has an X keysym that X11 knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/accelerator.h"
#include "platform/linux/key_names.h"

#include <X11/Xlib.h>
#undef Status

namespace {

TEST(KeyNames, EveryAcceleratorKeyHasAKnownKeysym) {
  std::vector<std::string> keys = {"Space", "`", "-", "=", "[", "]", "\\", ";", "'", ",", ".", "/"};
  for (char c = 'a'; c <= 'z'; ++c) keys.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
  for (int n = 1; n <= 24; ++n) keys.push_back("F" + std::to_string(n));
  for (const std::string& k : keys) {
    auto acc = hinto::platform::parse_accelerator("Ctrl+" + k);
    ASSERT_TRUE(acc.ok()) << k;
    std::string name = hinto::platform::linux_backend::x_keysym_name(acc->key);
    ASSERT_FALSE(name.empty()) << acc->key;
    EXPECT_NE(XStringToKeysym(name.c_str()), static_cast<KeySym>(NoSymbol)) << acc->key << " -> " << name;
  }
  EXPECT_EQ(hinto::platform::linux_backend::x_keysym_name("Quote"), "apostrophe");
  EXPECT_EQ(hinto::platform::linux_backend::x_keysym_name("Backquote"), "grave");
  EXPECT_EQ(hinto::platform::linux_backend::x_keysym_name("H"), "h");
  EXPECT_EQ(hinto::platform::linux_backend::x_keysym_name("Enter"), "");
}

}  // namespace
