// Wall-clock time: milliseconds, ISO times and UTC days.
#include "features/common.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace hinto::features {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string isoTime(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];  // room for any int the format can print
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

std::string utcDay(std::int64_t ms) { return isoTime(ms).substr(0, 10); }

std::int64_t utcDayStart(std::int64_t ms) { return ms - ms % (24LL * 3600 * 1000); }

}  // namespace hinto::features
