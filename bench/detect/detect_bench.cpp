// detect_game with 1,000 running processes against a 10,000-record catalogue.
// Target: median <= 5 ms per call. The baseline is the obvious implementation that makes
// lower-case copies of both names for every comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "detect_game.h"
#include "platform/process_list.h"

namespace {

constexpr int kProcesses = 1000;
constexpr int kRecords = 10000;

// Steps a linear congruential generator whose unsigned arithmetic wraps modulo 2^64. The caller's
// seed advances, so successive calls go on in one sequence. The high bits are used because the low
// bits of such a generator repeat after short periods. Values 0–25 give a–z and 26–51 give A–Z: 27
// becomes 'B'.
std::string random_name(std::uint64_t& seed, std::size_t len) {
  std::string s;
  for (std::size_t i = 0; i < len; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    int r = static_cast<int>((seed >> 33) % 52);
    s.push_back(static_cast<char>(r < 26 ? 'a' + r : 'A' + r - 26));
  }
  return s;
}

// Holds the same catalogue twice: as JSON for the whole command and as parsed records for the
// matcher alone.
struct Fixture {
  nlohmann::json args;
  std::vector<hinto::detect::GameRecord> records;
  std::vector<std::string> processes;
};

// Realistic: names of mixed lengths. Adversarial: every process differs from a catalogue exe
// only in its last byte, so every comparison of equal length runs to the end.
Fixture make_fixture(bool adversarial) {
  Fixture f;
  std::uint64_t seed = 12345;
  f.args["games"] = nlohmann::json::array();
  std::vector<std::string> exes;
  for (int i = 0; i < kRecords; ++i) {
    // 4 to 20 letters plus the extension, so 8 to 24 characters.
    std::string exe = random_name(seed, 4 + i % 17) + ".exe";
    exes.push_back(exe);
    f.args["games"].push_back({{"name", "Game " + std::to_string(i)},
                               {"slug", "game-" + std::to_string(i)},
                               {"exe", exe},
                               {"steamAppId", std::to_string(100000 + i)}});
  }
  for (int i = 0; i < kProcesses; ++i) {
    if (adversarial) {
      // The step of 7 spreads the picks over the catalogue. The last index is 999 × 7 = 6993,
      // below 10,000, so no entry is picked twice.
      std::string p = exes[static_cast<std::size_t>(i) * 7 % exes.size()];
      p.back() = '_';
      f.processes.push_back(p);
    } else {
      // 3 to 16 letters and no dot, so none of these equals a catalogue exe.
      f.processes.push_back(random_name(seed, 3 + i % 14));
    }
  }
  auto records = hinto::detect::read_games(hinto::Args("detect_game", f.args));
  // Without records the benchmarks would time an empty search, so set-up ends the program.
  if (!records.ok()) std::abort();
  f.records = std::move(records).value();
  return f;
}

// The static is built on the first call and then kept. Callers fetch it before their timed loop,
// so building it is not measured.
const Fixture& realistic() {
  static Fixture f = make_fixture(false);
  return f;
}
const Fixture& adversarial() {
  static Fixture f = make_fixture(true);
  return f;
}

void run_detect(benchmark::State& state, const Fixture& f) {
  // Returns the list by value, so a call copies 1,000 strings; the baseline below makes the same
  // copy.
  hinto::detect::Snapshot snap = [&] { return f.processes; };
  for (auto _ : state) {
    auto r = hinto::detect::detect_game(f.records, snap);
    // A match could end the search early and make the time look better than a full scan.
    if (!r.is_null()) state.SkipWithError("unexpected match");
    benchmark::DoNotOptimize(r);
  }
}

void BM_DetectGame(benchmark::State& state) { run_detect(state, realistic()); }
void BM_DetectGameAdversarial(benchmark::State& state) { run_detect(state, adversarial()); }

// The whole command from its parsed JSON argument (records read, snapshot, matching).
void BM_DetectGameCommand(benchmark::State& state) {
  const auto& f = realistic();
  hinto::detect::Snapshot snap = [&] { return f.processes; };
  for (auto _ : state) {
    auto result = hinto::detect::detect_game_command(hinto::Args("detect_game", f.args), snap);
    benchmark::DoNotOptimize(result);
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// With no match this makes 1,000 × 10,000 = 10 million comparisons and 20 million lower-case
// copies per iteration.
void BM_BaselineLowercaseCopies(benchmark::State& state) {
  const auto& f = realistic();
  for (auto _ : state) {
    const hinto::detect::GameRecord* hit = nullptr;
    auto processes = f.processes;
    for (const auto& p : processes) {
      for (const auto& g : f.records) {
        if (lower(p) == lower(g.exe)) {
          hit = &g;
          break;
        }
      }
      if (hit) break;
    }
    benchmark::DoNotOptimize(hit);
  }
}

// The real snapshot of this machine's /proc (informational: depends on what runs here).
void BM_ProcSnapshot(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    auto names = hinto::platform::process_names();
    n = names.size();
    benchmark::DoNotOptimize(names);
  }
  state.counters["processes"] = static_cast<double>(n);
}

}  // namespace

BENCHMARK(BM_DetectGame)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_DetectGameAdversarial)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_DetectGameCommand)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
// The iteration count is fixed and small because one pass of the baseline is so costly.
BENCHMARK(BM_BaselineLowercaseCopies)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProcSnapshot)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
