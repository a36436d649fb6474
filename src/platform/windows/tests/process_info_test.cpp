// This process's own facts as the Win32 process API gives them.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/process_info.h"

TEST(ProcessInfo, OwnExecutableAndCreationTime) {
  std::string self = hinto::platform::own_executable();
  EXPECT_NE(self.find("windows_platform_tests.exe"), std::string::npos) << self;
  auto start = hinto::platform::process_start_epoch_ms();
  ASSERT_TRUE(start.has_value());
  double now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(*start, now + 50);  // clocks read a moment apart
  EXPECT_GT(*start, now - 24 * 3600 * 1000.0);
  hinto::platform::name_this_thread("hinto-test");  // must not fail where the call is missing
}
