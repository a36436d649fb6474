// Start-up order only: single instance, shell facilities, host state, command table, main
// window, setup, event loop.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtk/gtk.h>

#include "app/commands.h"
#include "app/setup.h"
#include "platform/linux/facilities.h"
#include "platform/linux/shell.h"
#include "platform/linux/single_instance.h"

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
  hinto::ShellConfig config;
  config.product_name = HINTO_PRODUCT_NAME;
  config.app_id = HINTO_APP_ID;
  config.version = HINTO_VERSION;
  const char* service = g_getenv("HINTO_SERVICE_URL");
  config.service_url = service && *service ? service : HINTO_SERVICE_URL;
  // Automation only when WebKitWebDriver started us (it sets the inspector server address).
  config.automation = has_arg(argc, argv, "--automation") && g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  auto role = hinto::SingleInstance::acquire(config.app_id, argc, argv);
  if (!role.ok()) return fatal(role.error());
  if (*role == hinto::SingleInstance::Role::handed_over) return 0;

  // Key grabs, keep-above and the rest are X11 features.
  g_setenv("GDK_BACKEND", "x11", TRUE);
  if (!gtk_init_check(&argc, &argv)) return fatal("cannot open the X11 display");

  hinto::Shell shell(config);
  hinto::Facilities facilities(shell);
  facilities.argv.assign(argv, argv + argc);
  if (auto st = hinto::install_shell_facilities(shell, facilities); !st.ok()) return fatal(st.error());

  hinto::register_all_commands(shell.commands(), shell);

  if (auto st = shell.create_main_window(); !st.ok()) return fatal(st.error());
  auto running = hinto::run_setup(shell);
  if (!running.ok()) return fatal(running.error());

  hinto::SingleInstance::serve([&shell] { shell.on_second_launch(); });
  int code = shell.run();
  running->reset();
  shell.shutdown();
  hinto::SingleInstance::release();
  return code;
}
