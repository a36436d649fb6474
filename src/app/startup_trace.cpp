/*
 * Collects named time stamps and, once a first paint is among them, formats them as one line of
 * offsets from the process's start.
 */
#include "app/startup_trace.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/process_info.h"

namespace hinto {

double epoch_now_ms() {
  using namespace std::chrono;
  // Counting in microseconds before dividing keeps the fraction of a millisecond.
  return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

StartupTrace StartupTrace::for_this_process() {
  return StartupTrace(platform::process_start_epoch_ms().value_or(epoch_now_ms()));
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
  // Marks may be recorded out of time order, so a copy is sorted; equal times keep the order in
  // which they were added.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // With a start of 1000.0, a mark at 1312.4 is shown as 312.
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
