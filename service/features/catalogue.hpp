#pragma once
// The game catalogue, read from an operator-editable JSON file and re-read when it changes.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace hinto::features {

class Catalogue {
 public:
  explicit Catalogue(std::string path);
  // Loads the file now; answers false with a reason when it is missing or malformed.
  bool load(std::string& error);
  // The current records; re-reads the file first when it changed since the last read. A file
  // that turns malformed keeps the previous good list.
  nlohmann::json games();
  const std::string& path() const { return path_; }

 private:
  bool reloadIfChanged();
  std::string path_;
  std::mutex mu_;
  nlohmann::json games_ = nlohmann::json::array();
  long long mtime_ = -1;
};

// The file used when no catalogue is configured: <data-dir>/games.json when present, else the
// one installed beside the program, else the one in the source tree.
std::string defaultCataloguePath(const std::string& dataDir, const std::string& programPath);
// The same search for any operator-editable data file; inSource is the copy in the source tree.
std::string defaultDataFile(const std::string& dataDir, const std::string& programPath, const std::string& name,
                            const std::string& inSource);

}  // namespace hinto::features
