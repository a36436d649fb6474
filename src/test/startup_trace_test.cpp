// The start-up trace: the line printed at first paint.
#include <gtest/gtest.h>

#include "app/startup_trace.h"

using hinto::StartupTrace;

TEST(StartupTrace, PrintsOnceThePageHasPaintedWithMilestonesInTimeOrder) {
  StartupTrace trace(10'000);
  trace.mark("main", 10'021.4);
  trace.mark("document start", 10'180);
  EXPECT_EQ(trace.line(), "");
  trace.mark("first paint", 10'312.2);
  trace.mark("window", 10'095);  // a host mark may arrive after the page's
  EXPECT_EQ(trace.line(), "startup trace: first paint 312 ms after launch (main 21, window 95, document start 180, first paint 312)");
}
