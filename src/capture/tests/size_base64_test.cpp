/*
 * Tests the size rule for screenshots and the Base64 encoder with fixed inputs and expected
 * results. The encoder is tried both as base64, which returns a new string, and as appendBase64,
 * which adds to an existing one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base64.h"
#include "size_rule.h"

namespace hinto::capture {
namespace {

TEST(SizeRule, FitsInside1568KeepingAspectRatio) {
  struct Case { int w, h, fitW, fitH; };
  // For 1569 × 1568 the factor is 1568 / 1569, so the height comes to about 1567.0006 and rounds
  // to 1567.
  const Case cases[] = {
      {2560, 1440, 1568, 882},   // the common desktop
      {1920, 1080, 1568, 882},
      {1280, 720, 1280, 720},    // small enough: untouched
      {1440, 2560, 882, 1568},   // portrait
      {1568, 1568, 1568, 1568},  // exactly at the limit: not scaled
      {1569, 1568, 1568, 1567},
      {3840, 2160, 1568, 882},
      {3440, 1440, 1568, 656},   // 656.37 rounds down
      {5120, 1441, 1568, 441},   // 441.3
      {10000, 3, 1568, 1},       // 0.47 would round to 0: at least one pixel
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitWithin(c.w, c.h), (Size{c.fitW, c.fitH})) << c.w << "x" << c.h;
  }
}

TEST(Base64, MatchesKnownVectors) {
  // The entry of three zero bytes gives its length explicitly, because a string made from the
  // literal alone would end at the first zero.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},  // the two non-alphanumeric characters
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& [plain, encoded] : vectors) {
    const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64(bytes), encoded) << plain;
  }
}

TEST(Base64, LongInputHasNoLineBreaksAndAppends) {
  std::vector<std::uint8_t> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7);
  std::string out = "prefix,";
  appendBase64(bytes, out);
  // 1000 bytes make 333 full groups and one with a single byte, so 334 * 4 = 1336 characters
  // follow the prefix.
  ASSERT_EQ(out.size(), 7u + 1336u);
  EXPECT_EQ(out.substr(0, 7), "prefix,");
  EXPECT_EQ(out.find_first_of("\r\n"), std::string::npos);
  // The full groups use up 999 bytes, so the last four characters encode the final byte alone.
  EXPECT_EQ(out.substr(out.size() - 4), base64(std::vector<std::uint8_t>(bytes.end() - 1, bytes.end())));
}

}  // namespace
}  // namespace hinto::capture
