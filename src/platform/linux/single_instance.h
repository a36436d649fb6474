// One running instance per user: a lock file held for the life of the primary and a Unix socket
// beside it, both in $XDG_RUNTIME_DIR and named after the application identifier.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bridge/result.h"

namespace hinto {

class SingleInstance {
 public:
  enum class Role { primary, handed_over };

  // Becomes the primary instance or hands this launch (arguments and working directory) to the
  // running one. Called before any window exists.
  static Result<Role> acquire(const std::string& app_id, int argc, char** argv);

  // The primary's lock, served on the GLib main loop: each later launch calls `on_launch` on the
  // UI thread. Only valid after acquire() answered primary.
  static void serve(std::function<void()> on_launch);

  // Gives the lock up (before a restart starts the next instance).
  static void release();
  // Takes the lock back after release() when the restart could not start the next instance.
  static Status resume(const std::string& app_id);

  static std::string socket_path(const std::string& app_id);
};

}  // namespace hinto
