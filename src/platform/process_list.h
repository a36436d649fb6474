#pragma once
// Process enumeration used by game detection.
#include <string>
#include <vector>

namespace hinto::platform {

// Executable file names (no directory) of the running processes, in the system's
// enumeration order. Processes whose name cannot be read are left out.
std::vector<std::string> process_names();

}  // namespace hinto::platform
