// Versions, manifests and minisign signatures made by the real minisign program.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sodium.h>

#include "update/manifest.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace fs = std::filesystem;
using namespace hinto::update;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so a failed step shows up in the caller's checks.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The encoded length macro counts the terminating NUL that sodium writes, so the last byte is cut
// off again before the text is returned.
std::string b64(const std::string& s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// The command goes through the shell with its output discarded; 0 means that it ran and succeeded.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A folder with two minisign key pairs and a signed file, made once.
struct Keys {
  fs::path dir;
  std::string pub_a, pub_b;  // Base64 of the key files, as the build carries them
  Keys() {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folders.
    dir = fs::temp_directory_path() / ("hinto-update-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // -W makes keys without a password, so neither this step nor the later signing stops at a
    // prompt.
    for (const char* k : {"a", "b"})
      if (run("minisign -G -W -f -p " + (dir / k).string() + ".pub -s " + (dir / k).string() + ".key") != 0)
        ADD_FAILURE() << "minisign is not installed";
    pub_a = b64(slurp(dir / "a.pub"));
    pub_b = b64(slurp(dir / "b.pub"));
  }
  ~Keys() { fs::remove_all(dir); }
  // Signs `data` with key `k`; `legacy` for the old form. Answers the .minisig text.
  std::string sign(const std::string& data, const char* k, bool legacy, const std::string& comment = "hinto 1.2.0") {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before minisign reads it.
    std::ofstream(dir / "file", std::ios::binary) << data;
    // The comment is placed between single quotes for the shell, so it must not contain one
    // itself.
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir / k).string() + ".key -m " +
                      (dir / "file").string() + " -t '" + comment + "'";
    // EXPECT rather than ASSERT, because an ASSERT can only return from a void function.
    EXPECT_EQ(run(cmd), 0) << cmd;
    return slurp(dir / "file.minisig");
  }
};

// Built on the first call, so minisign runs only when a test asks for keys; the folder is removed
// when the process exits normally.
Keys& keys() {
  static Keys k;
  return k;
}

}  // namespace

TEST(UpdateVersion, Precedence) {
  const char* ascending[] = {"0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.1.2", "v1.2.0", "1.10.0"};
  // Only neighbours are compared, so the list must stay in rising order. It covers numeric against
  // text order (beta.2 before beta.11, 1.2.0 before 1.10.0), a number before a word (alpha.1
  // before alpha.beta) and a pre-release before its release.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
    // Both must have parsed before they are dereferenced below.
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(compare(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_TRUE(compare(*parse_version("1.2.0+build.7"), *parse_version("1.2.0")) == 0);
  // Too few or too many core numbers, leading zeros, and empty pre-release or build parts are all
  // refused, not repaired.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b", "latest"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdateManifest, ValidationAndPlatformLookup) {
  // Fractions, numeric offsets and a lower-case t are accepted, and 29 February passes because
  // 2024 is a leap year.
  for (const char* good : {"2026-12-01T09:30:00Z", "2026-12-01T09:30:00.123+01:00", "2024-02-29t00:00:00-05:30"})
    EXPECT_TRUE(is_rfc3339(good)) << good;
  // These fail on a missing time, month 13, 29 February in a common year, hour 24, no offset, and
  // an offset without its colon.
  for (const char* bad : {"2026-12-01", "yesterday", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
                          "2026-12-01T24:00:00Z", "2026-12-01T09:30:00", "2026-12-01T09:30:00+0100"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;

  // Each body is paired with a fragment of the error it must cause, so a manifest refused for a
  // different reason still fails the test.
  const std::pair<const char*, const char*> invalid[] = {
      {"[]", "not a JSON object"},
      {R"({"notes":"x"})", "no version"},
      {R"({"version":"one"})", "not a semantic version"},
      {R"({"version":"1.2.0","pub_date":"last tuesday"})", "pub_date"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u"}}})", "lacks url or signature"},
      {R"({"version":"1.2.0","notes":5})", "wrong type"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u","signature":"s","size":-1}}})", "size"},
      {R"({"version":"1.2.0","url":"u","signature":"s","size":"big"})", "wrong type"},
  };
  for (const auto& [body, why] : invalid) {
    auto m = parse_manifest(body);
    ASSERT_FALSE(m.ok()) << body;
    EXPECT_NE(m.error().find(why), std::string::npos) << m.error();
  }

  // The order here is the order of preference. The manifest below lists the plain entry first, yet
  // the tar entry must be chosen because its target comes first in this list.
  const std::vector<std::string> targets{"linux-x86_64-tar", "linux-x86_64"};
  auto m = parse_manifest(R"({"version":"1.2.0","pub_date":"2026-12-01T09:30:00Z","platforms":{
      "linux-x86_64":{"url":"plain","signature":"s1"},"linux-x86_64-tar":{"url":"tar","signature":"s2"},
      "windows-x86_64":{"url":"win","signature":"s3"}}})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(find_download(*m, targets)->url, "tar");
  EXPECT_EQ(find_download(*m, targets)->size, std::nullopt);
  auto sized = parse_manifest(R"({"version":"1.2.0","platforms":{"linux-x86_64-tar":{"url":"t","signature":"s","size":1234}}})");
  ASSERT_TRUE(sized.ok()) << sized.error();
  EXPECT_EQ(find_download(*sized, targets)->size, 1234u);
  EXPECT_EQ(find_download(*m, {"linux-x86_64"})->url, "plain");
  // Without a platforms table, the top-level url serves whatever targets are asked for.
  auto top = parse_manifest(R"({"version":"1.2.0","url":"top","signature":"s"})");
  EXPECT_EQ(find_download(*top, targets)->url, "top");
  auto none = parse_manifest(R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"w","signature":"s"}}})");
  auto d = find_download(*none, targets);
  ASSERT_FALSE(d.ok());
  // The error has to name a target that was looked for, so a reader can tell which platform is
  // absent.
  EXPECT_NE(d.error().find("linux-x86_64"), std::string::npos);
}

