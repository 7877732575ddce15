// eneri: energy and virial of one position with a range of particles.
//
// Arguments: xi, yi, zi (read, length): the position, which may be a slot's
// own coordinates or a trial position up to half a box outside the box;
// skip_index (read): the slot left out (the particle's own, or
// particle_count + 1 for a trial particle); first_index (read): the first
// slot of the sum; particle_energy, particle_virial (written). Reads
// box_length, half_box (sys1), particle_count, x, y, z (conf1), and the
// model constants of pot1. No tail correction: that is the caller's business.
//
// Every move spends its time here, so the pass over the slots is split in
// three per block of slots, each free of unpredictable branches:
//   1. the minimum-image squared distances, a loop the compiler vectorises;
//   2. the list of slots inside the cut-off, built without branches;
//   3. the pair energies of those slots only, added in ascending slot order.
// The result is bit for bit that of the plain loop that adds every pair:
// - the correction d - ((d > h ? L : 0) + (d <= h and d < -h ? -L : 0))
//   gives the same double as "if d > h: d - L, else if d < -h: d + L": at
//   most one term is nonzero, so their sum is that term exactly, x - (-L) is
//   x + L exactly, and x - 0.0 is x (the second test repeats "else" so that
//   a negative half box, where both could hold, still corrects once);
// - a pair beyond the cut-off adds +0.0, and sums that start at +0.0 can
//   never be -0.0, so leaving it out changes nothing;
// - the products and sums are formed in the same order as the plain loop.
#include <cmath>
#include <limits>

#include "model/conf.h"
#include "model/model.h"
#include "model/pair.h"
#include "model/potential.h"
#include "model/system.h"

namespace kalvitro {
namespace {

constexpr int block = 256;  // slots per block: the scratch stays in L1 cache

// Pass 1 for slots first..first+count-1: squared minimum-image distances.
// Compiled for AVX-512 or AVX2 where the processor has them, for the baseline
// otherwise; all give the same bits (no fused multiply-add, no reassociation).
__attribute__((target_clones("avx512f", "avx2", "default"))) void distances(
    double px, double py, double pz, double l, double h, const double* __restrict xs,
    const double* __restrict ys, const double* __restrict zs, int count, double* __restrict r2) {
  for (int k = 0; k < count; ++k) {
    double dx = px - xs[k];
    double dy = py - ys[k];
    double dz = pz - zs[k];
    dx = dx - ((dx > h ? l : 0.0) + (((dx <= h) & (dx < -h)) ? -l : 0.0));
    dy = dy - ((dy > h ? l : 0.0) + (((dy <= h) & (dy < -h)) ? -l : 0.0));
    dz = dz - ((dz > h ? l : 0.0) + (((dz <= h) & (dz < -h)) ? -l : 0.0));
    r2[k] = (dx * dx + dy * dy) + dz * dz;
  }
}

}  // namespace

void eneri(const double& xi, const double& yi, const double& zi, const std::int32_t& skip_index,
           const std::int32_t& first_index, double& particle_energy, double& particle_virial) {
  const double px = xi;
  const double py = yi;
  const double pz = zi;
  const double l = sys1.box_length;
  const double h = sys1.half_box;
  const double cutoff_sq = pot1.cutoff_sq;
  const double shift = pot1.shift_energy;
  const std::int32_t skip = skip_index;
  const std::int32_t n = conf1.particle_count;
  double e = 0.0;
  double w = 0.0;
  double r2[block];
  int inside[block];
  for (std::int32_t j = first_index; j <= n; j += block) {
    const int count = (n - j + 1 < block) ? n - j + 1 : block;
    distances(px, py, pz, l, h, &conf1.x[j], &conf1.y[j], &conf1.z[j], count, r2);
    // The left-out slot gets a NaN distance, which no comparison admits.
    if (skip >= j && skip - j < count) r2[skip - j] = std::numeric_limits<double>::quiet_NaN();
    int m = 0;
    for (int k = 0; k < count; ++k) {
      inside[m] = k;
      m += (r2[k] <= cutoff_sq) ? 1 : 0;  // the cut-off distance itself is inside
    }
    for (int t = 0; t < m; ++t) {
      double u;
      double v;
      lj_pair(r2[inside[t]], shift, u, v);
      e = e + u;
      w = w + v;
    }
  }
  particle_energy = e;
  particle_virial = w;
}

}  // namespace kalvitro
