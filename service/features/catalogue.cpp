/*
 * Keeps a list of game records in memory and refreshes it from a JSON file as callers ask for it.
 * A games() call compares the file's stamp with the stored one, runs load() when they differ, then
 * copies the list out. One mutex guards the list and the stamp, which a successful load replaces
 * together. Two free functions choose a default path for such files.
 */
#include "features/catalogue.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>

namespace hinto::features {

namespace {
// Adds the size to the time in nanoseconds to form one change stamp, or gives -1 when stat fails:
// 2 s, 5 ns and 100 bytes make 2000000105.
long long modifiedAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec + st.st_size;
}

bool validRecord(const nlohmann::json& g) {
  if (!g.is_object()) return false;
  for (const char* k : {"name", "slug", "exe"}) {
    auto it = g.find(k);
    if (it == g.end() || !it->is_string() || it->get<std::string>().empty()) return false;
  }
  if (auto it = g.find("steamAppId"); it != g.end() && !it->is_string() && !it->is_number_unsigned()) return false;
  if (auto it = g.find("profileSchema"); it != g.end() && !it->is_object()) return false;
  return true;
}
}  // namespace

Catalogue::Catalogue(std::string path) : path_(std::move(path)) {}

bool Catalogue::load(std::string& error) {
  std::lock_guard lk(mu_);
  // The stamp is taken before the read, so an edit made meanwhile leaves an older stamp and the
  // next check reads the file again.
  long long m = modifiedAt(path_);
  std::ifstream f(path_);
  if (m < 0 || !f) {
    error = "cannot read game catalogue " + path_;
    return false;
  }
  auto doc = nlohmann::json::parse(f, nullptr, false);
  if (doc.is_discarded()) {
    error = "game catalogue " + path_ + " is not valid JSON";
    return false;
  }
  const nlohmann::json* list = &doc;
  if (doc.is_object() && doc.contains("games")) list = &doc["games"];
  if (!list->is_array()) {
    error = "game catalogue " + path_ + " must hold an array of games";
    return false;
  }
  nlohmann::json games = nlohmann::json::array();
  for (const auto& g : *list) {
    if (validRecord(g)) games.push_back(g);
    else std::cerr << "hinto-service: skipping catalogue entry without name, slug and exe: " << g.dump() << "\n";
  }
  games_ = std::move(games);
  mtime_ = m;
  return true;
}

bool Catalogue::reloadIfChanged() {
  long long m = modifiedAt(path_);
  {
    // load() locks the same non-recursive mutex, so this lock must end before that call.
    std::lock_guard lk(mu_);
    if (m == mtime_ || m < 0) return false;
  }
  std::string error;
  if (!load(error)) {
    std::cerr << "hinto-service: keeping the previous catalogue: " << error << "\n";
    std::lock_guard lk(mu_);
    mtime_ = m;  // do not retry a broken file on every request
    return false;
  }
  return true;
}

nlohmann::json Catalogue::games() {
  reloadIfChanged();
  std::lock_guard lk(mu_);
  return games_;
}

std::string defaultDataFile(const std::string& dataDir, const std::string& programPath, const std::string& name,
                            const std::string& inSource) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path inData = fs::path(dataDir) / name;
  if (fs::exists(inData, ec)) return inData.string();
  fs::path beside = fs::path(programPath).parent_path() / "hinto-service-data" / name;
  // With no source copy named, the installed path is returned even if nothing exists there.
  if (fs::exists(beside, ec) || inSource.empty()) return beside.string();
  return inSource;
}

std::string defaultCataloguePath(const std::string& dataDir, const std::string& programPath) {
#ifdef HINTO_SOURCE_CATALOGUE
  return defaultDataFile(dataDir, programPath, "games.json", HINTO_SOURCE_CATALOGUE);
#else
  return defaultDataFile(dataDir, programPath, "games.json", {});
#endif
}

}  // namespace hinto::features
