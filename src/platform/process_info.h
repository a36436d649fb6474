// Facts about this process that only the system knows.
#pragma once

#include <optional>
#include <string>

namespace hinto::platform {

// Full path of this process's executable file; empty when it cannot be read.
std::string own_executable();

// Wall-clock time (ms since the Unix epoch) at which this process was created; nullopt when the
// system cannot tell.
std::optional<double> process_start_epoch_ms();

// Names the calling thread for profilers and debuggers; best effort.
void name_this_thread(const char* name);

}  // namespace hinto::platform
