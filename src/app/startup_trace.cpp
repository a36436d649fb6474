#include "app/startup_trace.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hinto {

namespace {

double clock_ms(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

double epoch_now_ms() { return clock_ms(CLOCK_REALTIME); }

std::optional<double> process_start_epoch_ms(std::string_view proc_stat, double boot_now_ms, double epoch_now_ms,
                                             long ticks_per_second) {
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  std::size_t close = proc_stat.rfind(')');
  if (close == std::string_view::npos || ticks_per_second <= 0) return std::nullopt;
  std::istringstream fields{std::string(proc_stat.substr(close + 1))};
  std::string field;
  // Field 3 (state) is the first after the name; the start time is field 22.
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return std::nullopt;
  char* end = nullptr;
  unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
  if (end == field.c_str() || *end != '\0') return std::nullopt;
  double started_boot_ms = static_cast<double>(ticks) * 1000.0 / static_cast<double>(ticks_per_second);
  if (started_boot_ms > boot_now_ms) return std::nullopt;
  return epoch_now_ms - (boot_now_ms - started_boot_ms);
}

StartupTrace StartupTrace::for_this_process() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double now = epoch_now_ms();
  auto start = process_start_epoch_ms(text, clock_ms(CLOCK_BOOTTIME), now, sysconf(_SC_CLK_TCK));
  return StartupTrace(start.value_or(now));
}

void StartupTrace::mark(std::string name, double epoch_ms) { marks_.emplace_back(std::move(name), epoch_ms); }

bool StartupTrace::painted() const {
  for (const auto& [name, at] : marks_)
    if (name == "first paint") return true;
  return false;
}

std::string StartupTrace::line() const {
  if (!painted()) return {};
  auto sorted = marks_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  auto since = [this](double at) { return std::lround(at - start_); };
  long paint = 0;
  for (const auto& [name, at] : sorted)
    if (name == "first paint") paint = since(at);
  std::string out = "startup trace: first paint " + std::to_string(paint) + " ms after launch (";
  bool first = true;
  for (const auto& [name, at] : sorted) {
    out += (first ? "" : ", ") + name + " " + std::to_string(since(at));
    first = false;
  }
  return out + ")";
}

}  // namespace hinto
