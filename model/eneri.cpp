// eneri: energy and virial of one position with a range of particles.
//
// Arguments: xi, yi, zi (read, length): the position, which may be a slot's
// own coordinates or a trial position up to half a box outside the box;
// skip_index (read): the slot left out (the particle's own, or
// particle_count + 1 for a trial particle); first_index (read): the first
// slot of the sum; particle_energy, particle_virial (written). Reads
// box_length, half_box (sys1), particle_count, x, y, z (conf1), the model
// constants of pot1 and the cell list cell1. No tail correction: that is
// the caller's business.
//
// Every move spends its time here, so the work is split in passes, each
// free of unpredictable branches:
//   1. the partners to look at: every slot of the range, or, in a large box
//      with an active cell list, the slots of the cells around the position;
//   2. their minimum-image squared distances, a loop the compiler vectorises;
//   3. the list of partners inside the cut-off, built without branches;
//   4. the pair energies of those partners only, added in ascending slot
//      order (the cell list gives its partners in no particular order, so
//      the few inside the cut-off are put in slot order first, and their
//      pair terms are formed side by side before the ordered sum: each
//      term is the same double whenever it is formed).
// The result is bit for bit that of the plain loop that adds every pair:
// - the correction d - ((d > h ? L : 0) + (d <= h and d < -h ? -L : 0))
//   gives the same double as "if d > h: d - L, else if d < -h: d + L": at
//   most one term is nonzero, so their sum is that term exactly, x - (-L) is
//   x + L exactly, and x - 0.0 is x (the second test repeats "else" so that
//   a negative half box, where both could hold, still corrects once);
// - a pair beyond the cut-off adds +0.0, and sums that start at +0.0 can
//   never be -0.0, so leaving it out changes nothing; the cell list leaves
//   out only pairs beyond the cut-off (model/cells.cpp says why);
// - the products and sums are formed in the same order as the plain loop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "model/cells.h"
#include "model/conf.h"
#include "model/image.h"
#include "model/model.h"
#include "model/pair.h"
#include "model/potential.h"
#include "model/system.h"

// The distance pass is compiled for AVX-512, AVX2 and the baseline, the
// processor choosing at load time, where the toolchain can do that (x86-64
// with glibc's indirect functions); elsewhere, or when the build asks for
// KALVITRO_PORTABLE_KERNEL, for the baseline only. All give the same bits.
#if !defined(KALVITRO_PORTABLE_KERNEL) && defined(__x86_64__) && defined(__GLIBC__) && \
    defined(__has_attribute)
#if __has_attribute(target_clones)
#define KALVITRO_KERNEL_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
#endif
#ifndef KALVITRO_KERNEL_CLONES
#define KALVITRO_KERNEL_CLONES
#endif

