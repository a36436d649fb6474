#pragma once
// What a player typed as their Steam account: a SteamID64, a profile address or a custom name.
#include <string>

namespace hinto::features {

struct SteamAccount {
  enum class Kind { Invalid, Id, Vanity };
  Kind kind = Kind::Invalid;
  std::string value;  // the SteamID64 or the custom name
};

SteamAccount parseSteamAccount(const std::string& input);
bool isVanityName(const std::string& v);

}  // namespace hinto::features
