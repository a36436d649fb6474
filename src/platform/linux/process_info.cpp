// This process's executable, creation time and thread names, from /proc and POSIX clocks.
#include "platform/process_info.h"
#include "platform/linux/process_start.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace hinto::platform {

namespace linux_proc {

std::optional<double> start_epoch_ms(std::string_view proc_stat, double boot_now_ms, double epoch_now_ms,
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

}  // namespace linux_proc

namespace {

double clock_ms(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

std::string own_executable() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string{} : self.string();
}

std::optional<double> process_start_epoch_ms() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return linux_proc::start_epoch_ms(text, clock_ms(CLOCK_BOOTTIME), clock_ms(CLOCK_REALTIME), sysconf(_SC_CLK_TCK));
}

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace hinto::platform
