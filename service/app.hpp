#pragma once
// The service put together: each part made from the settings in start-up order, owned here and
// taken down in the reverse order. main() only calls the steps.
#include <memory>
#include <string>

#include "config.hpp"

namespace hinto {

class App {
 public:
  // `program` is this executable's path (the default catalogue and engine data sit beside it).
  App(Config cfg, std::string program);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Each step answers false with a text for the operator when the service cannot start.
  bool makeDataDir(std::string& error);
  bool openDatabase(std::string& error);
  bool loadCatalogue(std::string& error);
  void makeEngines();
  bool startRealtime(std::string& error);
  void makeRoutes();
  bool listen(std::string& error);
  // Says where the data is and the state of each engine.
  void describe() const;
  // Keeps this instance alive for the others on a shared database.
  void startHeartbeat();
  // Serves until SIGINT/SIGTERM; engine work still running is stopped before the server goes.
  void serve();

 private:
  struct Parts;
  Config cfg_;
  std::string program_;
  std::unique_ptr<Parts> parts_;
};

// Libraries every part needs, and the process's own settings; false when they cannot start.
bool initProcess();
void endProcess();

}  // namespace hinto
