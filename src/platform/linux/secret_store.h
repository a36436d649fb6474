// The session token store: the desktop's Secret Service (libsecret), never a clear-text file.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "bridge/result.h"

namespace hinto {

class SecretStore {
 public:
  // A locked or missing keyring can block forever; every call gives up after `timeout`.
  SecretStore(std::string app_id, std::chrono::milliseconds timeout);

  Result<std::optional<std::string>> get(const std::string& name) const;
  Status set(const std::string& name, const std::string& value) const;
  Status remove(const std::string& name) const;

 private:
  std::string app_id_;
  std::chrono::milliseconds timeout_;
};

}  // namespace hinto
