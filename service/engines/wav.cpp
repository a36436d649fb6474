// RIFF/WAVE reading for uploaded utterances: chunks are walked, not assumed at fixed offsets.
#include <cstring>

#include "engines/transcriber.hpp"

namespace hinto::engines {

namespace {

// Checks an uploaded recording and copies its samples into a PcmAudio. It steps from chunk to
// chunk, accepts only uncompressed 16 kHz mono 16-bit audio, and finishes at the first data chunk,
// so the format chunk has to come earlier. The little-endian readers do no bounds checks; parseWav
// makes sure the bytes exist before it calls them. A rejection sets a player-readable message and
// returns false.
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

bool fail(std::string& error, const char* text) {
  error = text;
  return false;
}

}  // namespace

bool parseWav(std::string_view b, PcmAudio& out, std::string& error) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
    return fail(error, "The audio is not a WAV file.");
  bool haveFormat = false;
  std::size_t at = 12;
  // A chunk header takes eight bytes; a shorter remainder at the end is ignored.
  while (at + 8 <= b.size()) {
    std::string_view id = b.substr(at, 4);
    std::size_t size = u32(b, at + 4);
    std::size_t body = at + 8;
    if (id == "fmt ") {
      // Only the first 16 bytes of the format are read, and a longer chunk is accepted with its
      // extra bytes skipped.
      if (size < 16 || body + 16 > b.size()) return fail(error, "The WAV file's format header is damaged.");
      std::uint16_t format = u16(b, body), channels = u16(b, body + 2), bits = u16(b, body + 14);
      std::uint32_t rate = u32(b, body + 4);
      if (format != 1) return fail(error, "The WAV audio must be uncompressed PCM.");
      if (channels != 1 || bits != 16 || rate != 16000)
        return fail(error, "The WAV audio must be 16 kHz, mono, 16-bit.");
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) return fail(error, "The WAV file has no format header before its data.");
      // The loop condition guarantees body <= b.size(), so this subtraction cannot wrap, whereas
      // adding a huge size to body could.
      if (size > b.size() - body) return fail(error, "The WAV file is shorter than its header says.");
      if (size % 2) return fail(error, "The WAV data ends in the middle of a sample.");
      out.sampleRate = 16000;
      out.samples.resize(size / 2);
      for (std::size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] = static_cast<std::int16_t>(u16(b, body + 2 * i));
      if (out.samples.empty()) return fail(error, "The WAV file holds no audio.");
      return true;
    }
    // Another chunk that runs past the end stops the walk, and the message below depends on
    // whether a format was seen.
    if (size > b.size() - body) break;
    // A 5-byte chunk at offset 12 has its body at 20 and ends at 25; the padding byte puts the
    // next header at 26.
    at = body + size + (size & 1);  // chunks are padded to an even length
  }
  return fail(error, haveFormat ? "The WAV file has no audio data." : "The WAV file has no format header.");
}

}  // namespace hinto::engines
