// Capture pipeline against ImageMagick on the same 2560×1440 frame, in one run.
//   capture_bench [runs]   (needs Xvfb and ImageMagick's `convert` on PATH)
// Ours: the whole screenshot command without the window steps (XRandR list, MIT-SHM grab,
// Lanczos-3 to 1568×882, JPEG q85, Base64 data URL), plus each stage on its own.
// ImageMagick: `convert frame.ppm -filter Lanczos -resize 1568x1568 -quality 85 out.jpg`.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <time.h>
#include <string>
#include <vector>

#include "base64.h"
#include "jpeg.h"
#include "lanczos.h"
#include "pipeline.h"
#include "testkit.h"
#include "platform/linux/screen_grabber.h"
#include "xvfb.h"

using namespace hinto::capture;
using Clock = std::chrono::steady_clock;

namespace {

// Something like a game frame: sky and ground gradients, textured terrain, hard-edged shapes,
// and a HUD strip of fine detail.
testkit::Picture gameLikeFrame(int w, int h) {
  testkit::Picture p = testkit::makePicture(w, h);
  // The fixed seed repeats the same noise from run to run, so figures from different runs stay
  // comparable.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> noise(-18, 18);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int r, g, b;
      // With h = 1440 the sky covers rows 0 to 575. By integer division row 575 gets r = 70 + 23 =
      // 93, g = 120 + 31 = 151 and b = 200 + 15 = 215.
      if (y < h * 2 / 5) {
        r = 70 + y * 60 / h; g = 120 + y * 80 / h; b = 200 + y * 40 / h;
      } else {
        const double t = std::sin(x * 0.013) * std::cos(y * 0.021);
        r = 90 + int(40 * t) + noise(rng); g = 110 + int(50 * t) + noise(rng); b = 60 + noise(rng);
      }
      // Cells of 180×140 pixels are painted where column index plus row index divides by five,
      // which gives diagonal bands of hard edges. The cell at x 0–179, y 700–839 has 0 + 5 and is
      // painted over the colour chosen above.
      if ((x / 180 + y / 140) % 5 == 0 && y > h / 3) { r = 200; g = 60; b = 40; }
      // Comes last so that the strip covers the blocks: columns 3 pixels wide repeat after 12
      // pixels, rows 3 pixels high after 15.
      if (y > h - 120 && ((x / 3) % 4 == 0 || (y / 3) % 5 == 0)) { r = g = b = 235; }
      p.set(x, y, std::uint8_t(std::clamp(r, 0, 255)), std::uint8_t(std::clamp(g, 0, 255)),
            std::uint8_t(std::clamp(b, 0, 255)));
    }
  return p;
}

// Writes a binary PPM: a text header with width, height and the maximum 255, then unpadded RGB
// triples. The stream's failure state sticks, so a file that could not be opened still gives false
// at the end.
bool writePpm(const std::string& path, const testkit::Picture& p) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << p.width << " " << p.height << "\n255\n";
  std::vector<char> row(std::size_t(p.width) * 3);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      // A source pixel takes four bytes and its channel order comes from the picture's own
      // offsets; the fourth byte is dropped because P6 has no place for it.
      const std::uint8_t* px = &p.bytes[(std::size_t(y) * p.width + x) * 4];
      row[x * 3] = char(px[p.red]); row[x * 3 + 1] = char(px[p.green]); row[x * 3 + 2] = char(px[p.blue]);
    }
    out.write(row.data(), std::streamsize(row.size()));
  }
  return bool(out);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy because it sorts. The input must not be empty. An even count averages the two
// middle values: {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// CPU time of this process plus its finished children: less sensitive than wall time to other
// work on a shared machine.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  // Children count here once they have been waited for. std::system waits for its command, so the
  // time used by convert is in the difference between two readings.
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  const auto tv = [](const timeval& v) { return v.tv_sec * 1e3 + v.tv_usec / 1e3; };
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6 + tv(r.ru_utime) + tv(r.ru_stime);
}

struct Stats { double median, min, max, cpuMedian; };

// The CPU clock is read outside the wall interval, so reading it does not lengthen the wall
// sample. The CPU figure can exceed the wall figure when several threads work at once. At least
// one run is needed for the median and the extremes.
template <class F>
Stats time(int runs, F&& f) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const double c0 = cpuMs();
    const auto start = Clock::now();
    f();
    wall.push_back(ms(Clock::now() - start));
    cpu.push_back(cpuMs() - c0);
  }
  return {median(wall), *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
          median(cpu)};
}

