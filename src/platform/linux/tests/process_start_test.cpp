// The creation time of a process read from its /proc stat line, and of this very process.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/linux/process_start.h"
#include "platform/process_info.h"

using hinto::platform::linux_proc::start_epoch_ms;

TEST(ProcessStart, ReadsTheCreationTimeFromProcStat) {
  // Field 22 (start time) is 4000 ticks = 40 s after boot; a name with spaces and ") (" in it.
  const char* stat =
      "4242 (a) (b c) S 1 4242 4242 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 4000 1000000 200 "
      "18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 1 0 0 0 0 0";
  // Now: 41.5 s after boot, 1'000'000 ms since the epoch -> created 1.5 s ago.
  auto start = start_epoch_ms(stat, 41500, 1'000'000, 100);
  ASSERT_TRUE(start.has_value());
  EXPECT_DOUBLE_EQ(*start, 998'500);

  EXPECT_FALSE(start_epoch_ms("4242 (truncated) S 1 2 3", 41500, 1'000'000, 100));
  EXPECT_FALSE(start_epoch_ms("no parenthesis at all", 41500, 1'000'000, 100));
  EXPECT_FALSE(start_epoch_ms(stat, 39000, 1'000'000, 100));  // "created" after now: unreadable clocks
}

TEST(ProcessStart, ThisProcessStartedBeforeNow) {
  auto start = hinto::platform::process_start_epoch_ms();
  ASSERT_TRUE(start.has_value());
  double now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(*start, now + 50);  // clocks read a moment apart
  EXPECT_GT(*start, now - 24 * 3600 * 1000.0);
  EXPECT_NE(hinto::platform::own_executable().find("linux_platform_tests"), std::string::npos);
}
