// Opt-in start-up trace (HINTO_TRACE_STARTUP=1): milestones of the host and of the page, stamped
// against the moment the process was created, printed as one line once the page first paints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hinto {

class StartupTrace {
 public:
  // Stamps taken against `start_epoch_ms` (the process's creation).
  explicit StartupTrace(double start_epoch_ms) : start_(start_epoch_ms) {}
  // From the system's record of this process; the current time when that cannot be read.
  static StartupTrace for_this_process();

  void mark(std::string name, double epoch_ms);
  // The line printed at first paint, e.g.
  // "startup trace: first paint 312 ms after launch (main 21, window 95, first paint 312)".
  // Empty until a mark named "first paint" exists.
  std::string line() const;
  bool painted() const;

 private:
  double start_;
  std::vector<std::pair<std::string, double>> marks_;
};

double epoch_now_ms();

}  // namespace hinto
