#include "update/commands.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "bridge/worker.h"
#include "platform/install.h"
#include "update/updater.h"

namespace hinto {

namespace {

std::string from_env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string s = v && *v ? v : fallback;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

update::Settings settings() {
  update::Settings s;
  // The service base URL and the fallback host, each overridable at run time like the service URL.
  s.endpoints = {from_env("HINTO_SERVICE_URL", HINTO_SERVICE_URL) + "/updates/latest.json",
                 from_env("HINTO_UPDATE_FALLBACK_URL", HINTO_UPDATE_FALLBACK_URL) + "/updates/latest.json"};
  s.public_key = HINTO_UPDATE_PUBKEY;
  s.running_version = HINTO_VERSION;
  s.targets = platform::update_targets();
  s.install_root = platform::install_root(HINTO_APP_ID);
  s.install_kind = platform::install_kind(s.install_root);
  return s;
}

}  // namespace

void register_update_commands(CommandTable& table, HostContext& ctx) {
  auto updater = std::make_shared<update::Updater>(settings());
  // Network, verification and unpacking run on the updater's own worker, one call after the
  // other (a download uses what the last check found); the window stays live meanwhile.
  Worker& worker = ctx.make_worker("updater");
  table.add_async("updater.check", [&worker, updater](const Args&, Completion done) {
    // Shutdown stops the worker, and its stop token cancels the request under way.
    worker.run([&worker, updater]() -> CommandResult { return updater->check(worker.stop_token()); }, std::move(done));
  });
  table.add_async("updater.download_and_install", [&ctx, &worker, updater](const Args&, Completion done) {
    worker.run(
        [&ctx, &worker, updater]() -> CommandResult {
          // At most about one event per percent or per tenth of a second.
          auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
          std::uint64_t last_received = 0;
          auto installed = updater->download_and_install([&](std::uint64_t received, std::uint64_t total) {
            auto now = std::chrono::steady_clock::now();
            bool step = total > 0 && (received - last_received) * 100 >= total;
            if (!step && now - last < std::chrono::milliseconds(100) && received != total) return;
            last = now;
            last_received = received;
            ctx.emit("updater://progress", {{"received", received}, {"total", total}});
          }, worker.stop_token());
          if (!installed.ok()) return err(installed.error());
          if (installed->installer_restarts) ctx.leave_restart_to_installer();
          else ctx.set_restart_program(installed->program);
          return Json(nullptr);
        },
        std::move(done));
  });
}

}  // namespace hinto
