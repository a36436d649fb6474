// Protected per-user storage for the session token (never a clear-text file).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace hinto::platform {

// Calls answer later through their callback, on the UI thread; a store that does not answer
// within the timeout fails the call.
class Secrets {
 public:
  using Found = std::function<void(Result<std::optional<std::string>>)>;
  using Done = std::function<void(Status)>;
  virtual ~Secrets() = default;
  virtual void get(const std::string& name, Found done) = 0;
  virtual void set(const std::string& name, const std::string& value, Done done) = 0;
  virtual void remove(const std::string& name, Done done) = 0;
};

std::unique_ptr<Secrets> make_secrets(const std::string& app_id, std::chrono::milliseconds timeout);

}  // namespace hinto::platform
