/*
 * Captures areas of the X root window, through shared memory where the server allows it and
 * through plain XGetImage otherwise. The display is opened on the first listScreens or grab call
 * and kept, as are the images, which Impl owns and reuses or frees on later grabs. Requests that
 * may fail run under an ErrorTrap, which turns X errors into return values. Coordinates from
 * listScreens are root window coordinates, so its areas can be passed straight to grab.
 */
#include "platform/linux/screen_grabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

namespace hinto::platform {

namespace {

// X errors arrive through a process-wide handler; while a trap is active, errors of our own
// connection are recorded instead of ending the program. Used on the UI thread only.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    // Flushes out errors of earlier requests while the old handler is still in place, so they are
    // not blamed on the trapped ones.
    XSync(display_, False);
    active_ = this;
    previous_ = XSetErrorHandler(&ErrorTrap::handle);
  }
  ~ErrorTrap() { finish(); }

  // Waits for the server to process everything sent so far; answers the first error code or 0.
  int finish() {
    // The handler is put back only after the sync, since errors arrive later than the requests
    // that caused them. A second call, such as the destructor's after an explicit finish, just
    // returns the stored code.
    if (active_ == this) {
      XSync(display_, False);
      XSetErrorHandler(previous_);
      active_ = nullptr;
    }
    return code_;
  }

 private:
  static int handle(Display* display, XErrorEvent* event) {
    // X passes no user data to the handler, hence the static active_. Errors from other
    // connections go on to the previous handler, and only the first code of our own is kept.
    if (active_ && display == active_->display_) {
      if (!active_->code_) active_->code_ = event->error_code;
      return 0;
    }
    return active_ && active_->previous_ ? active_->previous_(display, event) : 0;
  }

  // One slot only, so traps must not be nested.
  static inline ErrorTrap* active_ = nullptr;
  Display* display_;
  XErrorHandler previous_ = nullptr;
  int code_ = 0;
};

std::string errorText(Display* display, int code, const char* what) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return std::string(what) + ": " + text;
}

// Byte offset of an 8-bit channel inside a 32-bit pixel, or -1 for layouts we do not read.
int channelOffset(unsigned long mask, int byteOrder) {
  // The mask 0xFF0000 matches at shift 16, which is byte 2 in an LSBFirst image and byte 3 - 2 = 1
  // in an MSBFirst one. Masks that are not one whole aligned byte, such as those of 16-bit pixels,
  // match nothing.
  for (int shift = 0; shift <= 24; shift += 8)
    if (mask == 0xFFul << shift) return byteOrder == LSBFirst ? shift / 8 : 3 - shift / 8;
  return -1;
}

}  // namespace

struct X11ScreenGrabber::Impl {
  Options options;
  Display* display = nullptr;
  bool shmUsable = false;
  bool lastShm = false;

  XImage* shmImage = nullptr;
  XShmSegmentInfo shm{};
  XImage* plainImage = nullptr;

  ~Impl() {
    // The images go first, because detaching the segment needs the open connection.
    releaseShm();
    releasePlain();
    if (display) XCloseDisplay(display);
  }

