/*
 * Puts a downloaded release in place under the install root and makes it the current one. A caller
 * takes a folder from make_staging, passes it with the archive to install_archive, and clears it
 * with remove_tree. The slow and fallible work happens in staging: unpacking, then checking the
 * program and its version. After that come two renames, one for the version folder and one for the
 * link.
 */
#include "update/install.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hinto::update {

namespace fs = std::filesystem;

namespace {

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Runs tar without a shell: the archive is already verified, but its path still never meets one.
Status untar(const std::string& archive, const std::string& into) {
  const char* argv[] = {"tar", "--extract", "--gzip", "--no-same-owner", "--no-same-permissions", "--delay-directory-restore",
                        "--file", archive.c_str(), "--directory", into.c_str(), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "tar", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  // posix_spawnp returns the error number instead of setting errno, so sys_error would report the
  // wrong cause here.
  if (rc != 0) return err(std::string("cannot run tar: ") + std::strerror(rc));
  int status = 0;
  // A signal can interrupt the wait while tar still runs, so EINTR means wait again.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return err(sys_error("waiting for tar"));
  // A tar killed by a signal fails the first test and counts as a failure like a non-zero exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return err("the update archive could not be unpacked");
  return ok_status();
}

// A missing file reads as an empty string, which install_archive later reports as "(none)".
std::string read_small(const fs::path& p) {
  std::ifstream f(p);
  std::string s((std::istreambuf_iterator<char>(f)), {});
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::string xdg_base(const char* var, const char* home_relative) {
  const char* v = std::getenv(var);
  if (v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/" + home_relative;
}

std::string install_root(const std::string& app_id) { return xdg_base("XDG_DATA_HOME", ".local/share") + "/" + app_id; }

Result<std::string> make_staging(const std::string& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return err("cannot create " + root + ": " + ec.message());
  // mkdtemp replaces the six X's in this string itself, so afterwards it holds the real folder
  // name.
  std::string tmpl = root + "/.staging-XXXXXX";
  if (!mkdtemp(tmpl.data())) return err(sys_error("cannot create a folder under " + root));
  return tmpl;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

Result<std::string> install_archive(const std::string& root, const std::string& staging, const std::string& archive,
                                    const Version& version, const std::string& program) {
  std::string unpacked = staging + "/unpacked";
  // mkdir fails if the folder exists, so tar starts with an empty one and no older files can mix
  // in.
  if (::mkdir(unpacked.c_str(), 0755) != 0) return err(sys_error("cannot create " + unpacked));
  HINTO_CHECK(untar(archive, unpacked));

  // The archive must be what the manifest promised: our program, executable, of that version.
  struct stat st;
  fs::path exe = fs::path(unpacked) / program;
  // lstat does not follow links, so a symbolic link under the program's name is refused even if it
  // leads to an executable.
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return err("the update archive does not contain the program " + program);
  std::string declared = read_small(fs::path(unpacked) / "VERSION");
  auto declared_version = parse_version(declared);
  if (!declared_version || compare(*declared_version, version) != 0)
    return err("the update archive holds version " + (declared.empty() ? std::string("(none)") : declared) +
               ", not " + version.text);

  std::error_code ec;
  fs::path versions = fs::path(root) / "versions";
  fs::create_directories(versions, ec);
  if (ec) return err("cannot create " + versions.string() + ": " + ec.message());
  std::string name = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  // The address test finds the first part, which gets "-" where later ones get ".": 1.2.0 with the
  // parts "beta" and "1" becomes "1.2.0-beta.1".
  for (const auto& p : version.pre) name += (&p == &version.pre.front() ? "-" : ".") + p;
  fs::path target = versions / name;
  fs::path current = fs::path(root) / "current";
  // A folder left by an earlier attempt at this version is never the running one (downgrades and
  // same-version updates are refused), so it can go.
  if (fs::exists(target, ec) && fs::canonical(current, ec) != fs::canonical(target)) remove_tree(target);
  // The rename works because staging lies under the same root; it could not cross file systems.
  if (::rename(unpacked.c_str(), target.c_str()) != 0) return err(sys_error("cannot move the new version into place"));

  // Atomic switch: a new link beside `current`, renamed over it.
  std::string link = staging + "/current";
  // A relative target is resolved from the folder that holds the link, so it points to the right
  // place once the link has moved from staging to the root.
  std::string relative = "versions/" + name;
  if (::symlink(relative.c_str(), link.c_str()) != 0 || ::rename(link.c_str(), current.c_str()) != 0) {
    // The message is built before the cleanup, which may overwrite errno.
    std::string why = sys_error("cannot switch to the new version");
    remove_tree(target.string());
    return err(why);
  }
  // The path runs through `current`, so it still names the running release after a later switch.
  return (current / program).string();
}

}  // namespace hinto::update
