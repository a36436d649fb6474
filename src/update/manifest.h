// The update manifest an endpoint answers, checked, and the download it offers this machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "update/semver.h"

namespace hinto::update {

struct Download {
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> size;  // the download's size in bytes, when the manifest gives it
};

struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  nlohmann::json raw;  // as received, handed to the client
};

// A valid manifest or why not: `version` a semantic version, `pub_date` (when present) an RFC 3339
// date-time, `notes` text, `platforms` entries and top-level `url`/`signature` texts, and each
// optional `size` beside them a whole number of bytes.
Result<Manifest> parse_manifest(std::string_view body);

// True for an RFC 3339 date-time such as 2026-12-01T09:30:00Z or 2026-12-01T09:30:00.5+01:00.
bool is_rfc3339(std::string_view s);

// The download for the first of `targets` (most specific first) in `platforms`, else the top-level
// `url` and `signature`; an error naming the first target when there is none.
Result<Download> find_download(const Manifest& m, const std::vector<std::string>& targets);

}  // namespace hinto::update
