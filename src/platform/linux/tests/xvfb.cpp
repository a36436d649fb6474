/*
 * Starts an X server as a child process and paints a picture on its root window. The constructor
 * forks, then blocks until the child reports its display number through a pipe; success leaves
 * display_ filled, failure leaves error_ filled. The destructor stops the child in either case.
 * Painting opens its own connection to the named display, so the server must be up first.
 */
#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <cstring>

namespace hinto::capture::testkit {

Xvfb::Xvfb(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
    const int out = dup(fds[1]);       // without O_CLOEXEC, so Xvfb inherits it
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    const std::string fd = std::to_string(out);
    // Without -noreset the server would reset once its last client left, and the background set by
    // showOnRoot would go with it.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its write end: if the child dies early, read then returns 0 at once
  // instead of poll waiting out its limit.
  close(fds[1]);
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    return;
  }
  // Xvfb writes its display number once it accepts connections. A loaded machine can be slow.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The 60 second limit applies to each wait, not to the whole loop. The number may arrive in
  // pieces, so only the newline ends it: "12\n" becomes ":12".
  while (number.find('\n') == std::string::npos && poll(&p, 1, 60000) > 0) {
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, std::size_t(n));
  }
  close(fds[0]);
  if (number.empty() || number.find('\n') == std::string::npos) {
    error_ = "Xvfb did not start (is the xvfb package installed?)";
    return;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
}

Xvfb::~Xvfb() {
  // A failed pipe or fork leaves pid_ at -1, and kill(-1) would signal every process the user may
  // signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool showOnRoot(const std::string& displayName, Picture& picture) {
  if (picture.red != 2 || picture.green != 1 || picture.blue != 0) return false;
  Display* d = XOpenDisplay(displayName.c_str());
  if (!d) return false;
  const int s = DefaultScreen(d);
  const Window root = RootWindow(d, s);
  // Rows are packed without gaps: 1920 pixels make 7680 bytes.
  XImage* image = XCreateImage(d, DefaultVisual(d, s), 24, ZPixmap, 0, reinterpret_cast<char*>(picture.bytes.data()),
                               unsigned(picture.width), unsigned(picture.height), 32, picture.width * 4);
  if (!image) {
    XCloseDisplay(d);
    return false;
  }
  const Pixmap pixmap = XCreatePixmap(d, root, unsigned(picture.width), unsigned(picture.height), 24);
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, unsigned(picture.width), unsigned(picture.height));
  // The background stays on screen whatever windows come and go above it.
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  XFreeGC(d, gc);
  // The server keeps the pixmap alive while the root's background refers to it.
  XFreePixmap(d, pixmap);
  image->data = nullptr;  // owned by the picture
  XDestroyImage(image);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

}  // namespace hinto::capture::testkit