  bool open(std::string& error) {
    if (display) return true;
    display = XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str());
    if (!display) {
      const char* name = options.display.empty() ? XDisplayName(nullptr) : options.display.c_str();
      error = std::string("cannot open X display \"") + (name ? name : "") + "\"";
      return false;
    }
    shmUsable = options.allowShm && XShmQueryExtension(display);
    return true;
  }

  void releaseShm() {
    if (!shmImage) return;
    // The server is told to detach while shm still describes the segment; our own mapping goes
    // last.
    XShmDetach(display, &shm);
    XDestroyImage(shmImage);
    shmdt(shm.shmaddr);
    shmImage = nullptr;
    shm = {};
  }

  void releasePlain() {
    if (plainImage) XDestroyImage(plainImage);
    plainImage = nullptr;
  }

  // A shared segment of the screen's size, kept between grabs. False turns shared memory off.
  bool prepareShm(int width, int height) {
    // A grab of another size rebuilds the segment, so alternating between screens of different
    // sizes does so each time.
    if (shmImage && shmImage->width == width && shmImage->height == height) return true;
    releaseShm();
    const int screen = DefaultScreen(display);
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                    ZPixmap, nullptr, &shm, unsigned(width), unsigned(height));
    if (!image) return false;
    // Uses the row length Xlib computed, padding included: 1920 x 1080 at 32 bits per pixel is
    // 7680 x 1080 = 8294400 bytes.
    shm.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (shm.shmid < 0) {
      XDestroyImage(image);
      return false;
    }
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    bool attached = false;
    if (shm.shmaddr != reinterpret_cast<char*>(-1)) {
      ErrorTrap trap(display);
      XShmAttach(display, &shm);
      // XShmAttach only queues a request. finish() waits until the server has handled it, so a
      // refusal shows here and the attach is settled before the segment is marked for removal.
      attached = trap.finish() == 0;
    }
    // Marked for removal at once: the segment lives until both sides have detached.
    shmctl(shm.shmid, IPC_RMID, nullptr);
    if (!attached) {
      if (shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
      // The address is no longer mapped, or is the -1 of a failed shmat, so the image must not
      // keep it.
      image->data = nullptr;
      XDestroyImage(image);
      shm = {};
      return false;
    }
    shmImage = image;
    return true;
  }

  XImage* grabShm(const ScreenArea& area) {
    if (!shmUsable) return nullptr;
    if (!prepareShm(area.width, area.height)) {
      shmUsable = false;  // e.g. a server on another machine: no point in trying again
      return nullptr;
    }
    ErrorTrap trap(display);
    const Bool ok = XShmGetImage(display, DefaultRootWindow(display), shmImage, area.x, area.y, AllPlanes);
    // A failed grab returns null but leaves shmUsable set: the caller falls back to XGetImage this
    // time and tries shared memory again on the next grab.
    return ok && trap.finish() == 0 ? shmImage : nullptr;
  }

  XImage* grabPlain(const ScreenArea& area, std::string& error) {
    releasePlain();
    ErrorTrap trap(display);
    plainImage = XGetImage(display, DefaultRootWindow(display), area.x, area.y, unsigned(area.width),
                           unsigned(area.height), AllPlanes, ZPixmap);
    // An area reaching outside the root window, for example, makes the server answer BadMatch. The
    // code is fetched before plainImage is judged, so that the message can name the cause.
    if (const int code = trap.finish(); code || !plainImage) {
      error = code ? errorText(display, code, "screen capture failed") : "screen capture failed";
      releasePlain();
      return nullptr;
    }
    return plainImage;
  }
};

X11ScreenGrabber::X11ScreenGrabber() : X11ScreenGrabber(Options{}) {}

X11ScreenGrabber::X11ScreenGrabber(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

X11ScreenGrabber::~X11ScreenGrabber() = default;

std::unique_ptr<ScreenGrabber> make_screen_grabber() { return std::make_unique<X11ScreenGrabber>(); }

bool X11ScreenGrabber::lastGrabUsedShm() const { return impl_->lastShm; }

bool X11ScreenGrabber::listScreens(std::vector<ScreenArea>& screens, std::string& error) {
  screens.clear();
  if (!impl_->open(error)) return false;
  Display* d = impl_->display;
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(d, &eventBase, &errorBase)) {
    // Without XRandR the X screen itself is the only display there is.
    const int s = DefaultScreen(d);
    screens.push_back({"screen", 0, 0, DisplayWidth(d, s), DisplayHeight(d, s)});
    return true;
  }
  int count = 0;
  ErrorTrap trap(d);
  XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
  // A null list with a count of zero is not an error; it gives an empty list of screens.
  if (const int code = trap.finish(); code || (!monitors && count < 0)) {
    if (monitors) XRRFreeMonitors(monitors);
    error = code ? errorText(d, code, "listing monitors failed") : "listing monitors failed";
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    // A monitor may have no name atom; it is then listed with an empty name.
    char* name = m.name != None ? XGetAtomName(d, m.name) : nullptr;
    screens.push_back({name ? name : "", m.x, m.y, m.width, m.height});
    if (name) XFree(name);
  }
  if (monitors) XRRFreeMonitors(monitors);
  return true;
}

bool X11ScreenGrabber::grab(const ScreenArea& screen, ScreenFrame& frame, std::string& error) {
  if (!impl_->open(error)) return false;
  if (screen.width <= 0 || screen.height <= 0) {
    error = "screen capture failed: empty screen area";
    return false;
  }
  XImage* image = impl_->grabShm(screen);
  impl_->lastShm = image != nullptr;
  if (!image && !(image = impl_->grabPlain(screen, error))) return false;

  const int red = channelOffset(image->red_mask, image->byte_order);
  const int green = channelOffset(image->green_mask, image->byte_order);
  const int blue = channelOffset(image->blue_mask, image->byte_order);
  // Each channel must be a whole byte of a 32-bit pixel, since the frame describes channels by
  // byte offset.
  if (image->bits_per_pixel != 32 || red < 0 || green < 0 || blue < 0) {
    error = "screen capture failed: unsupported pixel format (" + std::to_string(image->bits_per_pixel) +
            " bits per pixel)";
    return false;
  }
  // The address passed on is that of the grabber's own image, whose pixels the next grab may
  // overwrite or free. Rows are bytes_per_line apart, which can be more than width x 4.
  frame = {reinterpret_cast<const std::uint8_t*>(image->data), image->width, image->height,
           std::size_t(image->bytes_per_line), red, green, blue};
  return true;
}

}  // namespace hinto::platform
