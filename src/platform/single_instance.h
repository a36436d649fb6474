// One running instance per user: a later launch hands over to the running one and ends.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace hinto::platform {

class SingleInstance {
 public:
  // `primary`: we run. `handed_over`: another instance got this launch; end now. `unlocked`: no
  // private place for the lock could be had; we run without one rather than trust another's.
  enum class Role { primary, handed_over, unlocked };

  // Called before any window exists; hands over the launch's arguments and working directory.
  static Result<Role> acquire(const std::string& app_id, int argc, char** argv);
  // Each later launch calls `on_launch` on the UI thread. Only after acquire() answered primary.
  static void serve(std::function<void()> on_launch);
  // Gives the lock up (before a restart starts the next instance).
  static void release();
  // Takes the lock back after release() when the restart could not start the next instance.
  static Status resume(const std::string& app_id);
};

}  // namespace hinto::platform
