// Signature check of a 100 MB update archive, both minisign forms, against the target of 0.5 s.
// Usage: verify_bench FILE FILE.minisig(prehashed) FILE.legacy.minisig PUBKEY_FILE
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "update/minisign.h"

namespace {
std::string slurp(const char* p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: verify_bench FILE PREHASHED.minisig LEGACY.minisig KEY.pub\n");
    return 2;
  }
  std::string data = slurp(argv[1]);
  auto key = hinto::update::parse_public_key(slurp(argv[4]));
  if (!key.ok()) return std::fprintf(stderr, "%s\n", key.error().c_str()), 1;
  double mb = data.size() / 1e6;
  const std::pair<const char*, const char*> forms[] = {{"prehashed (BLAKE2b-512)", argv[2]}, {"legacy", argv[3]}};
  for (const auto& [name, file] : forms) {
    auto sig = hinto::update::parse_signature(slurp(file));
    if (!sig.ok()) return std::fprintf(stderr, "%s\n", sig.error().c_str()), 1;
    // The fastest of five runs counts, so one slowed by other work on the machine does not decide
    // the result; the start value only has to be above any real time.
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
      auto t0 = std::chrono::steady_clock::now();
      // Fed in 64 KiB pieces, as the download hands them over.
      hinto::update::Verifier v(*key, *sig);
      // The last piece is the remainder: 100,000 bytes go in as 65,536 and then 34,464. An empty
      // file makes no update() call and goes straight to finish().
      for (std::size_t i = 0; i < data.size(); i += 65536)
        v.update(reinterpret_cast<const std::uint8_t*>(data.data()) + i, std::min<std::size_t>(65536, data.size() - i));
      // finish() is inside the timed span, while reading the files and parsing key and signature
      // are outside it. The clock is read before the status is looked at, and a failed check ends
      // the program without a figure.
      auto st = v.finish();
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!st.ok()) return std::fprintf(stderr, "%s: %s\n", name, st.error().c_str()), 1;
      best = std::min(best, s);
    }
    std::printf("%-24s %.1f MB in %.3f s = %.0f MB/s (target <= 0.5 s: %s)\n", name, mb, best, mb / best,
                best <= 0.5 ? "met" : "MISSED");
  }
  return 0;
}
