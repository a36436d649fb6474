// Start with the system on Linux: the XDG autostart entry <config>/autostart/<app id>.desktop.
#include "platform/autostart.h"
#include "platform/linux/autostart_entry.h"
#include "platform/user_folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace hinto::platform {

namespace linux_autostart {

namespace fs = std::filesystem;

namespace {

// Removing the carriage return as well lets files with Windows line endings match the exact
// comparisons made later. Text of nothing but blanks becomes empty.
std::string trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r");
  auto e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string{} : s.substr(b, e - b + 1);
}

}  // namespace

std::string entry_path(const std::string& app_id) {
  return platform::user_config_folder() + "/autostart/" + app_id + ".desktop";
}

Result<bool> is_enabled(const std::string& path) {
  std::error_code ec;
  // An error while looking, such as a folder that may not be searched, also counts as no entry;
  // only a file that exists but cannot be opened is reported.
  if (!fs::exists(path, ec)) return false;
  std::ifstream f(path);
  if (!f) return err("cannot read " + path);
  bool in_entry = false;
  std::string line;
  while (std::getline(f, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Keys count only inside this group, so a "Hidden=true" under another heading does not
      // switch the entry off.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    // Either key alone turns the entry off, and the first such line settles it. The values are
    // compared exactly, in lower case.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  // The entry counts as enabled unless a line said otherwise, so a file with neither key is
  // enabled.
  return true;
}

std::string exec_argument(std::string_view program) {
  // Inside double quotes ", `, $ and \ take a backslash; the file format then doubles every
  // backslash, and % is written %%.
  std::string quoted = "\"";
  // First pass, the quoting: /a$b becomes "/a\$b", with the quotes as part of the text.
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  // Second pass, the file format: the backslash just added is doubled as well, giving "/a\\$b".
  // The order matters, since doubling first would leave the quoting backslashes single.
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

// A path with a percent sign is passed as an argument to env: /a%b gives env "/a%%b", while /ab
// gives just "/ab" in quotes.
std::string exec_line(std::string_view program) {
  std::string arg = exec_argument(program);
  return program.find('%') == std::string_view::npos ? arg : "env " + arg;
}

Status enable(const std::string& path, const std::string& product_name, const std::string& app_id,
              const std::string& program) {
  // A line break in the path would end the Exec line early and turn the rest into a line of its
  // own.
  if (program.find_first_of("\n\r") != std::string::npos) return err("the program path cannot be written to an autostart entry");
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return err("cannot create " + fs::path(path).parent_path().string() + ": " + ec.message());
  // The temporary file sits in the same folder, so the rename below replaces the entry in one step
  // and a reader sees the old or the new text, not half of one. The process id keeps two running
  // copies from sharing a temporary file.
  std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << product_name << "\n"
      << "Exec=" << exec_line(program) << "\n"
      << "Icon=" << app_id << "\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
    // One check covers a failed open and a failed write, because the stream keeps its error state.
    // The block then closes the file before it is renamed.
    if (!f.flush()) {
      fs::remove(tmp, ec);
      return err("cannot write " + path);
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // The reason is saved before the clean-up, which may change errno.
    std::string why = std::strerror(errno);
    fs::remove(tmp, ec);
    return err("cannot write " + path + ": " + why);
  }
  return ok_status();
}

Status disable(const std::string& path) {
  // An entry that is already gone counts as success, so disabling twice is harmless.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return err("cannot remove " + path + ": " + std::strerror(errno));
  return ok_status();
}

}  // namespace linux_autostart

// This and the two functions below derive the path from the app id in the same way, so they all
// work on one file.
Result<bool> autostart_enabled(const std::string& app_id) {
  return linux_autostart::is_enabled(linux_autostart::entry_path(app_id));
}

Status enable_autostart(const std::string& app_id, const std::string& product_name, const std::string& program) {
  return linux_autostart::enable(linux_autostart::entry_path(app_id), product_name, app_id, program);
}

Status disable_autostart(const std::string& app_id) { return linux_autostart::disable(linux_autostart::entry_path(app_id)); }

}  // namespace hinto::platform
