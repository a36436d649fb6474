#pragma once
#include <string>

struct sqlite3;

namespace hinto::store {

// Lower-cases ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters so that searches
// ignore case in the languages the client speaks. Other characters pass through unchanged.
std::string fold(const std::string& utf8);

// Registers fold() as the SQL function hinto_fold(text).
void registerFold(sqlite3* db);

}  // namespace hinto::store
