// The main window and its web view (WebView2) are not part of this Windows build yet: the shell
// answers so, and the program ends with that reason instead of running without a window.
#include "platform/shell.h"

namespace hinto::platform {

Result<std::unique_ptr<Shell>> make_shell(ShellConfig, int&, char**&) {
  return err("this Windows build has no window or web view yet (WebView2 shell not built in)");
}

}  // namespace hinto::platform
