// Which URLs leave the app, and where the web view may go.
#include <gtest/gtest.h>

#include "platform/web_policy.h"

namespace {

TEST(UrlPolicy, OnlyWebMailAndPhoneSchemes) {
  for (const char* url : {"https://example.com/a?b#c", "HTTP://example.com", "mailto:a@b.c", "tel:+123",
                          "Https://x"})
    EXPECT_TRUE(hinto::platform::check_openable_url(url).ok()) << url;
  for (const char* url : {"data:text/html,<b>x</b>", "file:///etc/passwd", "javascript:alert(1)",
                          "hinto://app/index.html", "ftp://x", "http:/x", "https://", "http:///x", "mailto:",
                          " https://x", "https://x y", "https://x\n", "://x", "example.com", "",
                          "smb://host/share"}) {
    auto r = hinto::platform::check_openable_url(url);
    EXPECT_FALSE(r.ok()) << url;
  }
}

TEST(UrlPolicy, NavigationStaysInTheApp) {
  for (const char* uri : {"hinto://app/index.html", "hinto://app", "hinto://app/assets/x.js?v=1", "about:blank",
                          "about:srcdoc", "https://www.youtube-nocookie.com/embed/abc?autoplay=1"})
    EXPECT_TRUE(hinto::platform::navigation_allowed(uri)) << uri;
  for (const char* uri : {"hinto://apple/index.html", "hinto://app.evil/", "hinto://other/", "https://example.com/",
                          "http://127.0.0.1:8787/", "data:text/html,x", "file:///etc/passwd", "javascript:alert(1)",
                          "https://www.youtube.com/watch?v=abc", "https://www.youtube-nocookie.com.evil/embed/",
                          "about:blank#x", ""})
    EXPECT_FALSE(hinto::platform::navigation_allowed(uri)) << uri;
}

// The flags in each request are audio, video and display. The embedded player's page may be
// navigated to, yet it gets no microphone.
TEST(MediaPolicy, OnlyTheMicrophoneAndOnlyForOurPage) {
  using hinto::platform::MediaRequest;
  struct Case {
    MediaRequest request;
    bool allowed;
  } cases[] = {
      {{"hinto://app/index.html", true, false, false}, true},
      {{"hinto://app/index.html", false, true, false}, false},   // camera
      {{"hinto://app/index.html", true, true, false}, false},    // microphone with camera
      {{"hinto://app/index.html", true, false, true}, false},    // with the screen
      {{"hinto://app/index.html", false, false, false}, false},  // nothing named
      {{"https://www.youtube-nocookie.com/embed/abc", true, false, false}, false},
      {{"hinto://apple/index.html", true, false, false}, false},
      {{"", true, false, false}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hinto::platform::media_request_allowed(c.request), c.allowed)
        << c.request.page_uri << " audio=" << c.request.audio << " video=" << c.request.video
        << " display=" << c.request.display;
}

// Field names are matched after percent-decoding and without regard to case, but a kept field
// stays as written: "%61ttach" reads as "attach" and is dropped, while "Body=y" keeps its capital.
// When no field is left, the "?" goes as well.
TEST(UrlPolicy, MailLinksKeepOnlyTheAddressSubjectAndBody) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"mailto:a@b.c?subject=Hi&body=Text", "mailto:a@b.c?subject=Hi&body=Text"},
      {"mailto:a@b.c?attach=/etc/passwd", "mailto:a@b.c"},
      {"mailto:a@b.c?ATTACH=~/.ssh/id_rsa&subject=x", "mailto:a@b.c?subject=x"},
      {"mailto:a@b.c?%61ttach=/etc/shadow&Body=y&cc=d@e.f&bcc=g@h.i&attachment=z", "mailto:a@b.c?Body=y"},
      {"MAILTO:a@b.c?subject=s#frag", "mailto:a@b.c?subject=s"},
      {"mailto:a@b.c?", "mailto:a@b.c"},
      {"https://example.com/?attach=x", "https://example.com/?attach=x"},  // only mail links change
  };
  for (const auto& c : cases) {
    auto r = hinto::platform::openable_url(c.url);
    // Stops here on an error, because the next line reads the result's value.
    ASSERT_TRUE(r.ok()) << c.url << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.url;
  }
  // The function that rewrites a URL must also refuse what may not be opened.
  EXPECT_FALSE(hinto::platform::openable_url("file:///x").ok());
}

}  // namespace
