/*
 * Decodes what the capture code answers and builds the pictures that are fed into it. JPEG data
 * goes through libjpeg, with its fatal errors turned into a text. gridPicture and gridDifference
 * both take their colours from gridColour, so a change there alters the painted and the expected
 * side together.
 */
#include "testkit.h"

#include <csetjmp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace hinto::capture::testkit {

// The length must be a multiple of 4, and a character outside the alphabet, line breaks included,
// gives nullopt. An empty text gives an empty vector.
std::optional<std::vector<std::uint8_t>> decodeBase64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) { v[k] = 0; ++pad; continue; }
      // Once a '=' was seen only another '=' may follow, so "Zg=A" is rejected.
      if (pad || (v[k] = value(c)) < 0) return std::nullopt;
    }
    // Four values of 6 bits make three bytes, less one for each '='. "Zg==" has the values 25, 32,
    // 0, 0, so n is 0x660000 and only 0x66, the letter f, is written.
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(std::uint8_t(n >> 16));
    if (pad < 2) out.push_back(std::uint8_t(n >> 8));
    if (pad < 1) out.push_back(std::uint8_t(n));
  }
  return out;
}

namespace {
struct JumpError {
  // This has to stay the first member, because jumpOut casts libjpeg's pointer to it back to the
  // whole struct.
  jpeg_error_mgr base;
  std::jmp_buf jump;
};
// libjpeg does not expect error_exit to return, and its default version ends the process; the jump
// goes back to the setjmp in decodeJpeg instead.
void jumpOut(j_common_ptr info) { std::longjmp(reinterpret_cast<JumpError*>(info->err)->jump, 1); }
}  // namespace

DecodedJpeg decodeJpeg(const std::vector<std::uint8_t>& bytes) {
  DecodedJpeg out;
  // Frame type from the markers: SOF0 is the baseline frame.
  for (std::size_t i = 2; i + 3 < bytes.size();) {
    if (bytes[i] != 0xFF) break;
    const int marker = bytes[i + 1];
    // C4, C8 and CC fall inside this range but do not start a frame.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      out.baseline = marker == 0xC0;
      break;
    }
    // A segment's length counts its own two bytes but not the two of the marker, so a length of 16
    // moves i on by 18.
    i += 2 + ((bytes[i + 2] << 8) | bytes[i + 3]);
  }
  jpeg_decompress_struct info{};
  JumpError err{};
  info.err = jpeg_std_error(&err.base);
  err.base.error_exit = jumpOut;
  // setjmp gives 0 on the first pass and 1 when jumpOut returns here. It has to come before the
  // first libjpeg call that can fail.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    out.error = "not a decodable JPEG";
    return out;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  out.components = info.num_components;
  out.baseline = out.baseline && !info.progressive_mode && !info.arith_code;
  // The output format has to be chosen after the header is read and before decompression starts.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = int(info.output_width);
  out.height = int(info.output_height);
  out.rgb.resize(std::size_t(out.width) * out.height * 3);
  // jpeg_read_scanlines advances output_scanline, which moves the row pointer on and ends the
  // loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &out.rgb[std::size_t(info.output_scanline) * out.width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

// x and y must lie inside the picture. The pixel's fourth byte is left as it was.
void Picture::set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::uint8_t* p = &bytes[(std::size_t(y) * width + x) * 4];
  p[red] = r;
  p[green] = g;
  p[blue] = b;
}

Picture makePicture(int width, int height, int red, int green, int blue) {
  Picture p{width, height, red, green, blue, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0xEE)};
  return p;
}

// The remainder keeps values within a byte: block (3, 3) has a red sum of 269, which becomes 13.
Rgb gridColour(int bx, int by) {
  // Distinct in every channel so swapped channels or shifted blocks show.
  return {(bx * 70 + by * 13 + 20) % 256, (by * 60 + bx * 31 + 40) % 256, ((3 - bx) * 50 + by * 40 + 10) % 256};
}

Picture gridPicture(int width, int height) {
  Picture p = makePicture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = gridColour(x * 4 / width, y * 4 / height);
      p.set(x, y, std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b));
    }
  return p;
}

}  // namespace hinto::capture::testkit

namespace hinto::capture::testkit {
int gridDifference(const DecodedJpeg& image, int margin) {
  // Only the three inner borders at 1/4, 1/2 and 3/4 count, so pixels along the picture's outer
  // edges are compared too.
  auto nearBorder = [margin](double pos, int size) {
    for (int k = 1; k < 4; ++k)
      if (std::abs(pos - size * k / 4.0) < margin) return true;
    return false;
  };
  int worst = 0;
  for (int y = 0; y < image.height; ++y) {
    if (nearBorder(y + 0.5, image.height)) continue;
    for (int x = 0; x < image.width; ++x) {
      if (nearBorder(x + 0.5, image.width)) continue;
      const Rgb c = gridColour(x * 4 / image.width, y * 4 / image.height);
      const std::uint8_t* p = &image.rgb[(std::size_t(y) * image.width + x) * 3];
      worst = std::max({worst, std::abs(p[0] - c.r), std::abs(p[1] - c.g), std::abs(p[2] - c.b)});
    }
  }
  return worst;
}
}  // namespace hinto::capture::testkit
