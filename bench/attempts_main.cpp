// kalvitro_attempts: a fixed number of Monte Carlo attempts as the driver
// makes them (4 displacements : 1 exchange, one draw choosing), T = 2.0,
// from a lattice start, timed in processor time. It prints the final count,
// energy and virial as bit patterns, so that two builds of the program can
// be checked to follow the same trajectory, and the lowest processor time
// per attempt of its repetitions.
//
//   kalvitro_attempts N DENSITY CUTOFF ATTEMPTS [REPS [BOX [ACTIVITY [SHUFFLED]]]]
//
// BOX > 0 fixes the box edge (the density then follows from N); ACTIVITY
// > 0 replaces the activity near balance at densities 0.5 and 0.8 (a small
// box of a flat-histogram window needs its own to keep N near its start).
// SHUFFLED = 1 puts the lattice sites in the slots in a random order (a
// fixed one): in a lattice start neighbours have neighbouring slots, so
// their coordinates share cache lines, which a run after many exchanges no
// longer gives. The
// attempts are made in run_attempts, which `valgrind --tool=callgrind
// --toggle-collect='*run_attempts*'` counts alone. The source uses only
// the program's long-standing interfaces, so the same file builds against
// an older tree (bench/compare.sh does that).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "model/cells.h"
#include "model/conf.h"
#include "model/grand.h"
#include "model/model.h"
#include "model/parameter.h"
#include "model/potential.h"
#include "model/system.h"
#include "moves/moves.h"
#include "random/random.h"

namespace kalvitro {
namespace {

void set_lattice(int n, double l, double cutoff, double activity) {
  std::memset(&sys1, 0, sizeof sys1);
  std::memset(&pot1, 0, sizeof pot1);
  std::memset(&conf1, 0, sizeof conf1);
  std::memset(&grand, 0, sizeof grand);
  sys1.box_length = l;
  sys1.half_box = 0.5 * l;
  sys1.temperature = 2.0;
  sys1.beta = 0.5;
  const double density = n / ((l * l) * l);
  grand.activity = activity > 0.0 ? activity : (density < 0.65 ? 0.85 : 6.5) / sys1.temperature;
  pot1.pi = 4.0 * std::atan(1.0);
  pot1.four_eps = 4.0;
  pot1.fortyeight_eps = 48.0;
  pot1.sigma_sq = 1.0;
  pot1.cutoff = cutoff;
  pot1.cutoff_sq = cutoff * cutoff;
  pot1.use_tail = 1;
  conf1.particle_count = n;
  int edge = 1;
  while (edge * edge * edge < n) ++edge;
  const double spacing = l / edge;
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

// The slots' coordinates in a random order (a fixed linear congruential
// sequence, so both builds of a comparison get the same start).
void shuffle_slots(int n) {
  std::uint64_t state = 12345;
  for (int i = n; i > 1; --i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const int k = 1 + static_cast<int>((state >> 33) % static_cast<std::uint64_t>(i));
    std::swap(conf1.x[i], conf1.x[k]);
    std::swap(conf1.y[i], conf1.y[k]);
    std::swap(conf1.z[i], conf1.z[k]);
  }
}

struct run_totals {
  double energy;
  double virial;
  move_count da, dacc, ea, eacc;
  double max_displacement;
  std::int32_t seed;
};

__attribute__((noinline)) void run_attempts(run_totals& t, std::int64_t attempts) {
  for (std::int64_t k = 0; k < attempts; ++k) {
    if (ranf(t.seed) * 5.0 < 4.0)
      mcmove(t.energy, t.virial, t.da, t.dacc, t.max_displacement, t.seed);
    else
      mcexch(t.energy, t.virial, t.ea, t.eacc, t.seed);
  }
}

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace
}  // namespace kalvitro

int main(int argc, char** argv) {
  using namespace kalvitro;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s N DENSITY CUTOFF ATTEMPTS [REPS [BOX [ACTIVITY [SHUFFLED]]]]\n",
                 argv[0]);
    return 1;
  }
  const int n = std::atoi(argv[1]);
  const double density = std::atof(argv[2]);
  const double cutoff = std::atof(argv[3]);
  const std::int64_t attempts = std::atoll(argv[4]);
  const int reps = argc > 5 ? std::atoi(argv[5]) : 1;
  const double box = argc > 6 ? std::atof(argv[6]) : 0.0;
  const double activity = argc > 7 ? std::atof(argv[7]) : 0.0;
  const bool shuffled = argc > 8 && std::atoi(argv[8]) == 1;
  if (n < 0 || n + n / 10 > npmax || attempts < 1 || reps < 1) {
    std::fprintf(stderr, "N, attempts or repetitions out of range (capacity %d)\n", npmax);
    return 1;
  }
  const double l = box > 0.0 ? box : std::pow(n / density, 1.0 / 3.0);
  set_lattice(n, l, cutoff, activity);
  if (shuffled) shuffle_slots(n);
  run_totals t{};
  t.seed = 7;
  t.max_displacement = 0.3;
  ranset(t.seed);
  build_cells();
  toterg(t.energy, t.virial);
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    const double start = cpu_seconds();
    run_attempts(t, attempts);
    const double per = (cpu_seconds() - start) / static_cast<double>(attempts);
    if (per < best) best = per;
  }
  std::printf("N_end %d energy %016llx virial %016llx accepted %lld %lld us_per_attempt %.4f\n",
              conf1.particle_count, static_cast<unsigned long long>(bits(t.energy)),
              static_cast<unsigned long long>(bits(t.virial)), static_cast<long long>(t.dacc),
              static_cast<long long>(t.eacc), best * 1e6);
  return 0;
}
