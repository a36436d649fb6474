#pragma once
// The Linux naming rule behind platform::process_names(), exposed for tests.
#include <string_view>

namespace hinto::platform::linux_proc {

// The name a process is matched by, from the target of /proc/<pid>/exe and its argv[0].
// Normally the executable's file name. Wine/Proton processes run a Wine loader (wine, wine64,
// wine-preloader, wine64-preloader), so their Windows program shows only in argv[0] (a path such
// as C:\Games\Foo\Foo.exe or a Unix path): for them, and only for them, the last element of
// argv[0], split on both '/' and '\', is used.
std::string_view process_name(std::string_view exe_path, std::string_view argv0);

}  // namespace hinto::platform::linux_proc
