// Capture benchmark of the Windows build (run under Wine by bench/capture/run-windows): the first
// display, covered by a window of known colours, through the grabber (GDI; Wine has no desktop
// duplication) and the whole pipeline to the 1568-pixel JPEG data URL.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/pipeline.h"
#include "platform/windows/screen_grabber.h"
#include "platform/windows/tests/painted_window.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Row {
  const char* name;
  std::vector<double> ms;
};

// Sorts the samples in place, so the first is the minimum and the last the maximum. Needs at least
// one sample. Of 21 samples it takes index 10; an even count takes the upper of the two middle
// ones.
void print(Row& r) {
  std::sort(r.ms.begin(), r.ms.end());
  std::printf("%-28s median %7.1f  min %7.1f  max %7.1f  ms (%zu runs)\n", r.name, r.ms[r.ms.size() / 2], r.ms.front(),
              r.ms.back(), r.ms.size());
}

// Empties this thread's message queue without blocking. The window lives on this thread, so its
// messages are handled only when this runs.
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  hinto::platform::WindowsScreenGrabber grabber;
  std::vector<hinto::platform::ScreenArea> screens;
  std::string error;
  if (!grabber.listScreens(screens, error) || screens.empty()) {
    std::fprintf(stderr, "no screen: %s\n", error.c_str());
    return 1;
  }
  const auto& s = screens[0];
  hinto::platform::win::testing::PaintedWindow window(s.x, s.y, s.width, s.height);
  // Twenty rounds of 50 ms give the window about a second to appear and paint before the first
  // grab.
  for (int i = 0; i < 20; ++i) {
    pump();
    Sleep(50);
  }
  std::printf("first display %dx%d\n", s.width, s.height);
  Row grab{"grab", {}}, whole{"whole pipeline", {}};
  std::size_t url_size = 0;
  for (int i = 0; i < runs; ++i) {
    // Pending messages are handled before the clock starts, so their cost stays out of both
    // samples.
    pump();
    hinto::platform::ScreenFrame frame;
    auto t0 = Clock::now();
    if (!grabber.grab(s, frame, error)) {
      std::fprintf(stderr, "grab failed: %s\n", error.c_str());
      return 1;
    }
    // Ends the lone grab and starts the pipeline, so neither sample contains the other.
    auto t1 = Clock::now();
    auto url = hinto::capture::captureFirstScreen(grabber);
    auto t2 = Clock::now();
    if (!url) {
      std::fprintf(stderr, "capture failed: %s\n", url.error().c_str());
      return 1;
    }
    url_size = url->size();
    // Samples are stored once both calls have succeeded, which keeps the two rows at the same
    // number of runs.
    grab.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    whole.ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  // Asked after the loop, so it describes the last grab.
  std::printf("grabber: %s\n", grabber.last_grab_used_duplication() ? "DXGI desktop duplication" : "GDI");
  if (!grabber.duplication_unavailable_reason().empty())
    std::printf("duplication: %s\n", grabber.duplication_unavailable_reason().c_str());
  print(grab);
  print(whole);
  std::printf("data URL %zu bytes\n", url_size);
  return 0;
}
