// The creation time of a process from its /proc/<pid>/stat line.
#pragma once

#include <optional>
#include <string_view>

namespace hinto::platform::linux_proc {

// Wall-clock time (ms since the epoch) at which the process described by `proc_stat` was
// created, given the clocks read now: boot-relative and wall-clock, in ms.
std::optional<double> start_epoch_ms(std::string_view proc_stat, double boot_now_ms, double epoch_now_ms,
                                     long ticks_per_second);

}  // namespace hinto::platform::linux_proc
