/*
 * Parses minisign public keys and signatures and checks a file against them while its bytes
 * arrive. The parsers turn text into fixed-size fields; Verifier takes both, picks one of two
 * hashes by the signature's form, absorbs data in update and gives the verdict in finish. Call
 * finish once, after the last update, because it closes the hash. Success needs a matching key id,
 * a good signature over the file and a good one over the trusted comment.
 */
#include "update/minisign.h"

#include <cstring>
#include <vector>

#include <sodium.h>

namespace hinto::update {

namespace {

Result<std::vector<std::uint8_t>> base64(std::string_view text) {
  // Four characters carry three bytes, and the 3 extra cover rounding: 100 characters get 78
  // bytes, enough for the 74 of a signature line.
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return err("not valid Base64");
  out.resize(len);
  return out;
}

// The views point into the caller's text, which must outlive them. A final newline adds no empty
// line: "a\nb\n" gives two lines, "a\n\nb" three.
std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto i = s.find('\n');
    auto line = s.substr(0, i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (i == std::string_view::npos) break;
    s.remove_prefix(i + 1);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Text that is itself Base64 of the real text (the manifest form) is decoded once.
Result<std::string> unwrapped(std::string_view text, std::string_view first_line_prefix) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  if (starts_with(text, first_line_prefix)) return std::string(text);
  auto raw = base64(text);
  if (!raw.ok()) return err(raw.error());
  return std::string(raw->begin(), raw->end());
}

struct SodiumInit {
  SodiumInit() {
    int rc = sodium_init();  // 1 when already done; the hash calls need it done once
    (void)rc;
  }
};
void need_sodium() { static SodiumInit once; }

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  need_sodium();
  // A bare key line decodes to 42 bytes: two algorithm letters, 8 bytes of key id and 32 of key.
  auto raw = base64(text);
  // Not the key line itself: the key file's text, or Base64 of it.
  if (!raw.ok() || raw->size() != 42) {
    HINTO_TRY(plain, unwrapped(text, "untrusted comment:"));
    auto ls = lines(plain);
    // With fewer than two lines this decodes nothing, and the length test below refuses the
    // result.
    raw = base64(ls.size() >= 2 ? ls[1] : std::string_view{});
  }
  if (!raw.ok() || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return err("the update public key is not a minisign Ed25519 key");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<Signature> parse_signature(std::string_view text) {
  need_sodium();
  auto plain = unwrapped(text, "untrusted comment:");
  if (!plain.ok()) return err("the update signature is " + plain.error());
  auto ls = lines(*plain);
  // The four lines are the untrusted comment, the signature, the trusted comment and the signature
  // over that comment. The count is tested first, so the indexing stays in range; further lines
  // are ignored.
  if (ls.size() < 4 || !starts_with(ls[0], "untrusted comment:") || !starts_with(ls[2], "trusted comment: "))
    return err("the update signature is not a minisign signature");
  auto sig = base64(ls[1]);
  if (!sig.ok()) return err("the update signature is " + sig.error());
  // The 74 bytes are two letters, 8 of key id and 64 of signature. "Ed" signs the file itself,
  // "ED" its BLAKE2b hash.
  if (sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
    return err("the update signature is not a minisign Ed25519 signature");
  auto global = base64(ls[3]);
  if (!global.ok()) return err("the update signature's trusted comment signature is " + global.error());
  if (global->size() != 64) return err("the update signature's trusted comment signature has the wrong length");
  Signature s;
  s.prehashed = (*sig)[1] == 'D';
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.sig.data(), sig->data() + 10, 64);
  // The prefix is cut off because the second signature covers just the text behind it.
  s.trusted_comment = std::string(ls[2].substr(std::strlen("trusted comment: ")));
  std::memcpy(s.global_sig.data(), global->data(), 64);
  return s;
}

// One of the two states is set up, chosen by sig_.prehashed; the constructor, update and finish
// must all branch on that same flag.
struct Verifier::Hash {
  crypto_generichash_state blake;   // pre-hashed form
  crypto_hash_sha512_state sha512;  // legacy form: Ed25519's own SHA-512(R || A || M), fed as it comes
};

namespace {

// The second half of Ed25519 verification, done on the streamed SHA-512 so the legacy form never
// holds the whole archive in memory: [S]B == R + [k]A, with S canonical and R, A proper points.
bool ed25519_check(const std::array<std::uint8_t, 64>& sig, const std::array<std::uint8_t, 32>& key,
                   const std::uint8_t (&hram)[crypto_hash_sha512_BYTES]) {
  const std::uint8_t* r = sig.data();
  const std::uint8_t* s = sig.data() + 32;
  // The reduction takes 64 bytes, so S is widened with zeros in its high half, which leaves its
  // little-endian value unchanged.
  std::uint8_t wide[64] = {};
  std::memcpy(wide, s, 32);
  std::uint8_t s_reduced[32];
  crypto_core_ed25519_scalar_reduce(s_reduced, wide);
  // S changes here if it was not below the group order. Without this test, S plus the order would
  // pass as a second signature for the same file.
  if (sodium_memcmp(s_reduced, s, 32) != 0) return false;
  if (!crypto_core_ed25519_is_valid_point(r) || !crypto_core_ed25519_is_valid_point(key.data())) return false;
  std::uint8_t k[32], sb[32], ka[32], rka[32];
  crypto_core_ed25519_scalar_reduce(k, hram);
  // The unclamped calls are needed because S and k are already the exact scalars; clamping would
  // alter their bits and break the equation.
  if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0) return false;
  if (crypto_scalarmult_ed25519_noclamp(ka, k, key.data()) != 0) return false;
  if (crypto_core_ed25519_add(rka, r, ka) != 0) return false;
  return sodium_memcmp(sb, rka, 32) == 0;
}

}  // namespace

Verifier::Verifier(PublicKey key, Signature sig) : key_(key), sig_(std::move(sig)) {
  need_sodium();
  hash_ = new Hash;
  if (sig_.prehashed) {
    crypto_generichash_init(&hash_->blake, nullptr, 0, crypto_generichash_BYTES_MAX);
  } else {
    crypto_hash_sha512_init(&hash_->sha512);
    // R and the public key go in before any file data, since the legacy hash covers R, A and the
    // message in that order.
    crypto_hash_sha512_update(&hash_->sha512, sig_.sig.data(), 32);
    crypto_hash_sha512_update(&hash_->sha512, key_.key.data(), key_.key.size());
  }
}

// Hash is complete only in this file, so the delete belongs here.
Verifier::~Verifier() { delete hash_; }

void Verifier::update(const std::uint8_t* data, std::size_t size) {
  if (sig_.prehashed) crypto_generichash_update(&hash_->blake, data, size);
  else crypto_hash_sha512_update(&hash_->sha512, data, size);
}

Status Verifier::finish() {
  // The id is a label and proves nothing by itself; comparing it first gives a clearer message
  // than a failed signature would.
  if (sig_.key_id != key_.key_id) return err("the update was signed with another key");
  bool good;
  if (sig_.prehashed) {
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&hash_->blake, digest, sizeof digest);
    // In this form the signed message is the 64-byte digest, not the file.
    good = crypto_sign_verify_detached(sig_.sig.data(), digest, sizeof digest, key_.key.data()) == 0;
  } else {
    std::uint8_t hram[crypto_hash_sha512_BYTES];
    crypto_hash_sha512_final(&hash_->sha512, hram);
    good = ed25519_check(sig_.sig, key_.key, hram);
  }
  if (!good) return err("the update's signature does not match its file");
  // The comment's signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this one signature.
  std::string global(reinterpret_cast<const char*>(sig_.sig.data()), sig_.sig.size());
  global += sig_.trusted_comment;
  if (crypto_sign_verify_detached(sig_.global_sig.data(), reinterpret_cast<const std::uint8_t*>(global.data()),
                                  global.size(), key_.key.data()) != 0)
    return err("the update signature's trusted comment does not verify");
  return ok_status();
}

// For data already in memory; it takes the same path as a streamed file, as a single update.
Status verify(std::string_view data, const PublicKey& key, const Signature& sig) {
  Verifier v(key, sig);
  v.update(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  return v.finish();
}

}  // namespace hinto::update
