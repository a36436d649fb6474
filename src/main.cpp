// Start-up order only: single instance, shell facilities, host state, command table, main
// window, setup, event loop; then the shutdown order of Host::shutdown().
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "app/facilities/facilities.h"
#include "app/host.h"
#include "app/setup.h"
#include "platform/single_instance.h"

namespace {

int fatal(const std::string& reason) {
  std::fprintf(stderr, "hinto: %s\n", reason.c_str());
  return 1;
}

bool has_arg(int argc, char** argv, const char* arg) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], arg) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using hinto::platform::SingleInstance;
  const double entered = hinto::epoch_now_ms();
  hinto::HostConfig config;
  config.product_name = HINTO_PRODUCT_NAME;
  config.app_id = HINTO_APP_ID;
  config.version = HINTO_VERSION;
  const char* service = std::getenv("HINTO_SERVICE_URL");
  config.service_url = service && *service ? service : HINTO_SERVICE_URL;
  // Automation only when WebKitWebDriver started us (it sets the inspector server address).
  config.automation = has_arg(argc, argv, "--automation") && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  const char* trace = std::getenv("HINTO_TRACE_STARTUP");
  config.trace_startup = trace && std::strcmp(trace, "1") == 0;
  config.argv.assign(argv, argv + argc);

  auto role = SingleInstance::acquire(config.app_id, argc, argv);
  if (!role.ok()) return fatal(role.error());
  if (*role == SingleInstance::Role::handed_over) return 0;
  // Role::unlocked: no private folder for the lock; we run without one.

  hinto::Host host(config);
  host.trace("main", entered);
  if (auto st = host.start(argc, argv); !st.ok()) return fatal(st.error());
  host.trace("display open");
  if (auto st = hinto::install_shell_facilities(host); !st.ok()) return fatal(st.error());

  hinto::register_all_commands(host.commands(), host);

  if (auto st = host.create_main_window(); !st.ok()) return fatal(st.error());
  host.trace("window");
  auto running = hinto::run_setup(host);
  if (!running.ok()) return fatal(running.error());

  SingleInstance::serve([&host] { host.on_second_launch(); });
  host.trace("setup done");
  int code = host.run();
  running->reset();  // the gamepad monitor and the tray go before the host stops answering
  bool clean = host.shutdown();
  SingleInstance::release();
  if (!clean) {
    // A worker is still inside a job that uses the host: end here, without the destructors.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
