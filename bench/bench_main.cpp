// Speed of the energy kernel and of whole runs.
//
// 1. eneri, fast kernel beside the plain reference loop, at N = 500,
//    density 0.5 and N = 5000, density 0.8 (cut-off 2.5): ns per pair and
//    the ratio reference / fast.
// 2. Monte Carlo attempts (3 displacements : 1 exchange) per second at
//    density 0.5, T = 2.0, for N = 250 .. 5000: how the cost grows with N.
// 3. The shipped example run through the real binary: attempts per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "model/conf.h"
#include "model/grand.h"
#include "model/model.h"
#include "model/potential.h"
#include "model/system.h"
#include "moves/moves.h"
#include "random/random.h"
#include "tests/eneri_reference.h"

namespace kalvitro {
namespace {

// A box of n particles at uniform random positions (the fraction of pairs
// inside the cut-off is that of a fluid of the same density).
void set_state(int n, double density) {
  sys1 = {};
  pot1 = {};
  conf1 = {};
  grand = {};
  sys1.box_length = std::pow(n / density, 0.3333333333333333);
  sys1.half_box = 0.5 * sys1.box_length;
  sys1.temperature = 2.0;
  sys1.beta = 0.5;
  grand.activity = 0.5 * 0.756;
  pot1.pi = 4.0 * std::atan(1.0);
  pot1.four_eps = 4.0;
  pot1.fortyeight_eps = 48.0;
  pot1.sigma_sq = 1.0;
  pot1.cutoff = 2.5;
  pot1.cutoff_sq = 6.25;
  pot1.use_tail = 1;
  conf1.particle_count = n;
  std::uint64_t s = 42;
  auto next = [&s]() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
  };
  for (int i = 1; i <= n; ++i) {
    conf1.x[i] = sys1.box_length * next();
    conf1.y[i] = sys1.box_length * next();
    conf1.z[i] = sys1.box_length * next();
  }
}

template <bool fast>
void BM_eneri(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double density = static_cast<double>(state.range(1)) / 10.0;
  set_state(n, density);
  std::int32_t o = 1;
  const std::int32_t first = 1;
  for (auto _ : state) {
    double e;
    double w;
    if (fast)
      eneri(conf1.x[o], conf1.y[o], conf1.z[o], o, first, e, w);
    else
      eneri_reference(conf1.x[o], conf1.y[o], conf1.z[o], o, first, e, w);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(w);
    o = (o % n) + 1;
  }
  // Seconds per pair, printed with an SI prefix (n = nanoseconds).
  state.counters["time_per_pair"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * (n - 1),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_eneri<false>)->Name("eneri_reference")->Args({500, 5})->Args({5000, 8});
BENCHMARK(BM_eneri<true>)->Name("eneri_fast")->Args({500, 5})->Args({5000, 8});

// Attempts as the driver makes them: one draw chooses the move.
void BM_attempts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  set_state(n, 0.5);
  std::int32_t seed = 7;
  ranset(seed);
  double energy;
  double virial;
  toterg(energy, virial);
  double max_displacement = 0.45;
  move_count da = 0, dacc = 0, ea = 0, eacc = 0;
  for (auto _ : state) {
    if (ranf(seed) * 4.0 < 3.0)
      mcmove(energy, virial, da, dacc, max_displacement, seed);
    else
      mcexch(energy, virial, ea, eacc, seed);
  }
  benchmark::DoNotOptimize(energy);
  state.counters["attempts_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["N_end"] = conf1.particle_count;
}
BENCHMARK(BM_attempts)->Name("mc_attempts")->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000);

// Records the real time per iteration of every run, by name.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
        seconds[r.run_name.str()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

double example_run_seconds() {
  const std::string dir = "/tmp/kalvitro-bench-example";
  const std::string command = "rm -rf " + dir + " && mkdir -p " + dir + " && cp '" +
                              KALVITRO_SOURCE_DIR + "/examples/supercritical/fort.15' '" +
                              KALVITRO_SOURCE_DIR + "/examples/supercritical/fort.25' " + dir +
                              " && cd " + dir + " && '" KALVITRO_BINARY "' > report.txt";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1.0;
  const auto stop = std::chrono::steady_clock::now();
  std::system(("rm -rf " + dir).c_str());
  return std::chrono::duration<double>(stop - start).count();
}

}  // namespace
}  // namespace kalvitro

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kalvitro::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::printf("\nSpeed-up of the fast kernel (reference time / fast time):\n");
  for (const char* point : {"500/5", "5000/8"}) {
    const std::string ref = std::string("eneri_reference/") + point;
    const std::string fast = std::string("eneri_fast/") + point;
    auto r = recorder.seconds.find(ref);
    auto f = recorder.seconds.find(fast);
    if (r == recorder.seconds.end() || f == recorder.seconds.end()) continue;
    const int n = std::atoi(point);
    std::printf("  N/10*density = %-7s reference %6.2f ns, fast %6.2f ns per pair: %.1fx\n", point,
                r->second / (n - 1), f->second / (n - 1), r->second / f->second);
  }
  const double seconds = kalvitro::example_run_seconds();
  if (seconds > 0) {
    const double attempts = (1000.0 + 3000.0) * (375.0 + 125.0);
    std::printf("\nExample run (examples/supercritical): %.2f s, %.3g attempts per second\n",
                seconds, attempts / seconds);
  }
  benchmark::Shutdown();
  return 0;
}