void row(const char* what, Stats s) {
  std::printf("  %-40s %8.2f %8.2f %8.2f %8.2f\n", what, s.median, s.min, s.max, s.cpuMedian);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 and is raised to 1. The default is odd, so the median is a
  // measured sample and not an average of two.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  testkit::Xvfb server(2560, 1440);
  if (!server.running()) return std::fprintf(stderr, "%s\n", server.error().c_str()), 1;
  testkit::Picture frame = gameLikeFrame(2560, 1440);
  if (!testkit::showOnRoot(server.display(), frame)) return std::fprintf(stderr, "cannot show frame\n"), 1;

  const auto dir = std::filesystem::temp_directory_path() / ("capture-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string ppm = (dir / "frame.ppm").string(), jpg = (dir / "magick.jpg").string();
  if (!writePpm(ppm, frame)) return std::fprintf(stderr, "cannot write %s\n", ppm.c_str()), 1;

  hinto::platform::X11ScreenGrabber grabber({server.display(), true});
  std::size_t urlSize = 0;
  auto first = captureFirstScreen(grabber);  // warm-up: connection and shared segment
  if (!first) return std::fprintf(stderr, "capture failed: %s\n", first.error().c_str()), 1;
  urlSize = first.value().size();

  std::printf("frame 2560x1440 -> 1568x882, %d runs each, ms: wall median, min, max; CPU median\n", runs);
  std::printf("ours (screenshot command without window steps, %s):\n",
              grabber.lastGrabUsedShm() ? "MIT-SHM" : "XGetImage");
  const Stats whole = time(runs, [&] { urlSize = captureFirstScreen(grabber).value().size(); });
  row("whole pipeline", whole);

  std::vector<hinto::platform::ScreenArea> screens;
  std::string error;
  grabber.listScreens(screens, error);
  hinto::platform::ScreenFrame grabbed;
  row("  grab (XRandR list + MIT-SHM)", time(runs, [&] { grabber.listScreens(screens, error); grabber.grab(screens[0], grabbed, error); }));
  // The scaler is timed on the generated frame, not on the grabbed one. The stages below feed each
  // other: scaled goes into the JPEG step and jpeg into the Base64 step, so their order matters.
  const PixelView view = frame.view();
  RgbImage scaled;
  row("  Lanczos-3 scale", time(runs, [&] { scaled = resizeLanczos3(view, 1568, 882); }));
  row("  Lanczos-3 scale, portable code", time(std::max(3, runs / 4), [&] { resizeLanczos3(view, 1568, 882, ScalerPath::Portable); }));
  std::vector<std::uint8_t> jpeg;
  row("  JPEG q85 (libjpeg-turbo)", time(runs, [&] { jpeg = encodeJpeg(scaled).value(); }));
  row("  Base64 data URL", time(runs, [&] { std::string s = kDataUrlPrefix; appendBase64(jpeg, s); }));

  // The 1568x1568 box keeps the aspect ratio, so the output has the same size as ours: 1440 × 1568
  // / 2560 = 882. The single quotes keep the shell from splitting the paths.
  const std::string cmd = "convert '" + ppm + "' -filter Lanczos -resize 1568x1568 -quality 85 '" + jpg + "'";
  const int magickRuns = std::max(3, runs / 3);
  bool magickOk = true;
  // After one failure the && skips further commands, so the remaining runs time nothing; the
  // figures are printed only if every run succeeded.
  const Stats magick = time(magickRuns, [&] { magickOk = magickOk && std::system(cmd.c_str()) == 0; });
  std::printf("ImageMagick (%d runs): %s\n", magickRuns, cmd.c_str());
  if (!magickOk) {
    std::printf("  convert failed (is imagemagick installed?)\n");
  } else {
    row("whole command", magick);
    // A ratio below 1 means our pipeline took less time than the command.
    std::printf("\nours / ImageMagick, wall medians: %.3f, CPU medians: %.3f\n", whole.median / magick.median,
                whole.cpuMedian / magick.cpuMedian);
    // The two sizes differ in kind: Base64 turns 3 bytes into 4 characters, so the URL is about a
    // third longer than the JPEG inside it.
    std::printf("data URL %zu bytes, ImageMagick JPEG %ju bytes\n", urlSize,
                std::uintmax_t(std::filesystem::file_size(jpg)));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
