/*
 * Finds a newer release and installs it in two steps that share state under one mutex. A check
 * asks the endpoints in turn, takes the first manifest that parses and, if its version is newer
 * than the running one, keeps the manifest and the chosen download. The install step works only
 * from that kept pair, so a successful check has to come first. It streams the archive into a
 * staging folder while feeding the same bytes to the signature verifier, and hands it to the
 * platform installer only after size and signature hold.
 */
#include "update/updater.h"

#include <cstdio>

#include "platform/http_client.h"
#include "update/minisign.h"

namespace hinto::update {

namespace {

using namespace std::chrono_literals;

platform::HttpAnswer get_json(const std::string& url, std::stop_token cancel) {
  platform::HttpRequest r;
  r.url = url;
  r.accept = "application/json";
  r.connect_limit = 15s;
  r.total_limit = 60s;
  r.cancel = std::move(cancel);
  return platform::http_get(r, 1u << 20);  // no manifest is a megabyte
}

// Rounds up, so a shortage is never reported as 0 MB: 1 byte gives "1 MB", and 1048577 bytes give
// "2 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

}  // namespace

// A 10 MB download asks for 10 * 4 + 16 = 56 MB.
std::uint64_t space_needed(std::uint64_t download_bytes) {
  // The archive, then its unpacked copy (a program compresses to about a third), and some slack.
  return download_bytes * 4 + (std::uint64_t(16) << 20);
}

std::string folder_name(const Version& v) {
  std::string name = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  // Comparing addresses picks out the first pre-release part, even when a later part has the same
  // text. Version 1.2.3 with the parts "beta" and "2" becomes "1.2.3-beta.2".
  for (const auto& p : v.pre) name += (&p == &v.pre.front() ? "-" : ".") + p;
  return name;
}

Result<nlohmann::json> Updater::check(std::stop_token cancel) {
  // Held through the network requests too, so a second check or an install on this object waits
  // until this one returns.
  std::lock_guard lock(mutex_);
  auto running = parse_version(s_.running_version);
  if (!running) return err("the running version is not a semantic version: " + s_.running_version);
  std::string reasons;
  std::optional<Manifest> manifest;
  for (const auto& url : s_.endpoints) {
    platform::HttpAnswer g = get_json(url, cancel);
    if (cancel.stop_requested()) return err("update check cancelled");
    // A 204 is a full answer, not a failure: it ends the search without asking the remaining
    // endpoints.
    if (g.error.empty() && g.status == 204) return nlohmann::json(nullptr);
    std::string why;
    if (!g.error.empty()) why = g.error;
    else if (g.status < 200 || g.status > 299) why = "status " + std::to_string(g.status);
    else if (auto m = parse_manifest(g.body); m.ok()) {
      manifest = std::move(*m);
      break;
    } else
      why = m.error();
    // Failures are only collected here. They reach the caller if no endpoint delivers a usable
    // manifest, and are dropped once one does.
    reasons += (reasons.empty() ? "" : "; ") + url + ": " + why;
  }
  if (!manifest) return err("update check failed: " + (reasons.empty() ? std::string("no endpoints") : reasons));
  // An equal version counts as no update as well: running 1.4.0 against a manifest for 1.4.0
  // compares as 0 and returns null.
  if (compare(manifest->version, *running) <= 0) return nlohmann::json(nullptr);
  bool system = s_.install_kind == platform::InstallKind::system_package;
  std::optional<Download> download;
  // A system package skips the target lookup, so a manifest without a matching download still
  // reports its version. download_ then stays empty.
  if (!system) {
    HINTO_TRY(d, find_download(*manifest, s_.targets));
    download = std::move(d);
  }
  found_ = *manifest;
  download_ = download;
  return nlohmann::json{{"currentVersion", s_.running_version},
                        {"version", manifest->version.text},
                        {"pubDate", manifest->pub_date ? nlohmann::json(*manifest->pub_date) : nlohmann::json(nullptr)},
                        {"notes", manifest->notes ? nlohmann::json(*manifest->notes) : nlohmann::json(nullptr)},
                        {"manifest", manifest->raw},
                        {"systemPackage", system}};
}

Result<platform::Installed> Updater::download_and_install(const Progress& progress, std::stop_token cancel) {
  std::lock_guard lock(mutex_);
  if (s_.install_kind == platform::InstallKind::system_package)
    return err("this copy was installed by the system's package manager: update it there");
  if (!found_ || !download_) return err("no update to install: check for one first");
  auto running = parse_version(s_.running_version);
  if (!running || compare(found_->version, *running) <= 0) return err("downgrades are not allowed");
  // Both checked before a byte is fetched: a broken key or signature installs nothing.
  HINTO_TRY(key, parse_public_key(s_.public_key));
  HINTO_TRY(sig, parse_signature(download_->signature));

  // The manifest's size is the cap when it gives one; otherwise a generous maximum.
  const std::uint64_t cap = download_->size.value_or(s_.max_download);
  // When the free space cannot be determined, the check passes and a full disk shows up as a
  // failed write instead.
  auto room_for = [&](std::uint64_t bytes) -> Status {
    auto free = platform::free_space(s_.install_root);
    if (free && *free < space_needed(bytes))
      return err("not enough free space for the update: " + megabytes(space_needed(bytes)) + " needed, " +
                 megabytes(*free) + " free in " + s_.install_root);
    return ok_status();
  };
  if (download_->size) HINTO_CHECK(room_for(*download_->size));

  HINTO_TRY(staging, platform::make_staging(s_.install_root));
  // Removes the staging folder on every return below. The final return evaluates install_update
  // first, so the archive is still there while the installer runs.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { platform::remove_tree(dir); }
  } cleanup{staging};

