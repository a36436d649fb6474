// hinto-service: settings, store, catalogue, engines, realtime, routes, then serve until
// SIGINT/SIGTERM.
#include <unistd.h>

#include <iostream>

#include "app.hpp"

namespace {

std::string programPath(const char* argv0) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hinto;
  Config cfg;
  std::string error;
  bool help = false;
  if (!parseConfig(argc, argv, cfg, error, help)) {
    if (help) {
      std::cout << helpText();
      return 0;
    }
    std::cerr << "hinto-service: " << error << "\n";
    return 2;
  }
  if (!initProcess()) {
    std::cerr << "hinto-service: cannot initialise crypto or HTTP libraries\n";
    return 1;
  }
  {
    App app(cfg, programPath(argv[0]));
    if (!app.makeDataDir(error) || !app.openDatabase(error) || !app.loadCatalogue(error)) {
      std::cerr << "hinto-service: " << error << "\n";
      return 1;
    }
    app.makeEngines();
    if (!app.startRealtime(error)) {
      std::cerr << "hinto-service: " << error << "\n";
      return 1;
    }
    app.makeRoutes();
    if (!app.listen(error)) {
      std::cerr << "hinto-service: " << error << "\n";
      return 1;
    }
    app.describe();
    app.startHeartbeat();
    app.serve();
  }
  endProcess();
  return 0;
}
