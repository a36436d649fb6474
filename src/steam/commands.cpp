/*
 * Connects the Steam library scan to the command table. A call to the registered command queues a
 * job on a dedicated worker, which looks up the roots, scans them through the system file access
 * and hands the outcome to the completion.
 */
#include "steam/commands.h"

#include "bridge/worker.h"
#include "platform/files.h"
#include "platform/steam_roots.h"

namespace hinto {

namespace steam {

const FileAccess& system_files() {
  static const FileAccess fs{[](const std::string& p) { return platform::path_exists(p); },
                             [](const std::string& p) { return platform::read_regular_file(p, kMaxListBytes); }};
  return fs;
}

CommandResult scan_command(const std::vector<std::string>& roots, const FileAccess& fs) {
  HINTO_TRY(ids, scan_library(roots, fs));
  return Json(std::move(ids));
}

}  // namespace steam

void register_steam_commands(CommandTable& table, HostContext& ctx) {
  // Folder reads run on their own worker, never on the UI thread.
  Worker& worker = ctx.make_worker("steam");
  // The handler holds the worker by reference, so the worker must outlive this table entry.
  table.add_async("scan_steam_library", [&worker](const Args&, Completion done) {
    worker.run([] { return steam::scan_command(platform::steam_roots(), steam::system_files()); }, std::move(done));
  });
}

}  // namespace hinto