  std::string archive = staging + "/download";
  std::FILE* file = nullptr;
  Verifier verifier(key, sig);
  std::uint64_t received = 0;
  std::string refused;  // why the receiver stopped the download
  platform::HttpRequest request;
  request.url = download_->url;
  request.accept = "application/octet-stream";
  request.connect_limit = 15s;
  request.silence_limit = 60s;  // a stalled download ends, however long a healthy one takes
  request.total_limit = s_.download_limit;
  request.follow_redirects = true;
  request.cancel = cancel;
  // Called for each piece received; returning false stops the transfer. The file is opened on the
  // first accepted piece, so an error status leaves none behind.
  auto outcome = platform::http_get_streamed(request, [&](const platform::HttpHead& head, std::span<const std::byte> piece) {
    if (head.status < 200 || head.status > 299) return false;  // an error page is neither kept nor verified
    if (!file) {
      // Before the first byte is written: a length over the cap, or more than the disk holds, stops here.
      std::uint64_t announced = head.content_length.value_or(0);
      if (announced > cap) {
        refused = "the update is " + std::to_string(announced) + " bytes, more than the " + std::to_string(cap) + " expected";
        return false;
      }
      // With a size in the manifest, the room was already checked before staging was made. Without
      // one, the announced length is the first figure to check; 0 means none is known.
      if (!download_->size && announced > 0)
        if (auto room = room_for(announced); !room.ok()) {
          refused = room.error();
          return false;
        }
      file = std::fopen(archive.c_str(), "wbe");
      if (!file) {
        refused = "cannot write the update to " + archive;
        return false;
      }
    }
    // Counts the bytes really received, since a length may be missing or wrong. With a cap of 100
    // and 90 received, a piece of 20 is refused before any of it is written.
    if (received + piece.size() > cap) {
      refused = "the update is larger than the " + std::to_string(cap) + " bytes expected";
      return false;
    }
    if (std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
      refused = "cannot write the update to " + archive;
      return false;
    }
    verifier.update(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    received += piece.size();
    if (progress) progress(received, download_->size.value_or(head.content_length.value_or(0)));
    return true;
  });
  int status = outcome.head.status;
  // Closed ahead of the returns below so that none leaks the handle. fclose also flushes buffered
  // data, so its failure means the archive may be incomplete.
  bool closed = !file || std::fclose(file) == 0;
  // The order decides which message the caller sees: cancellation first, then the HTTP status,
  // then the receiver's own reason, which is more precise than a general transfer error.
  if (cancel.stop_requested()) return err("update download cancelled");
  if (status != 0 && (status < 200 || status > 299))
    return err("Download request failed with status: " + std::to_string(status));
  if (!refused.empty()) return err(refused);
  if (!closed) return err("cannot write the update to " + archive);
  if (!outcome.error.empty()) return err("update download failed: " + outcome.error);
  // The cap already stops a download that is too long, so this catches one that ended short.
  if (download_->size && received != *download_->size)
    return err("the update is " + std::to_string(received) + " bytes, not the " + std::to_string(*download_->size) +
               " the manifest gives");

  HINTO_CHECK(verifier.finish());
  const Version version = found_->version;
  platform::UpdatePayload payload{s_.install_root, staging, archive, folder_name(version), s_.program};
  // The signature covers the archive's bytes, not the manifest's claim about them. Comparing the
  // declared version refuses a validly signed archive of another release, such as 1.3.0 offered as
  // 1.5.0.
  return platform::install_update(payload, [&](std::string_view declared) -> Status {
    auto v = parse_version(declared);
    if (!v || compare(*v, version) != 0)
      return err("the update holds version " + (declared.empty() ? std::string("(none)") : std::string(declared)) +
                 ", not " + version.text);
    return ok_status();
  });
}

}  // namespace hinto::update
