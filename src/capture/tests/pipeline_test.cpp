#include <gtest/gtest.h>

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
  std::vector<ScreenArea> screens;
  std::vector<testkit::Picture> pictures;  // one per screen
  std::string listError, grabError;
  std::vector<std::string> grabbed;

  bool listScreens(std::vector<ScreenArea>& out, std::string& error) override {
    if (!listError.empty()) return error = listError, false;
    out = screens;
    return true;
  }
  bool grab(const ScreenArea& screen, ScreenFrame& frame, std::string& error) override {
    grabbed.push_back(screen.name);
    if (!grabError.empty()) return error = grabError, false;
    for (std::size_t i = 0; i < screens.size(); ++i)
      if (screens[i].name == screen.name) {
        const auto& p = pictures[i];
        frame = {p.bytes.data(), p.width, p.height, std::size_t(p.width) * 4, p.red, p.green, p.blue};
        return true;
      }
    return error = "unknown screen", false;
  }
};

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
    const testkit::Picture grid = testkit::gridPicture(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const std::uint8_t* g = &grid.bytes[(std::size_t(y) * c.w + x) * 4];
        first.set(x, y, g[grid.red], g[grid.green], g[grid.blue]);
      }
    grabber.pictures = {first, testkit::makePicture(640, 480)};

    const auto answer = captureFirstScreen(grabber);
    ASSERT_TRUE(answer.ok()) << answer.error();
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

}  // namespace
}  // namespace hinto::capture
