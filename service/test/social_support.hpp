#pragma once
// Players for social tests: signed-up accounts with their ids and friend codes, made friends
// through the real endpoints, and a small JPEG.
#include <string>

#include "support.hpp"

namespace hinto::test {

struct Player {
  std::string token, id, name, code;
};

Player player(Service& s, const std::string& name);
void befriend(Service& s, const Player& a, const Player& b);
std::string jpegDataUrl(int width = 16, int height = 12);

}  // namespace hinto::test
