// Semantic versions (semver.org 2.0): parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hinto::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
  std::string text;              // as written, for messages
};

// A full MAJOR.MINOR.PATCH[-PRE][+BUILD]; a leading "v" is accepted. None when malformed.
std::optional<Version> parse_version(std::string_view s);

// Precedence: build metadata ignored, a pre-release sorts before its release.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace hinto::update
