#include "update/updater.h"

#include <cstdio>

#include "platform/http_client.h"
#include "update/install.h"
#include "update/minisign.h"

namespace hinto::update {

namespace {

using namespace std::chrono_literals;

platform::HttpAnswer get_json(const std::string& url) {
  platform::HttpRequest r;
  r.url = url;
  r.accept = "application/json";
  r.connect_limit = 15s;
  r.total_limit = 60s;
  return platform::http_get(r, 1u << 20);  // no manifest is a megabyte
}

}  // namespace

Result<nlohmann::json> Updater::check() {
  std::lock_guard lock(mutex_);
  auto running = parse_version(s_.running_version);
  if (!running) return err("the running version is not a semantic version: " + s_.running_version);
  std::string reasons;
  std::optional<Manifest> manifest;
  for (const auto& url : s_.endpoints) {
    platform::HttpAnswer g = get_json(url);
    if (g.error.empty() && g.status == 204) return nlohmann::json(nullptr);
    std::string why;
    if (!g.error.empty()) why = g.error;
    else if (g.status < 200 || g.status > 299) why = "status " + std::to_string(g.status);
    else if (auto m = parse_manifest(g.body); m.ok()) {
      manifest = std::move(*m);
      break;
    } else
      why = m.error();
    reasons += (reasons.empty() ? "" : "; ") + url + ": " + why;
  }
  if (!manifest) return err("update check failed: " + (reasons.empty() ? std::string("no endpoints") : reasons));
  if (compare(manifest->version, *running) <= 0) return nlohmann::json(nullptr);
  HINTO_TRY(download, find_download(*manifest, s_.targets));
  found_ = *manifest;
  download_ = download;
  return nlohmann::json{{"currentVersion", s_.running_version},
                        {"version", manifest->version.text},
                        {"pubDate", manifest->pub_date ? nlohmann::json(*manifest->pub_date) : nlohmann::json(nullptr)},
                        {"notes", manifest->notes ? nlohmann::json(*manifest->notes) : nlohmann::json(nullptr)},
                        {"manifest", manifest->raw}};
}

Result<std::string> Updater::download_and_install(const Progress& progress) {
  std::lock_guard lock(mutex_);
  if (!found_ || !download_) return err("no update to install: check for one first");
  auto running = parse_version(s_.running_version);
  if (!running || compare(found_->version, *running) <= 0) return err("downgrades are not allowed");
  // Both checked before a byte is fetched: a broken key or signature installs nothing.
  HINTO_TRY(key, parse_public_key(s_.public_key));
  HINTO_TRY(sig, parse_signature(download_->signature));

  HINTO_TRY(staging, make_staging(s_.install_root));
  struct Cleanup {
    std::string dir;
    ~Cleanup() { remove_tree(dir); }
  } cleanup{staging};

  std::string archive = staging + "/download";
  std::FILE* file = std::fopen(archive.c_str(), "wbe");
  if (!file) return err("cannot write the update to " + archive);
  Verifier verifier(key, sig);
  std::uint64_t received = 0;
  bool write_failed = false;
  platform::HttpRequest request;
  request.url = download_->url;
  request.accept = "application/octet-stream";
  request.connect_limit = 15s;
  request.silence_limit = 60s;  // a stalled download ends, however long a healthy one takes
  request.follow_redirects = true;
  auto outcome = platform::http_get_streamed(request, [&](const platform::HttpHead& head, std::span<const std::byte> piece) {
    if (head.status < 200 || head.status > 299) return false;  // an error page is neither kept nor verified
    if (std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
      write_failed = true;
      return false;
    }
    verifier.update(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    received += piece.size();
    if (progress) progress(received, head.content_length.value_or(0));
    return true;
  });
  int status = outcome.head.status;
  bool closed = std::fclose(file) == 0;
  if (status != 0 && (status < 200 || status > 299))
    return err("Download request failed with status: " + std::to_string(status));
  if (write_failed || !closed) return err("cannot write the update to " + archive);
  if (!outcome.error.empty()) return err("update download failed: " + outcome.error);

  HINTO_CHECK(verifier.finish());
  return install_archive(s_.install_root, staging, archive, found_->version, s_.program);
}

}  // namespace hinto::update
