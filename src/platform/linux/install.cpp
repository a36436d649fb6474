// Per-user installs and updates on Linux: a signed gzip tar unpacked by tar(1) into a version
// folder, and the `current` link switched to it with one rename.
#include "platform/install.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/linux/install_layout.h"
#include "platform/user_folders.h"

extern char** environ;

namespace hinto::platform {

namespace fs = std::filesystem;

namespace {

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Runs tar without a shell: the archive is verified, but its path still never meets one.
Status untar(const std::string& archive, const std::string& into) {
  const char* argv[] = {"tar", "--extract", "--gzip", "--no-same-owner", "--no-same-permissions", "--delay-directory-restore",
                        "--file", archive.c_str(), "--directory", into.c_str(), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "tar", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  if (rc != 0) return err(std::string("cannot run tar: ") + std::strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return err(sys_error("waiting for tar"));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return err("the update archive could not be unpacked");
  return ok_status();
}

std::string own_program() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

// The version folder name of `exe` when it runs from `versions`, else empty.
std::string version_folder_of(const fs::path& exe, const fs::path& versions) {
  auto rel = exe.lexically_relative(versions);
  if (rel.empty() || rel.begin() == rel.end() || *rel.begin() == ".." || *rel.begin() == ".") return {};
  if (std::distance(rel.begin(), rel.end()) != 2) return {};
  return rel.begin()->string();
}

bool safe_folder_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Keeps `keep` (and anything that is not a folder of ours) in <root>/versions; removes the rest.
void prune(const fs::path& versions, const std::vector<std::string>& keep) {
  std::error_code ec;
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    remove_tree(it->path().string());
  }
}

}  // namespace

namespace linux_install {

InstallKind kind_of(const std::string& exe, const std::string& root) {
  fs::path program(exe);
  if (!version_folder_of(program, fs::path(root) / "versions").empty()) return InstallKind::per_user;
  fs::path bin = program.parent_path();
  // Our Debian package marks its prefix; any other program under /usr (not /usr/local) is the
  // system's too, whoever packaged it.
  if (path_exists((bin.parent_path() / "lib/hinto/system-package").string())) return InstallKind::system_package;
  std::string text = program.string();
  if (text.starts_with("/usr/") && !text.starts_with("/usr/local/")) return InstallKind::system_package;
  return InstallKind::standalone;
}

}  // namespace linux_install

std::string install_root(const std::string& app_id) { return user_data_folder() + "/" + app_id; }

InstallKind install_kind(const std::string& root) {
  std::string exe = own_program();
  if (exe.empty()) return InstallKind::standalone;
  std::error_code ec;
  fs::path real_root = fs::weakly_canonical(root, ec);  // /proc/self/exe has every link resolved
  return linux_install::kind_of(exe, ec ? root : real_root.string());
}

std::vector<std::string> update_targets() { return {"linux-x86_64-tar", "linux-x86_64"}; }

std::optional<std::uint64_t> free_space(const std::string& path) {
  fs::path p(path);
  std::error_code ec;
  while (!p.empty() && !fs::exists(p, ec)) p = p.parent_path();
  struct statvfs st;
  if (p.empty() || ::statvfs(p.c_str(), &st) != 0) return std::nullopt;
  return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize);
}

Result<std::string> make_staging(const std::string& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return err("cannot create " + root + ": " + ec.message());
  std::string tmpl = root + "/.staging-XXXXXX";
  if (!mkdtemp(tmpl.data())) return err(sys_error("cannot create a folder under " + root));
  return tmpl;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

Result<Installed> install_update(const UpdatePayload& u, const DeclaredVersionCheck& check) {
  if (!safe_folder_name(u.version)) return err("not a version folder name: " + u.version);
  std::string unpacked = u.staging + "/unpacked";
  if (::mkdir(unpacked.c_str(), 0755) != 0) return err(sys_error("cannot create " + unpacked));
  HINTO_CHECK(untar(u.file, unpacked));

  // The archive must be what the manifest promised: our program, executable, of that version.
  struct stat st;
  fs::path exe = fs::path(unpacked) / u.program;
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return err("the update archive does not contain the program " + u.program);
  auto declared = read_regular_file(unpacked + "/VERSION", 256, Links::refuse);
  if (!declared.ok() && declared.error() != std::strerror(ENOENT))
    return err("the update archive's VERSION cannot be read: " + declared.error());
  std::string version = declared.ok() ? *declared : std::string();
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r' || version.back() == ' ')) version.pop_back();
  HINTO_CHECK(check(version));

  std::error_code ec;
  fs::path root(u.root), versions = root / "versions", current = root / "current";
  fs::create_directories(versions, ec);
  if (ec) return err("cannot create " + versions.string() + ": " + ec.message());
  fs::path target = versions / u.version;
  std::string before = fs::read_symlink(current, ec).filename().string();  // the version launched until now
  if (ec) before.clear();
  std::string running = version_folder_of(fs::path(own_program()), fs::weakly_canonical(versions, ec));

  // A folder of this version may be there already. The one we run from stays as it is (only
  // `current` is pointed at it again); any other (an earlier attempt, a copy started from
  // elsewhere) is moved aside and replaced, never renamed onto.
  std::string replaced;
  bool fresh = running != u.version;
  if (fresh && fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
    replaced = u.staging + "/replaced";
    if (::rename(target.c_str(), replaced.c_str()) != 0) return err(sys_error("cannot replace " + target.string()));
  }
  auto put_back = [&] {
    if (!replaced.empty()) ::rename(replaced.c_str(), target.c_str());
  };
  if (fresh && ::rename(unpacked.c_str(), target.c_str()) != 0) {
    std::string why = sys_error("cannot move the new version into place");
    put_back();
    return err(why);
  }

  // Atomic switch: a new link beside `current`, renamed over it.
  std::string link = u.staging + "/current";
  std::string relative = "versions/" + u.version;
  if (::symlink(relative.c_str(), link.c_str()) != 0 || ::rename(link.c_str(), current.c_str()) != 0) {
    std::string why = sys_error("cannot switch to the new version");
    if (fresh) remove_tree(target.string());
    put_back();
    return err(why);
  }

  // The new version, and the one that ran until now as the fallback; older ones go.
  if (fresh) prune(versions, {u.version, running.empty() ? before : running});
  return Installed{(current / u.program).string()};
}

}  // namespace hinto::platform
