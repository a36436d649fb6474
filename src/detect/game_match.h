#pragma once
// Matching running processes against the client's game catalogue.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hinto::detect {

// One catalogue record as the client sent it; views into the caller's argument.
struct GameRecord {
  std::string_view exe;
  std::string_view name;
  std::string_view slug;
};

// Same length, and equal when ASCII letters A–Z are compared without regard to case; every
// other byte must be identical (so "É" and "é" differ). Allocates nothing.
bool same_exe_name(std::string_view process, std::string_view exe) noexcept;

// The record that matches the first process, in snapshot order, that matches any record;
// for that process the first matching record in list order wins.
std::optional<std::size_t> find_running_game(std::span<const std::string> processes,
                                             std::span<const GameRecord> games);

}  // namespace hinto::detect
