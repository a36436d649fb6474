/*
 * Compresses a packed RGB picture to JPEG in memory through libjpeg. A fatal libjpeg error must
 * not return to the library, so the installed handler formats the message and jumps back into
 * encodeJpeg, which answers it as an error result.
 */
#include "jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>

namespace hinto::capture {

namespace {

// libjpeg's default error handler exits the process; this one jumps back with the message.
struct ErrorManager {
  // Must stay the first member: libjpeg hands back a pointer to this base, and onError casts it to
  // the whole struct.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  info->err->format_message(info, err->message);
  std::longjmp(err->jump, 1);
}

}  // namespace

Result<std::vector<std::uint8_t>> encodeJpeg(const RgbImage& image, int quality) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < std::size_t(image.width) * image.height * 3)
    return err("cannot encode an empty image");

  jpeg_compress_struct info{};
  ErrorManager errors{};
  // Only plain data lives across setjmp; the buffer is owned through `info`'s destination.
  unsigned char* volatile buffer = nullptr;
  unsigned long size = 0;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = onError;
  // Answers 0 when set and 1 when onError jumps here. It precedes jpeg_create_compress because
  // that call can already fail.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return err(std::string("JPEG encoding failed: ") + errors.message);
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, const_cast<unsigned char**>(&buffer), &size);
  info.image_width = JDIMENSION(image.width);
  info.image_height = JDIMENSION(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space and include a quality, so this goes after the former and
  // before jpeg_set_quality.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);  // TRUE: baseline-compatible quantisation tables
  jpeg_start_compress(&info, TRUE);
  const std::size_t rowBytes = std::size_t(image.width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&image.pixels[info.next_scanline * rowBytes]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  // Destroying the compressor does not release the memory destination's buffer.
  std::free(buffer);
  return bytes;
}

}  // namespace hinto::capture
