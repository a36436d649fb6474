// The X11 grabber and the whole pipeline against a real X server (a private Xvfb at 2560×1440).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "pipeline.h"
#include "testkit.h"
#include "platform/linux/screen_grabber.h"
#include "xvfb.h"

// After our headers: Xlib defines macros such as Status.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace hinto::capture {
namespace {

using platform::X11ScreenGrabber;

class X11Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<testkit::Xvfb>(2560, 1440);
    if (server_->running()) {
      picture_ = testkit::gridPicture(2560, 1440);
      shown_ = testkit::showOnRoot(server_->display(), picture_);
    }
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(server_->running()) << server_->error();
    ASSERT_TRUE(shown_) << "could not put the test picture on the screen";
  }

  static inline std::unique_ptr<testkit::Xvfb> server_;
  static inline testkit::Picture picture_;
  static inline bool shown_ = false;
};

TEST_F(X11Capture, AnswersTheScreenAsA1568x882BaselineJpeg) {
  X11ScreenGrabber grabber({server_->display(), true});
  const auto answer = captureFirstScreen(grabber);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(grabber.lastGrabUsedShm());

  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(answer.value().compare(0, prefix.size(), prefix), 0);
  const auto bytes = testkit::decodeBase64(answer.value().substr(prefix.size()));
  ASSERT_TRUE(bytes.has_value());
  const auto jpeg = testkit::decodeJpeg(*bytes);
  ASSERT_TRUE(jpeg.error.empty()) << jpeg.error;
  EXPECT_EQ(jpeg.width, 1568);
  EXPECT_EQ(jpeg.height, 882);
  EXPECT_EQ(jpeg.components, 3);
  EXPECT_TRUE(jpeg.baseline);
  EXPECT_LE(testkit::gridDifference(jpeg, 8), 6);
}

TEST_F(X11Capture, SharedMemoryAndPlainGrabsSeeTheSamePixels) {
  for (bool shm : {true, false}) {
    X11ScreenGrabber grabber({server_->display(), shm});
    std::vector<platform::ScreenArea> screens;
    std::string error;
    ASSERT_TRUE(grabber.listScreens(screens, error)) << error;
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(screens[0].width, 2560);
    EXPECT_EQ(screens[0].height, 1440);
    // Twice: the second grab reuses the shared segment.
    for (int round = 0; round < 2; ++round) {
      platform::ScreenFrame frame;
      ASSERT_TRUE(grabber.grab(screens[0], frame, error)) << error;
      EXPECT_EQ(grabber.lastGrabUsedShm(), shm);
      ASSERT_EQ(frame.width, 2560);
      ASSERT_EQ(frame.height, 1440);
      long wrong = 0;
      for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
          const std::uint8_t* got = frame.data + y * frame.stride + x * 4;
          const std::uint8_t* want = &picture_.bytes[(std::size_t(y) * 2560 + x) * 4];
          wrong += got[frame.red] != want[picture_.red] || got[frame.green] != want[picture_.green] ||
                   got[frame.blue] != want[picture_.blue];
        }
      EXPECT_EQ(wrong, 0) << (shm ? "shared memory" : "XGetImage");
    }
  }
}

// Changes the server's monitor layout for one test and puts it back afterwards.
class MonitorLayout {
 public:
  explicit MonitorLayout(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~MonitorLayout() {
    if (!d_) return;
    for (Atom name : added_) XRRDeleteMonitor(d_, DefaultRootWindow(d_), name);
    if (resources_ && crtc_) {
      XRRSetCrtcConfig(d_, resources_, resources_->crtcs[0], CurrentTime, crtc_->x, crtc_->y, crtc_->mode,
                       crtc_->rotation, crtc_->outputs, crtc_->noutput);
      XRRFreeCrtcInfo(crtc_);
    }
    if (resources_) XRRFreeScreenResources(resources_);
    XSync(d_, False);
    XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  void addMonitor(const char* name, int x, int y, int width, int height) {
    XRRMonitorInfo* m = XRRAllocateMonitor(d_, 0);
    m->name = XInternAtom(d_, name, False);
    m->x = x, m->y = y, m->width = width, m->height = height, m->mwidth = 300, m->mheight = 200;
    XRRSetMonitor(d_, DefaultRootWindow(d_), m);
    added_.push_back(m->name);
    XFree(m);
    XSync(d_, False);
  }
  // Switches the only CRTC off, which leaves XRandR with no monitor at all.
  bool switchOff() {
    resources_ = XRRGetScreenResources(d_, DefaultRootWindow(d_));
    if (!resources_ || resources_->ncrtc < 1) return false;
    crtc_ = XRRGetCrtcInfo(d_, resources_, resources_->crtcs[0]);
    const Status s = XRRSetCrtcConfig(d_, resources_, resources_->crtcs[0], CurrentTime, 0, 0, None, RR_Rotate_0,
                                      nullptr, 0);
    XSync(d_, False);
    return s == RRSetConfigSuccess;
  }

 private:
  Display* d_;
  std::vector<Atom> added_;
  XRRScreenResources* resources_ = nullptr;
  XRRCrtcInfo* crtc_ = nullptr;
};

TEST_F(X11Capture, CapturesTheFirstMonitorXRandRListsWhereverItIs) {
  MonitorLayout layout(server_->display());
  ASSERT_TRUE(layout.ok());
  layout.addMonitor("right-half", 1280, 0, 1280, 1440);  // listed before the full-screen one

  X11ScreenGrabber grabber({server_->display(), true});
  const auto answer = captureFirstScreen(grabber);
  ASSERT_TRUE(answer.ok()) << answer.error();
  const auto bytes = testkit::decodeBase64(answer.value().substr(23));
  ASSERT_TRUE(bytes.has_value());
  const auto jpeg = testkit::decodeJpeg(*bytes);
  ASSERT_EQ(jpeg.width, 1280);  // fits already: not scaled
  ASSERT_EQ(jpeg.height, 1440);
  // The right half of the picture, not the left one.
  long sum = 0;
  for (int y = 0; y < 1440; ++y)
    for (int x = 0; x < 1280; ++x) {
      const std::uint8_t* want = &picture_.bytes[(std::size_t(y) * 2560 + 1280 + x) * 4];
      const std::uint8_t* got = &jpeg.rgb[(std::size_t(y) * 1280 + x) * 3];
      sum += std::abs(got[0] - want[2]) + std::abs(got[1] - want[1]) + std::abs(got[2] - want[0]);
    }
  EXPECT_LT(double(sum) / (1280.0 * 1440 * 3), 1.5);
}

TEST_F(X11Capture, NoMonitorMeansNoScreensFound) {
  MonitorLayout layout(server_->display());
  ASSERT_TRUE(layout.ok());
  ASSERT_TRUE(layout.switchOff());
  X11ScreenGrabber grabber({server_->display(), true});
  const auto answer = captureFirstScreen(grabber);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "no screens found");
}

TEST_F(X11Capture, OpeningAMissingDisplayIsAnError) {
  X11ScreenGrabber grabber({":999999", true});
  const auto answer = captureFirstScreen(grabber);
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("cannot open X display"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace hinto::capture
