// minisign signatures (Ed25519), both the legacy form over the file and the pre-hashed form over
// its BLAKE2b-512 hash, with the trusted comment checked too. libsodium does the cryptography.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hinto::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over BLAKE2b-512 of the file; "Ed": over the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> sig{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_sig{};
};

// The key as the build carries it: Base64 of a minisign public key file, or the file's text, or
// just its key line.
Result<PublicKey> parse_public_key(std::string_view text);

// A manifest's `signature`: Base64 of a .minisig file's text, or that text itself.
Result<Signature> parse_signature(std::string_view text);

// Streaming check of a file against a signature: feed the bytes in order, then finish.
class Verifier {
 public:
  Verifier(PublicKey key, Signature sig);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;
  void update(const std::uint8_t* data, std::size_t size);
  Status finish();

 private:
  PublicKey key_;
  Signature sig_;
  struct Hash;
  Hash* hash_ = nullptr;
};

// One-shot form of the above.
Status verify(std::string_view data, const PublicKey& key, const Signature& sig);

}  // namespace hinto::update
