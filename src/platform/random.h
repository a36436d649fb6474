// The system's cryptographic random source.
#pragma once

#include <cstddef>
#include <span>

#include "base/result.h"

namespace hinto::platform {

Status fill_random(std::span<std::byte> out);

}  // namespace hinto::platform
