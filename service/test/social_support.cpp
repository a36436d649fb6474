#include "social_support.hpp"

#include <jpeglib.h>
#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace hinto::test {

Player player(Service& s, const std::string& name) {
  Player p;
  p.token = s.signup(name + "@example.com");
  auto me = s.call("GET", "/me", std::nullopt, p.token);
  p.id = me.data["user"]["id"];
  p.name = me.data["user"]["displayName"];
  p.code = me.data["user"]["friendCode"];
  return p;
}

void befriend(Service& s, const Player& a, const Player& b) {
  auto r = s.call("POST", "/friends/request", json{{"friendCode", b.code}}, a.token);
  if (r.status != 200) throw std::runtime_error("friend request failed: " + r.body);
  auto in = s.call("GET", "/friends/requests", std::nullopt, b.token);
  for (auto& req : in.data["incoming"])
    if (req["userId"] == a.id) s.call("POST", "/friends/" + req["id"].get<std::string>() + "/accept", json::object(), b.token);
}

std::string jpegDataUrl(int width, int height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < width; ++x) row[x * 3] = static_cast<unsigned char>(x * 7 + c.next_scanline);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string b64(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), out, size, sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.size() - 1);
  free(out);
  return "data:image/jpeg;base64," + b64;
}

}  // namespace hinto::test
