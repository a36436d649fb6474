#include "update/updater.h"

#include <cstdio>

#include <curl/curl.h>

#include "update/install.h"
#include "update/minisign.h"

namespace hinto::update {

namespace {

struct Get {
  long status = 0;
  std::string body;
  std::string error;  // transport failure, empty when the server answered
};

Get get_json(const std::string& url) {
  Get g;
  CURL* curl = curl_easy_init();
  if (!curl) return Get{0, {}, "cannot start an HTTP request"};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    auto* out = static_cast<std::string*>(u);
    if (out->size() + s * n > (1u << 20)) return size_t(0);  // no manifest is a megabyte
    out->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &g.body);
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) g.error = curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &g.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return g;
}

struct Sink {
  std::FILE* file;
  Verifier* verifier;
  const Progress* progress;
  CURL* curl;
  std::uint64_t received = 0;
  bool write_failed = false;
};

size_t on_chunk(char* d, size_t s, size_t n, void* u) {
  auto* sink = static_cast<Sink*>(u);
  long status = 0;
  curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return s * n;  // an error page is neither kept nor verified
  if (std::fwrite(d, 1, s * n, sink->file) != s * n) {
    sink->write_failed = true;
    return 0;
  }
  sink->verifier->update(reinterpret_cast<const std::uint8_t*>(d), s * n);
  sink->received += s * n;
  curl_off_t total = -1;
  curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  if (*sink->progress) (*sink->progress)(sink->received, total > 0 ? std::uint64_t(total) : 0);
  return s * n;
}

}  // namespace

Result<nlohmann::json> Updater::check() {
  std::lock_guard lock(mutex_);
  auto running = parse_version(s_.running_version);
  if (!running) return err("the running version is not a semantic version: " + s_.running_version);
  std::string reasons;
  std::optional<Manifest> manifest;
  for (const auto& url : s_.endpoints) {
    Get g = get_json(url);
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
  CURL* curl = curl_easy_init();
  if (!curl) {
    std::fclose(file);
    return err("cannot start an HTTP request");
  }
  Sink sink{file, &verifier, &progress, curl};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/octet-stream");
  curl_easy_setopt(curl, CURLOPT_URL, download_->url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_chunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  bool closed = std::fclose(file) == 0;
  if (status != 0 && (status < 200 || status > 299))
    return err("Download request failed with status: " + std::to_string(status));
  if (sink.write_failed || !closed) return err("cannot write the update to " + archive);
  if (rc != CURLE_OK) return err(std::string("update download failed: ") + curl_easy_strerror(rc));

  HINTO_CHECK(verifier.finish());
  return install_archive(s_.install_root, staging, archive, found_->version, s_.program);
}

}  // namespace hinto::update
