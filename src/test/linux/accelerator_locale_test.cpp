// Accelerator texts under a Turkish C locale (built with the C library's localedef).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/accelerator.h"

namespace {

// Under a Turkish single-byte locale the C library folds "I" to a dotless i; accelerators must
// not care which locale the player runs.
TEST(Accelerator, FoldsCaseTheSameUnderATurkishLocale) {
  char dir[] = "/tmp/hinto-locale-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string cmd = std::string("localedef -i tr_TR -f ISO-8859-9 ") + dir + "/tr_TR.ISO-8859-9 >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build tr_TR here";
  setenv("LOCPATH", dir, 1);
  const char* old = setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  ASSERT_NE(setlocale(LC_ALL, "tr_TR.ISO-8859-9"), nullptr);
  auto upper = hinto::platform::parse_accelerator("CTRL+SHIFT+H");
  auto i_lower = hinto::platform::parse_accelerator("Ctrl+Shift+i");
  auto i_upper = hinto::platform::parse_accelerator("Ctrl+Shift+I");
  setlocale(LC_ALL, saved.c_str());
  unsetenv("LOCPATH");
  std::system((std::string("rm -rf ") + dir).c_str());
  ASSERT_TRUE(upper.ok()) << upper.error();
  EXPECT_EQ(upper->canonical, "Control+Shift+H");
  ASSERT_TRUE(i_lower.ok() && i_upper.ok());
  EXPECT_EQ(i_lower->canonical, i_upper->canonical);
  EXPECT_EQ(i_lower->key, "I");
}

}  // namespace
