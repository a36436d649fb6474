/*
 * Checks the pure text and byte building behind the Discord link, with no socket. Texts are
 * shortened, put into JSON payloads and wrapped in frames, and each step is compared with exact
 * expected bytes. The nonce is passed in as an argument, which keeps the payload texts
 * predictable; its random generator is tested apart.
 */
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>

#include "activity.h"
#include "frame.h"

using namespace hinto::discord;

namespace {
// Repeats whole strings, so a multi-byte character can be repeated without being split.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
}  // namespace

// The limit counts bytes, but a cut may not split a character. 128 / 3 leaves room for 42
// three-byte characters (126 bytes), and 127 letters followed by a two-byte character would make
// 129, so that character is dropped whole.
TEST(Shorten, KeepsAtMost128BytesOfWholeCharacters) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {repeat("a", 200), repeat("a", 128)},
      {repeat("a", 128), repeat("a", 128)},
      {repeat("\xC3\xA9", 100), repeat("\xC3\xA9", 64)},                // é: 64 characters, 128 bytes
      {repeat("\xE2\x82\xAC", 100), repeat("\xE2\x82\xAC", 42)},        // €: 42 characters, 126 bytes
      {repeat("\xF0\x9F\x8E\xAE", 40), repeat("\xF0\x9F\x8E\xAE", 32)},  // 🎮: 32 characters, 128 bytes
      {repeat("a", 127) + "\xC3\xA9", repeat("a", 127)},
      {repeat("a", 126) + "\xE2\x82\xAC", repeat("a", 126)},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shorten_utf8(c.text), c.want) << c.text.size() << " bytes";
  }
}

TEST(Frame, HeaderIsOpcodeThenLengthLittleEndian) {
  auto f = encode_frame(kFrame, "{}");
  const unsigned char want[] = {1, 0, 0, 0, 2, 0, 0, 0, '{', '}'};
  EXPECT_EQ(f, std::string(reinterpret_cast<const char*>(want), sizeof want));

  // Four different opcode bytes reveal any swap, and 300 is 0x012C, so the length needs two bytes:
  // 2C, then 01. The total is 8 + 300 = 308.
  auto big = encode_frame(0x01020304, std::string(300, 'x'));
  ASSERT_EQ(big.size(), 308u);
  const unsigned char head[] = {0x04, 0x03, 0x02, 0x01, 0x2C, 0x01, 0x00, 0x00};
  EXPECT_EQ(big.substr(0, 8), std::string(reinterpret_cast<const char*>(head), sizeof head));

  std::array<std::byte, kHeaderSize> bytes;
  // The round trip goes through std::byte because decode_header() takes the header in that form.
  for (std::size_t i = 0; i < kHeaderSize; ++i) bytes[i] = static_cast<std::byte>(big[i]);
  auto h = decode_header(bytes);
  EXPECT_EQ(h.opcode, 0x01020304u);
  EXPECT_EQ(h.length, 300u);
}

TEST(Payload, HandshakeAndActivityTexts) {
  EXPECT_EQ(handshake_payload("1234567890123456789"), R"({"v":1,"client_id":"1234567890123456789"})");
  const std::string assets =
      R"("assets":{"large_image":"hinto_logo","large_text":"Hinto )"
      "\xE2\x80\x94"
      R"( AI gaming companion"})";
  EXPECT_EQ(set_activity_payload(7, std::string("Say \"hi\""), std::string("Mage \xC2\xB7 12"), "n-1"),
            R"({"cmd":"SET_ACTIVITY","args":{"pid":7,"activity":{"state":"Mage )"
            "\xC2\xB7"
            R"( 12","details":"Say \"hi\"",)" + assets + R"(}},"nonce":"n-1"})");
  EXPECT_EQ(set_activity_payload(7, std::nullopt, std::nullopt, "n-2"),
            R"({"cmd":"SET_ACTIVITY","args":{"pid":7,"activity":{)" + assets + R"(}},"nonce":"n-2"})");
  // The payload builder does the shortening itself: 200 letters go in and 128 come out.
  EXPECT_EQ(set_activity_payload(7, repeat("a", 200), std::nullopt, "n"),
            R"({"cmd":"SET_ACTIVITY","args":{"pid":7,"activity":{"details":")" + repeat("a", 128) + R"(",)" +
                assets + R"(}},"nonce":"n"})");
  EXPECT_EQ(clear_activity_payload(7, "n-3"), R"({"cmd":"SET_ACTIVITY","args":{"pid":7,"activity":null},"nonce":"n-3"})");
}

TEST(Payload, NonceIsAFreshVersion4Uuid) {
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto a = new_nonce(), b = new_nonce();
  EXPECT_TRUE(std::regex_match(a, v4)) << a;
  EXPECT_TRUE(std::regex_match(b, v4)) << b;
  // Two calls in a row must differ, which a fixed but well-formed value would fail.
  EXPECT_NE(a, b);
}