TEST(UpdateSignature, MinisignFormsAndFailures) {
  auto& k = keys();
  std::string data(300000, 'x');
  data += "end";
  auto key = parse_public_key(k.pub_a);
  ASSERT_TRUE(key.ok()) << key.error();
  // The build may carry the key file's Base64, its text, or just its key line.
  std::string pub_text = slurp(k.dir / "a.pub");
  // The second form starts after the first newline, which drops the comment line and leaves the
  // key line.
  for (const std::string& form : {pub_text, pub_text.substr(pub_text.find('\n') + 1)}) {
    auto same = parse_public_key(form);
    ASSERT_TRUE(same.ok()) << form;
    EXPECT_EQ(same->key, key->key);
  }
  // Both signature forms go through the same checks, since the verifier has to hash the file for
  // one and not for the other.
  for (bool legacy : {false, true}) {
    std::string minisig = k.sign(data, "a", legacy);
    for (const std::string& form : {minisig, b64(minisig)}) {
      auto sig = parse_signature(form);
      ASSERT_TRUE(sig.ok()) << sig.error();
      EXPECT_EQ(sig->prehashed, !legacy);
      EXPECT_EQ(sig->trusted_comment, "hinto 1.2.0");
      auto good = verify(data, *key, *sig);
      EXPECT_TRUE(good.ok()) << (legacy ? "legacy " : "prehashed ") << good.error();
      std::string tampered = data;
      // One flipped bit, with the length unchanged, must be enough to break the signature.
      tampered[1000] ^= 1;
      EXPECT_EQ(verify(tampered, *key, *sig).error(), "the update's signature does not match its file");
    }
    // S + L is the same point multiple but not the signature: a malleable copy must not pass.
    auto malleable = parse_signature(minisig);
    static constexpr std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                               0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // Adds the two 32-byte numbers in place, lowest byte first; S is the second half of the
    // signature, hence the offset of 32. A sum of 0x1f0 stores 0xf0 and carries 1. Nothing is
    // carried out of the last byte, because S is below L and their sum stays under 2^253.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      unsigned sum = malleable->sig[32 + i] + order[i] + carry;
      malleable->sig[32 + i] = static_cast<std::uint8_t>(sum);
      carry = sum >> 8;
    }
    EXPECT_EQ(verify(data, *key, *malleable).error(), "the update's signature does not match its file")
        << (legacy ? "legacy" : "prehashed");
    // A changed trusted comment fails even though the file signature holds.
    auto sig = parse_signature(minisig);
    // Only the parsed comment changes; sig and global_sig stay as signed. The global signature
    // covers the comment, so the error must come from that second check.
    sig->trusted_comment = "hinto 9.9.9";
    EXPECT_EQ(verify(data, *key, *sig).error(), "the update signature's trusted comment does not verify");
  }
  // Signing again overwrites the shared file and its .minisig, which is harmless because the
  // earlier signatures were already read into memory. The data is the same, so only the key
  // differs.
  auto other = parse_signature(k.sign(data, "b", false));
  EXPECT_EQ(verify(data, *key, *other).error(), "the update was signed with another key");

  auto bad = parse_signature("%%% not base64 %%%");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "the update signature is not valid Base64");
  // The outer Base64 is valid here and the four lines are in place, but AAAA decodes to just three
  // bytes, too few for a signature.
  EXPECT_FALSE(parse_signature(b64("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n")).ok());
  // Valid Base64 again, but two bytes cannot hold an 8-byte id and a 32-byte key.
  EXPECT_FALSE(parse_public_key("RWQ=").ok());
}
