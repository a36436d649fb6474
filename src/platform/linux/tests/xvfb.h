#pragma once
// A private Xvfb for tests and benchmarks: started on a free display, stopped with its owner.
#include <string>
#include <sys/types.h>

#include "testkit.h"

namespace hinto::capture::testkit {

class Xvfb {
 public:
  Xvfb(int width, int height);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool running() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }  // such as ":12"
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_, error_;
};

// Makes the picture (4 bytes per pixel, blue-green-red order) the root window's background.
bool showOnRoot(const std::string& display, Picture& picture);

}  // namespace hinto::capture::testkit
