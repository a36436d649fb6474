// The updater: asks the endpoints for a manifest, remembers the update found, downloads it with
// progress, verifies the minisign signature and installs it. Every call blocks: run it on a worker.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "update/manifest.h"

namespace hinto::update {

struct Settings {
  std::vector<std::string> endpoints;  // tried in order
  std::string public_key;              // minisign public key (Base64 of the key file)
  std::string running_version;
  std::vector<std::string> targets;  // most specific first: linux-x86_64-tar, linux-x86_64
  std::string install_root;          // see install.h
  std::string program = "hinto";
};

// Bytes so far and the total (0 when the server did not say).
using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

class Updater {
 public:
  explicit Updater(Settings s) : s_(std::move(s)) {}

  // The update description ({currentVersion, version, pubDate, notes, manifest}) or null.
  Result<nlohmann::json> check();
  // Downloads, verifies and installs the update of the last check; answers the new program's path.
  Result<std::string> download_and_install(const Progress& progress);

 private:
  Settings s_;
  std::mutex mutex_;
  std::optional<Manifest> found_;
  std::optional<Download> download_;
};

}  // namespace hinto::update
