// Password hashes (Argon2id) at the configured cost.
#include "features/common.hpp"

#include <sodium.h>

#include <stdexcept>

namespace hinto::features {

std::string hashPassword(const Config& cfg, const std::string& password) {
  // The interactive cost also applies to any setting other than "moderate" and "min", so a
  // misspelt value is not reported.
  unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  std::size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (cfg.passwordHashCost == "moderate") {
    ops = crypto_pwhash_OPSLIMIT_MODERATE;
    mem = crypto_pwhash_MEMLIMIT_MODERATE;
  } else if (cfg.passwordHashCost == "min") {
    ops = crypto_pwhash_OPSLIMIT_MIN;
    mem = crypto_pwhash_MEMLIMIT_MIN;
  }
  char out[crypto_pwhash_STRBYTES];
  // The result carries its own salt and cost, so verifyPassword needs no configuration and older
  // hashes still verify after the setting changes.
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

const std::string& dummyPasswordHash(const Config& cfg) {
  // Computed on the first call and then kept, so a different cfg passed later has no effect.
  // Checking a password against it takes the same work as against a real hash of that cost.
  static const std::string hash = hashPassword(cfg, randomHex(16));
  return hash;
}

bool verifyPassword(const std::string& hash, const std::string& password) {
  // No stored password is longer, and hashing a huge one would only cost time.
  if (password.size() > kMaxPasswordBytes) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace hinto::features