namespace kalvitro {
namespace {

constexpr int block = 256;  // slots per block: the scratch stays in L1 cache

// Pass 2 for count partners: squared minimum-image distances (no fused
// multiply-add, no reassociation in any of the compiled versions).
KALVITRO_KERNEL_CLONES void distances(double px, double py, double pz, double l, double h,
                                      const double* __restrict xs, const double* __restrict ys,
                                      const double* __restrict zs, int count,
                                      double* __restrict r2) {
  for (int k = 0; k < count; ++k) {
    double dx = px - xs[k];
    double dy = py - ys[k];
    double dz = pz - zs[k];
    dx = minimum_image(dx, l, h);
    dy = minimum_image(dy, l, h);
    dz = minimum_image(dz, l, h);
    r2[k] = (dx * dx + dy * dy) + dz * dz;
  }
}

// The rank of each of m distinct slots: how many of them are lower, that
// is its place in ascending order. Counted without branches: each slot in
// turn is compared with all of them at once, the counts of the padded
// entries staying in vector registers.
template <int padded>
inline void count_ranks(const std::int32_t* __restrict slots, int m,
                        std::int32_t* __restrict rank) {
  std::int32_t r[padded] = {};
  for (int q = 0; q < m; ++q) {
    const std::int32_t other = slots[q];
    for (int t = 0; t < padded; ++t) r[t] += (other < slots[t]) ? 1 : 0;
  }
  for (int t = 0; t < padded; ++t) rank[t] = r[t];
}

// The ranks of m <= 96 slots, padded to 32, 64 or 96 entries.
KALVITRO_KERNEL_CLONES void ranks(const std::int32_t* __restrict slots, int m,
                                  std::int32_t* __restrict rank) {
  if (m <= 32)
    count_ranks<32>(slots, m, rank);
  else if (m <= 64)
    count_ranks<64>(slots, m, rank);
  else
    count_ranks<96>(slots, m, rank);
}

// The plain range: slots first_index..particle_count in blocks.
void eneri_all(double px, double py, double pz, std::int32_t skip, std::int32_t first, double& e,
               double& w) {
  const double l = sys1.box_length;
  const double h = sys1.half_box;
  const double cutoff_sq = pot1.cutoff_sq;
  const double shift = pot1.shift_energy;
  const std::int32_t n = conf1.particle_count;
  double r2[block];
  int inside[block];
  for (std::int32_t j = first; j <= n; j += block) {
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
}

// The cell list pays off only beyond a few hundred particles: below, one
// vectorised pass over all slots is as fast as gathering the neighbours.
constexpr std::int32_t cells_from_count = 1000;

// Partners gathered from the cells at most; a crowd beyond it (a collapsed
// start, say) falls back to the plain range, which gives the same bits.
constexpr int gather_max = 4096;
// Survivors ordered by counting ranks up to this many, by sorting beyond.
constexpr int rank_max = 96;

// Scratch of the cell search, kept in static storage: nothing is allocated
// per call, and the program has one thread.
struct gather_scratch {
  // The candidates from the cells: slot, coordinates, squared distance and
  // whether the pair counts.
  std::int32_t slot[gather_max];
  alignas(64) double x[gather_max];
  alignas(64) double y[gather_max];
  alignas(64) double z[gather_max];
  alignas(64) double r2[gather_max];
  std::int32_t keep[gather_max];
  // The pairs that count (survivors), in the order found, then in slot order.
  std::int32_t kept_slot[gather_max];
  alignas(64) double kept_r2[gather_max];
  std::uint64_t key[gather_max];
  alignas(64) double ordered[gather_max];
  alignas(64) double u[gather_max];
  alignas(64) double v[gather_max];
};
gather_scratch scratch;

// Passes 1 to 3 through the cells: the slots of the cells around the
// position that lie within the cut-off of it (slots first..particle_count
// but skip), with their squared distances, into kept_slot and kept_r2.
// Returns false when the candidates do not fit in the scratch.
KALVITRO_KERNEL_CLONES bool gather(double px, double py, double pz, double l, double h,
                                   double cutoff_sq, std::int32_t first, std::int32_t skip,
                                   int& kept) {
  const std::int32_t s = cell1.per_side;
  constexpr std::int32_t r = cells_reach;
  const double width = cell1.cell_width;
  const double p[3] = {px, py, pz};
  // Along each edge, for the 2 reach + 1 cells around the position's own:
  // the cell coordinate, wrapped periodically (per_side > 2 reach + 1, so
  // each appears once), and the squared distance from the folded position
  // to the cell's near face (0 for its own cell).
  constexpr std::int32_t span = 2 * r + 1;
  std::int32_t around[3][span];
  double gap_sq[3][span];
  for (int a = 0; a < 3; ++a) {
    double w;
    const std::int32_t centre = cell_axis(p[a], w);
    for (std::int32_t o = -r; o <= r; ++o) {
      double gap = 0.0;
      if (o > 0) gap = static_cast<double>(centre + o) * width - w;
      if (o < 0) gap = w - static_cast<double>(centre + o + 1) * width;
      if (gap < 0.0) gap = 0.0;
      gap_sq[a][o + r] = gap * gap;
      std::int32_t c = centre + o;
      if (c < 0) c = c + s;
      if (c >= s) c = c - s;
      around[a][o + r] = c;
    }
  }
  // The cells within reach of the position, listed without branches.
  std::int32_t near[span * span * span];
  int cells = 0;
  const double limit = cell1.search_sq;
  for (std::int32_t iz = 0; iz < span; ++iz) {
    const double gz = gap_sq[2][iz];
    if (gz > limit) continue;
    for (std::int32_t iy = 0; iy < span; ++iy) {
      const double gzy = gz + gap_sq[1][iy];
      if (gzy > limit) continue;
      const std::int32_t row = (around[2][iz] * s + around[1][iy]) * s;
      for (std::int32_t ix = 0; ix < span; ++ix) {
        near[cells] = row + around[0][ix];
        cells += (gzy + gap_sq[0][ix] <= limit) ? 1 : 0;
      }
    }
  }
  // Their slots: each cell's whole array in one fixed-size copy, of which
  // only the filled part counts, then its overflow list.
  int count = 0;
  for (int t = 0; t < cells; ++t) {
    const std::int32_t c = near[t];
    if (count > gather_max - cell_room) return false;
    std::memcpy(&scratch.slot[count], &cell1.members[c * cell_room],
                sizeof(std::int32_t) * cell_room);
    const std::int32_t fill = cell1.fill[c];
    count += fill;
    // Only a full array can have an overflow list.
    if (fill < cell_room) continue;
    for (std::int32_t j = cell1.extra[c]; j != 0; j = cell1.next[j]) {
      if (count == gather_max) return false;
      scratch.slot[count] = j;
      count += 1;
    }
  }
  for (int k = 0; k < count; ++k) {
    const std::int32_t j = scratch.slot[k];
    scratch.x[k] = conf1.x[j];
    scratch.y[k] = conf1.y[j];
    scratch.z[k] = conf1.z[j];
  }
  distances(px, py, pz, l, h, scratch.x, scratch.y, scratch.z, count, scratch.r2);
  // Inside the cut-off (the distance itself included), in the range, not
  // left out: decided side by side, then the survivors packed.
  for (int k = 0; k < count; ++k) {
    const std::int32_t j = scratch.slot[k];
    scratch.keep[k] = ((scratch.r2[k] <= cutoff_sq) & (j >= first) & (j != skip)) ? 1 : 0;
  }
  int m = 0;
  for (int k = 0; k < count; ++k) {
    scratch.kept_slot[m] = scratch.slot[k];
    scratch.kept_r2[m] = scratch.r2[k];
    m += scratch.keep[k];
  }
  kept = m;
  return true;
}

// Pair energies and virials of m squared distances within the cut-off.
KALVITRO_KERNEL_CLONES void pair_terms(const double* __restrict r2, int m, double shift,
                                       double* __restrict u, double* __restrict v) {
  for (int t = 0; t < m; ++t) lj_pair(r2[t], shift, u[t], v[t]);
}

// The cell-list sum, written to e and w; false (nothing written) when the
// plain range must do the work instead.
bool eneri_cells(double px, double py, double pz, std::int32_t skip, std::int32_t first, double& e,
                 double& w) {
  // A position with a coordinate that is not finite has a NaN or infinite
  // distance to every partner: no pair counts.
  if (!(std::isfinite(px) && std::isfinite(py) && std::isfinite(pz))) {
    e = 0.0;
    w = 0.0;
    return true;
  }
  int m = 0;
  if (!gather(px, py, pz, sys1.box_length, sys1.half_box, pot1.cutoff_sq, first, skip, m))
    return false;
  // Slot order of the survivors: the rank of each is the number of
  // survivors with a lower slot (slots are distinct), counted without
  // branches; a large crowd is sorted instead.
  if (m <= rank_max) {
    // Ranked in place: the entries past m (left over from earlier calls,
    // always initialised) get ranks that are never read.
    std::int32_t rank[rank_max];
    ranks(scratch.kept_slot, m, rank);
    for (int t = 0; t < m; ++t) scratch.ordered[rank[t]] = scratch.kept_r2[t];
  } else {
    for (int t = 0; t < m; ++t)
      scratch.key[t] =
          (static_cast<std::uint64_t>(scratch.kept_slot[t]) << 32) | static_cast<std::uint64_t>(t);
    std::sort(scratch.key, scratch.key + m);
    for (int t = 0; t < m; ++t) scratch.ordered[t] = scratch.kept_r2[scratch.key[t] & 0xffffffffu];
  }
  // The pair terms side by side, then added in slot order (in locals: the
  // sums stay in registers instead of a round trip through e and w).
  pair_terms(scratch.ordered, m, pot1.shift_energy, scratch.u, scratch.v);
  double energy = 0.0;
  double virial = 0.0;
  for (int t = 0; t < m; ++t) {
    energy = energy + scratch.u[t];
    virial = virial + scratch.v[t];
  }
  e = energy;
  w = virial;
  return true;
}

}  // namespace

void eneri(const double& xi, const double& yi, const double& zi, const std::int32_t& skip_index,
           const std::int32_t& first_index, double& particle_energy, double& particle_virial) {
  const double px = xi;
  const double py = yi;
  const double pz = zi;
  const std::int32_t skip = skip_index;
  const std::int32_t first = first_index;
  double e = 0.0;
  double w = 0.0;
  const bool cells = cell1.active != 0 && conf1.particle_count >= cells_from_count;
  if (!(cells && eneri_cells(px, py, pz, skip, first, e, w))) eneri_all(px, py, pz, skip, first, e, w);
  particle_energy = e;
  particle_virial = w;
}

}  // namespace kalvitro
