// Speed of the energy kernel and of whole runs.
//
// 1. eneri, fast kernel beside the plain reference loop, at N = 500,
//    density 0.5 and N = 5000, density 0.8 (cut-off 2.5): ns per pair and
//    the ratio reference / fast.
// 2. Runs of Monte Carlo attempts as the driver makes them (4 displacements
//    : 1 exchange, T = 2.0, cut-off 2.5) from a lattice start, at N = 500,
//    2000, 8000 (and 100000 when the capacity allows) and density 0.5 and
//    0.8, with the plain all-pairs sum and with the cell list: attempts per
//    second of each, their ratio, and an SVG plot of the cost per attempt
//    against N (written where --plot=<file> says).
// 3. Runs in the small box of a flat-histogram window (edge 8, cut-off 3).
// 4. The shipped example run through the real binary: attempts per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "model/cells.h"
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
  // memset, not "= {}": a large capacity makes conf1 too big for a
  // temporary on the stack.
  std::memset(&sys1, 0, sizeof sys1);
  std::memset(&pot1, 0, sizeof pot1);
  std::memset(&conf1, 0, sizeof conf1);
  std::memset(&grand, 0, sizeof grand);
  cell1.active = 0;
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

// The run's start: a simple cubic lattice filled in order, as the program
// makes it, and an activity near coexistence with the density, so that N
// drifts little while the benchmark runs.
void set_lattice(int n, double density) {
  set_state(n, density);
  grand.activity = (density < 0.65 ? 0.85 : 6.5) / sys1.temperature;
  int edge = 1;
  while (edge * edge * edge < n) ++edge;
  const double spacing = sys1.box_length / edge;
  int i = 0;
  for (int a = 0; a < edge && i < n; ++a)
    for (int b = 0; b < edge && i < n; ++b)
      for (int c = 0; c < edge && i < n; ++c) {
        ++i;
        conf1.x[i] = a * spacing;
        conf1.y[i] = b * spacing;
        conf1.z[i] = c * spacing;
      }
}

