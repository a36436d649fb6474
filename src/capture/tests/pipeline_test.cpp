/*
 * Tests captureFirstScreen from the list of screens to the finished data URL, with a fake grabber
 * in place of the system. Each successful answer is decoded again, so size, frame type and colours
 * are checked on what a receiver would see. The pictures carry a 4 × 4 grid of known colours;
 * comparisons skip the block borders and allow a small difference, because scaling and JPEG blur
 * edges and shift values slightly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pipeline.h"
#include "testkit.h"

namespace hinto::capture {
namespace {

using platform::ScreenArea;
using platform::ScreenFrame;

// Serves fixed pictures per screen and remembers what was grabbed.
class FakeGrabber final : public platform::ScreenGrabber {
 public:
  // screens and pictures run in parallel: grab uses the index found in screens to pick the
  // picture, so pictures must be at least as long.
  std::vector<ScreenArea> screens;
  std::vector<testkit::Picture> pictures;  // one per screen
  // An empty text means success; any other text makes the matching call fail with it.
  std::string listError, grabError;
  std::vector<std::string> grabbed;

  bool listScreens(std::vector<ScreenArea>& out, std::string& error) override {
    if (!listError.empty()) return error = listError, false;
    out = screens;
    return true;
  }
  bool grab(const ScreenArea& screen, ScreenFrame& frame, std::string& error) override {
    // The name is recorded before anything can fail, so a failed grab counts as an attempt too.
    grabbed.push_back(screen.name);
    if (!grabError.empty()) return error = grabError, false;
    // The first screen with the name wins, so names have to be unique. The frame points into
    // pictures, which must not change while the frame is in use.
    for (std::size_t i = 0; i < screens.size(); ++i)
      if (screens[i].name == screen.name) {
        const auto& p = pictures[i];
        frame = {p.bytes.data(), p.width, p.height, std::size_t(p.width) * 4, p.red, p.green, p.blue};
        return true;
      }
    return error = "unknown screen", false;
  }
};

// Uses EXPECT because gtest's fatal assertions need a function that returns void. Bad Base64
// yields a default DecodedJpeg with an empty error, so in that case the caller's size checks fail
// as well.
testkit::DecodedJpeg decodeAnswer(const std::string& answer) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_EQ(answer.compare(0, prefix.size(), prefix), 0) << answer.substr(0, 40);
  const auto bytes = testkit::decodeBase64(answer.substr(prefix.size()));
  EXPECT_TRUE(bytes.has_value()) << "answer is not standard padded Base64";
  return bytes ? testkit::decodeJpeg(*bytes) : testkit::DecodedJpeg{};
}

TEST(CapturePipeline, ErrorsComeBackAsTexts) {
  FakeGrabber none;
  auto result = captureFirstScreen(none);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no screens found");
  // An empty list has to end the call before any grab is tried.
  EXPECT_TRUE(none.grabbed.empty());

  FakeGrabber listing;
  listing.listError = "listing monitors failed: BadImplementation";
  result = captureFirstScreen(listing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "listing monitors failed: BadImplementation");

  FakeGrabber grabbing;
  grabbing.screens = {{"one", 0, 0, 100, 100}};
  grabbing.pictures = {testkit::gridPicture(100, 100)};
  grabbing.grabError = "screen capture failed: BadMatch";
  result = captureFirstScreen(grabbing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "screen capture failed: BadMatch");
}

TEST(CapturePipeline, FirstListedScreenFittedIntoBaselineJpeg) {
  // red and blue are byte offsets within a pixel, with green at 1 throughout. The portrait case is
  // scaled by 1568 / 2560 = 0.6125, which turns the width 1440 into 882.
  struct Case { int w, h, outW, outH; int red, blue; };
  const Case cases[] = {
      {1568, 1568, 1568, 1568, 2, 0},  // at the limit: kept as is
      {1440, 2560, 882, 1568, 0, 2},   // portrait, RGBX pixels
      {1280, 720, 1280, 720, 2, 0},
  };
  for (const Case& c : cases) {
    FakeGrabber grabber;
    grabber.screens = {{"first", 0, 0, c.w, c.h}, {"second", c.w, 0, 640, 480}};
    testkit::Picture first = testkit::makePicture(c.w, c.h, c.red, 1, c.blue);
    // gridPicture uses the default channel order, so its colours are copied pixel by pixel through
    // set, which stores them in the order of the case.
    const testkit::Picture grid = testkit::gridPicture(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const std::uint8_t* g = &grid.bytes[(std::size_t(y) * c.w + x) * 4];
        first.set(x, y, g[grid.red], g[grid.green], g[grid.blue]);
      }
    grabber.pictures = {first, testkit::makePicture(640, 480)};

    const auto answer = captureFirstScreen(grabber);
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The log must hold one name, so the second screen is not grabbed at all.
    EXPECT_EQ(grabber.grabbed, std::vector<std::string>{"first"});
    const auto jpeg = decodeAnswer(answer.value());
    ASSERT_TRUE(jpeg.error.empty()) << jpeg.error;
    EXPECT_EQ(jpeg.width, c.outW);
    EXPECT_EQ(jpeg.height, c.outH);
    EXPECT_EQ(jpeg.components, 3);
    EXPECT_TRUE(jpeg.baseline);
    EXPECT_LE(testkit::gridDifference(jpeg, 8), 6) << c.w << "x" << c.h;
  }
}

// Worst channel difference per 4 × 4 grid block against `expected`, over pixels at least `margin`
// away from block borders.
template <class Expected>
int blockDifference(const testkit::DecodedJpeg& image, int margin, Expected expected) {
  int worst = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const int bx = x * 4 / image.width, by = y * 4 / image.height;
      // Skips pixels near the edges of their block, the picture's outer edges included. With a
      // width of 1568 and a margin of 8, block 0 covers x 0 to 391 and x 8 to 383 are compared.
      if (x - bx * image.width / 4 < margin || (bx + 1) * image.width / 4 - x <= margin ||
          y - by * image.height / 4 < margin || (by + 1) * image.height / 4 - y <= margin)
        continue;
      const testkit::Rgb c = expected(bx, by);
      const std::uint8_t* p = &image.rgb[(std::size_t(y) * image.width + x) * 3];
      worst = std::max({worst, std::abs(p[0] - c.r), std::abs(p[1] - c.g), std::abs(p[2] - c.b)});
    }
  return worst;
}

TEST(CapturePipeline, HiddenAreaIsBlackInTheScaledShotAtItsPlaceOnTheScreen) {
  // The first screen sits at (1000, 200) on the desktop and is halved; the hidden area (the overlay
  // in the top-right corner, reaching past the screen's top) covers exactly grid block (3, 0).
  FakeGrabber grabber;
  // Halving 3136 × 1764 gives 1568 × 882, so a grid block measures 784 × 441 pixels on the screen.
  grabber.screens = {{"first", 1000, 200, 3136, 1764}, {"second", 4136, 200, 800, 600}};
  grabber.pictures = {testkit::gridPicture(3136, 1764), testkit::makePicture(800, 600)};
  // Hidden areas are in desktop coordinates: block (3, 0) starts at x 1000 + 3 * 784 = 3352. The
  // area at x 4200 lies beyond the first screen's right edge at 4136, so it must not darken
  // anything in the shot.
  struct Case { const char* what; std::optional<Area> hidden; bool blockHidden; };
  const Case cases[] = {
      {"over the top-right block", Area{1000 + 2352, 200 - 100, 784, 441 + 100}, true},
      {"on the second screen only", Area{4200, 300, 300, 300}, false},
      {"none", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto answer = captureFirstScreen(grabber, c.hidden);
    ASSERT_TRUE(answer.ok()) << answer.error();
    const auto jpeg = decodeAnswer(answer.value());
    ASSERT_TRUE(jpeg.error.empty()) << jpeg.error;
    ASSERT_EQ(jpeg.width, 1568);
    const int worst = blockDifference(jpeg, 8, [&](int bx, int by) {
      return c.blockHidden && bx == 3 && by == 0 ? testkit::Rgb{0, 0, 0} : testkit::gridColour(bx, by);
    });
    EXPECT_LE(worst, 6) << c.what;
  }
}

}  // namespace
}  // namespace hinto::capture
