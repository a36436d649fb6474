// The start-up trace: the process's creation read from /proc, and the line printed at first paint.
#include <gtest/gtest.h>

#include "app/startup_trace.h"

using hinto::process_start_epoch_ms;
using hinto::StartupTrace;

TEST(StartupTrace, ReadsTheCreationTimeFromProcStat) {
  // Field 22 (start time) is 4000 ticks = 40 s after boot; a name with spaces and ") (" in it.
  const char* stat =
      "4242 (a) (b c) S 1 4242 4242 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 4000 1000000 200 "
      "18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 1 0 0 0 0 0";
  // Now: 41.5 s after boot, 1'000'000 ms since the epoch -> created 1.5 s ago.
  auto start = process_start_epoch_ms(stat, 41500, 1'000'000, 100);
  ASSERT_TRUE(start.has_value());
  EXPECT_DOUBLE_EQ(*start, 998'500);

  EXPECT_FALSE(process_start_epoch_ms("4242 (truncated) S 1 2 3", 41500, 1'000'000, 100));
  EXPECT_FALSE(process_start_epoch_ms("no parenthesis at all", 41500, 1'000'000, 100));
  EXPECT_FALSE(process_start_epoch_ms(stat, 39000, 1'000'000, 100));  // "created" after now: unreadable clocks
}

TEST(StartupTrace, PrintsOnceThePageHasPaintedWithMilestonesInTimeOrder) {
  StartupTrace trace(10'000);
  trace.mark("main", 10'021.4);
  trace.mark("document start", 10'180);
  EXPECT_EQ(trace.line(), "");
  trace.mark("first paint", 10'312.2);
  trace.mark("window", 10'095);  // a host mark may arrive after the page's
  EXPECT_EQ(trace.line(), "startup trace: first paint 312 ms after launch (main 21, window 95, document start 180, first paint 312)");
}