// Attempts as the driver makes them, one draw choosing the move, with the
// plain sum (cells = false) or the cell list. The start energy is taken
// with the cell list either way (same bits, and fast at large N).
template <bool cells>
void BM_run(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double density = static_cast<double>(state.range(1)) / 10.0;
  // Room for N to grow by a tenth while the run goes on.
  if (n + n / 10 > npmax) {
    state.SkipWithError("N too close to this build's capacity (cmake -DKALVITRO_NPMAX=...)");
    for (auto _ : state) {
    }
    return;
  }
  set_lattice(n, density);
  std::int32_t seed = 7;
  ranset(seed);
  build_cells();
  double energy;
  double virial;
  toterg(energy, virial);
  if (!cells) cell1.active = 0;
  const double max_displacement = 0.3;
  move_count da = 0, dacc = 0, ea = 0, eacc = 0;
  for (auto _ : state) {
    if (ranf(seed) * 5.0 < 4.0)
      mcmove(energy, virial, da, dacc, max_displacement, seed);
    else
      mcexch(energy, virial, ea, eacc, seed);
  }
  benchmark::DoNotOptimize(energy);
  state.counters["attempts_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["N_end"] = conf1.particle_count;
}
const std::vector<std::vector<std::int64_t>> run_points = {{500, 2000, 8000, 100000}, {5, 8}};
BENCHMARK(BM_run<false>)->Name("run_all_pairs")->ArgsProduct(run_points)->MinTime(0.5);
BENCHMARK(BM_run<true>)->Name("run_cells")->ArgsProduct(run_points)->MinTime(0.5);

// The small box of a flat-histogram window: edge 8 (V = 512), cut-off 3,
// T = 2, N from a lattice start with an activity that keeps it near there
// (the mean over N = 50, 150, 250, 350 stands for N spread over 0..370).
void BM_window(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  set_lattice(n, n / 512.0);
  sys1.box_length = 8.0;
  sys1.half_box = 4.0;
  int edge = 1;
  while (edge * edge * edge < n) ++edge;
  for (int i = 1; i <= n; ++i) {
    const int a = (i - 1) / (edge * edge), b = ((i - 1) / edge) % edge, c = (i - 1) % edge;
    conf1.x[i] = a * (8.0 / edge);
    conf1.y[i] = b * (8.0 / edge);
    conf1.z[i] = c * (8.0 / edge);
  }
  pot1.cutoff = 3.0;
  pot1.cutoff_sq = 9.0;
  grand.activity = static_cast<double>(state.range(1)) / 1000.0;
  std::int32_t seed = 7;
  ranset(seed);
  build_cells();
  double energy;
  double virial;
  toterg(energy, virial);
  const double max_displacement = 0.3;
  move_count da = 0, dacc = 0, ea = 0, eacc = 0;
  for (auto _ : state) {
    if (ranf(seed) * 5.0 < 4.0)
      mcmove(energy, virial, da, dacc, max_displacement, seed);
    else
      mcexch(energy, virial, ea, eacc, seed);
  }
  benchmark::DoNotOptimize(energy);
  state.counters["attempts_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["N_end"] = conf1.particle_count;
}
BENCHMARK(BM_window)
    ->Name("run_window")
    ->Args({50, 80})
    ->Args({150, 200})
    ->Args({250, 425})
    ->Args({350, 1200})
    ->MinTime(0.5);

// Records the processor time per iteration of every run, by name (seconds):
// on a shared machine it counts this program's work only. Colours only on a
// terminal: a file or a pipe gets plain text.
class Recorder : public benchmark::ConsoleReporter {
 public:
  Recorder() : ConsoleReporter(isatty(1) != 0 ? OO_ColorTabular : OO_Tabular) {}
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
        seconds[r.run_name.function_name + "/" + r.run_name.args] =
            r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
};

// Cost per attempt (microseconds) against N, log-log, one line per method
// and density.
std::string plot_svg(const std::map<std::string, double>& seconds) {
  const double w = 640, h = 420, left = 70, right = 170, top = 30, bottom = 50;
  const double n_lo = std::log10(300.0), n_hi = std::log10(200000.0);
  const double c_lo = std::log10(0.1), c_hi = std::log10(1000.0);
  auto px = [&](double n) {
    return left + (std::log10(n) - n_lo) / (n_hi - n_lo) * (w - left - right);
  };
  auto py = [&](double c) {
    return h - bottom - (std::log10(c) - c_lo) / (c_hi - c_lo) * (h - top - bottom);
  };
  char buf[512];
  std::string svg;
  std::snprintf(buf, sizeof buf,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" "
                "font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%%\" "
                "height=\"100%%\" fill=\"white\"/>\n",
                w, h);
  svg += buf;
  for (double n : {500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0, 50000.0, 100000.0}) {
    std::snprintf(buf, sizeof buf,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%g</text>\n",
                  px(n), top, px(n), h - bottom, px(n), h - bottom + 16, n);
    svg += buf;
  }
  for (double c : {0.1, 1.0, 10.0, 100.0, 1000.0}) {
    std::snprintf(buf, sizeof buf,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n",
                  left, py(c), w - right, py(c), left - 6, py(c) + 4, c);
    svg += buf;
  }
  std::snprintf(buf, sizeof buf,
                "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">particles N</text>\n"
                "<text transform=\"translate(18 %.1f) rotate(-90)\" text-anchor=\"middle\">"
                "microseconds per attempt</text>\n",
                left + (w - left - right) / 2, h - 12, top + (h - top - bottom) / 2);
  svg += buf;
  struct series {
    const char* name;
    const char* density;
    const char* colour;
    const char* dash;
    const char* label;
  };
  const series lines[] = {{"run_all_pairs", "5", "#c0392b", "6 4", "all pairs, density 0.5"},
                          {"run_all_pairs", "8", "#e67e22", "2 3", "all pairs, density 0.8"},
                          {"run_cells", "5", "#2471a3", "", "cell list, density 0.5"},
                          {"run_cells", "8", "#17a589", "", "cell list, density 0.8"}};
  double key_y = top + 10;
  for (const series& s : lines) {
    std::string points;
    for (int n : {500, 2000, 8000, 100000}) {
      const std::string name = std::string(s.name) + "/" + std::to_string(n) + "/" + s.density;
      auto it = seconds.find(name);
      if (it == seconds.end()) continue;
      std::snprintf(buf, sizeof buf, "%.1f,%.1f ", px(n), py(it->second * 1e6));
      points += buf;
    }
    std::snprintf(buf, sizeof buf,
                  "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\" "
                  "stroke-dasharray=\"%s\"/>\n<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" "
                  "y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\" stroke-dasharray=\"%s\"/>"
                  "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n",
                  points.c_str(), s.colour, s.dash, w - right + 10, key_y, w - right + 30, key_y,
                  s.colour, s.dash, w - right + 34, key_y + 4, s.label);
    svg += buf;
    key_y += 18;
  }
  svg += "</svg>\n";
  return svg;
}

// Wall time of the example run through the real binary, or -1 when it did
// not finish with status 0.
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
  // --plot=<file>: where the SVG of the cost per attempt goes (none without).
  std::string plot_path;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--plot=", 7) == 0)
      plot_path = argv[i] + 7;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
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
                1e9 * r->second / (n - 1), 1e9 * f->second / (n - 1), r->second / f->second);
  }
  std::printf(
      "\nRuns (4 displacements : 1 exchange, T 2.0, cut-off 2.5), attempts per second of\n"
      "processor time:\n"
      "  %-8s %-7s %12s %12s %8s %18s\n",
      "N", "density", "all pairs", "cell list", "ratio", "cells vs N = 500");
  for (const char* density : {"5", "8"}) {
    double at_500 = 0.0;
    for (int n : {500, 2000, 8000, 100000}) {
      const std::string point = std::to_string(n) + "/" + density;
      auto a = recorder.seconds.find("run_all_pairs/" + point);
      auto c = recorder.seconds.find("run_cells/" + point);
      if (a == recorder.seconds.end() || c == recorder.seconds.end()) continue;
      if (n == 500) at_500 = c->second;
      std::printf("  %-8d 0.%-5s %12.3g %12.3g %7.1fx %17.2fx\n", n, density, 1.0 / a->second,
                  1.0 / c->second, a->second / c->second, at_500 > 0.0 ? c->second / at_500 : 0.0);
    }
  }
  double window = 0.0;
  int window_points = 0;
  for (const char* point : {"50/80", "150/200", "250/425", "350/1200"}) {
    auto w = recorder.seconds.find(std::string("run_window/") + point);
    if (w == recorder.seconds.end()) continue;
    window += w->second;
    window_points += 1;
  }
  if (window_points == 4)
    std::printf("  window box (V 512, cut-off 3, mean of N = 50, 150, 250, 350): %.3g\n",
                4.0 / window);
  std::printf(
      "(bench/compare.sh BASE_TREE gives the same points for this program and another\n"
      "tree's, in turn, with instruction counts.)\n");
  if (!plot_path.empty()) {
    const std::string svg = kalvitro::plot_svg(recorder.seconds);
    std::FILE* f = std::fopen(plot_path.c_str(), "w");
    if (f == nullptr || std::fputs(svg.c_str(), f) < 0 || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", plot_path.c_str());
      return 1;
    }
    std::printf("\nPlot of the cost per attempt: %s\n", plot_path.c_str());
  }
  const double seconds = kalvitro::example_run_seconds();
  benchmark::Shutdown();
  if (seconds < 0.0) {
    std::fprintf(stderr, "the example run (examples/supercritical) failed\n");
    return 1;
  }
  const double attempts = (1000.0 + 3000.0) * (375.0 + 125.0);
  std::printf("\nExample run (examples/supercritical): %.2f s, %.3g attempts per second\n",
              seconds, attempts / seconds);
  return 0;
}
