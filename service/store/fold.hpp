#pragma once
#include <optional>
#include <string>
#include <utility>
#include <string_view>

struct sqlite3;

namespace hinto::store {

// Lower-cases ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters so that searches
// ignore case in the languages the client speaks. Other characters pass through unchanged.
std::string fold(const std::string& utf8);

// Every letter fold() changes and what it becomes, as two equally long UTF-8 strings, so a
// database without fold() can do the same with translate().
std::pair<std::string, std::string> foldPairs();

// Decodes padded standard Base64; nothing for anything else.
std::optional<std::string> unbase64(std::string_view text);

// Registers fold() as the SQL function hinto_fold(text), and unbase64() as hinto_unbase64(text)
// for the migration that moves inline screenshots out.
void registerFold(sqlite3* db);

}  // namespace hinto::store
