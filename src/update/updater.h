// The updater: asks the endpoints for a manifest, remembers the update found, downloads it with
// progress, verifies the minisign signature and has the platform install it. Every call blocks:
// run it on a worker, with that worker's stop token so that shutdown cancels the network work.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/install.h"
#include "update/manifest.h"

namespace hinto::update {

struct Settings {
  std::vector<std::string> endpoints;  // tried in order
  std::string public_key;              // minisign public key (Base64 of the key file)
  std::string running_version;
  std::vector<std::string> targets;  // most specific first
  std::string install_root;          // platform::install_root()
  std::string program = "hinto";
  // A system package is updated by the system's package manager: checks still tell the client
  // about a newer version, but nothing is downloaded or installed.
  platform::InstallKind install_kind = platform::InstallKind::standalone;
  // The largest download accepted when the manifest gives no size.
  std::uint64_t max_download = std::uint64_t(512) << 20;
  // A download slower than this over its whole length fails (a trickle never ends otherwise).
  std::chrono::milliseconds download_limit = std::chrono::minutes(30);
};

// Bytes so far and the total (0 when neither the manifest nor the server said).
using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Room for the download, its unpacked copy and the version folder, on the install's file system.
std::uint64_t space_needed(std::uint64_t download_bytes);
// The folder name of a version: MAJOR.MINOR.PATCH[-PRE] (build metadata dropped).
std::string folder_name(const Version& v);

class Updater {
 public:
  explicit Updater(Settings s) : s_(std::move(s)) {}

  // The update description ({currentVersion, version, pubDate, notes, manifest, systemPackage})
  // or null.
  Result<nlohmann::json> check(std::stop_token cancel = {});
  // Downloads, verifies and installs the update of the last check; answers what a restart does.
  Result<platform::Installed> download_and_install(const Progress& progress, std::stop_token cancel = {});

 private:
  Settings s_;
  std::mutex mutex_;
  std::optional<Manifest> found_;
  std::optional<Download> download_;
};

}  // namespace hinto::update
