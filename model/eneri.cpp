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
// - the correction d - (d > h ? L : (d < -h ? -L : 0)) gives the same
//   double as "if d > h: d - L, else if d < -h: d + L": x - (-L) is x + L
//   exactly, and x - 0.0 is x (for x = -0.0 it is +0.0, whose square is
//   the same +0.0); it is two comparisons and two selects per component,
//   and a negative half box still corrects once;
// - a pair beyond the cut-off adds +0.0, and sums that start at +0.0 can
//   never be -0.0, so leaving it out changes nothing; the cell list leaves
//   out only pairs beyond the cut-off (model/cells.cpp says why);
// - the products and sums are formed in the same order as the plain loop.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "model/cells.h"
#include "model/conf.h"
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
    // Both comparisons made every time, so the compiler selects instead
    // of branching.
    const double below_x = (dx < -h) ? -l : 0.0;
    const double below_y = (dy < -h) ? -l : 0.0;
    const double below_z = (dz < -h) ? -l : 0.0;
    dx = dx - ((dx > h) ? l : below_x);
    dy = dy - ((dy > h) ? l : below_y);
    dz = dz - ((dz > h) ? l : below_z);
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

// The entries k < count whose flag is 1, in ascending order, written to
// out; flag holds 0 or 1 and is padded with zeros to a multiple of 64.
// Eight flags at a time become eight bits (the product puts byte b's bit at
// bit 56 + b, and no two partial products share a bit, so nothing carries),
// and the loop runs once per set bit, not once per entry.
inline int set_flags(const std::uint8_t* __restrict flag, int count, int* __restrict out) {
  int m = 0;
  for (int base = 0; base < count; base += 64) {
    std::uint64_t bits = 0;
    for (int b = 0; b < 8; ++b) {
      std::uint64_t w;
      std::memcpy(&w, flag + base + 8 * b, sizeof w);
      bits |= ((w * 0x0102040810204080ULL) >> 56) << (8 * b);
    }
    while (bits != 0) {
      out[m] = base + std::countr_zero(bits);
      m += 1;
      bits &= bits - 1;
    }
  }
  return m;
}

// Pair energies and virials of m squared distances within the cut-off.
KALVITRO_KERNEL_CLONES void pair_terms(const double* __restrict r2, int m, double shift,
                                       double* __restrict u, double* __restrict v) {
  for (int t = 0; t < m; ++t) lj_pair(r2[t], shift, u[t], v[t]);
}

// Passes 2 and 3 for count <= block partners: the squared distances, and
// a flag for each that lies inside the cut-off (the distance itself
// included), the flags padded with zeros to a multiple of 64.
KALVITRO_KERNEL_CLONES void distances_inside(double px, double py, double pz, double l, double h,
                                             const double* __restrict xs,
                                             const double* __restrict ys,
                                             const double* __restrict zs, int count,
                                             double cutoff_sq, double* __restrict r2,
                                             std::uint8_t* __restrict flag) {
  distances(px, py, pz, l, h, xs, ys, zs, count, r2);
  for (int k = 0; k < count; ++k) flag[k] = (r2[k] <= cutoff_sq) ? 1 : 0;
  for (int k = count; k < ((count + 63) & ~63); ++k) flag[k] = 0;
}

// The plain range: slots first_index..particle_count in blocks. The sums
// are kept in locals and written once.
void eneri_all(double px, double py, double pz, std::int32_t skip, std::int32_t first, double& e,
               double& w) {
  const double l = sys1.box_length;
  const double h = sys1.half_box;
  const double cutoff_sq = pot1.cutoff_sq;
  const double shift = pot1.shift_energy;
  const std::int32_t n = conf1.particle_count;
  alignas(64) double r2[block];
  alignas(64) std::uint8_t flag[block];
  int inside[block];
  alignas(64) double kept[block];
  alignas(64) double u[block];
  alignas(64) double v[block];
  double energy = 0.0;
  double virial = 0.0;
  for (std::int32_t j = first; j <= n; j += block) {
    const int count = (n - j + 1 < block) ? n - j + 1 : block;
    distances_inside(px, py, pz, l, h, &conf1.x[j], &conf1.y[j], &conf1.z[j], count, cutoff_sq,
                     r2, flag);
    if (skip >= j && skip - j < count) flag[skip - j] = 0;  // the left-out slot
    const int m = set_flags(flag, count, inside);
    for (int t = 0; t < m; ++t) kept[t] = r2[inside[t]];
    pair_terms(kept, m, shift, u, v);
    for (int t = 0; t < m; ++t) {
      energy = energy + u[t];
      virial = virial + v[t];
    }
  }
  e = energy;
  w = virial;
}

// The cell list pays off only beyond a few hundred particles: below, one
// vectorised pass over all slots is as fast as gathering the neighbours.
constexpr std::int32_t cells_from_count = 1000;

// Partners gathered from the cells at most; a crowd beyond it (a collapsed
// start, say) falls back to the plain range, which gives the same bits.
constexpr int gather_max = 4096;
// The most cells a search visits, and so the most slots their arrays give.
constexpr int span_cells = (2 * cells_reach + 1) * (2 * cells_reach + 1) * (2 * cells_reach + 1);
// Survivors ordered by counting ranks up to this many, by sorting beyond.
constexpr int rank_max = 96;

// Scratch of the cell search, kept in static storage: nothing is allocated
// per call, and the program has one thread. The arrays that take whole
// cell arrays have room for the last cell's copy past gather_max.
struct gather_scratch {
  // The candidates from the cells: slot, coordinates, squared distance and
  // whether the pair counts (0 or 1, padded with zeros to a multiple of 64).
  std::int32_t slot[gather_max + (span_cells + 1) * cell_room];
  alignas(64) double x[gather_max];
  alignas(64) double y[gather_max];
  alignas(64) double z[gather_max];
  alignas(64) double r2[gather_max];
  alignas(64) std::uint8_t keep[gather_max + 64];
  int index[gather_max];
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
  // to the cell's near face (0 for its own cell). The distance grows with
  // the offset on either side (each rounded step is monotonic).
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
  // The cells within reach of the position, row by row along x: in each
  // row they are the run of offsets whose gap fits in what the row leaves
  // (counted on each side of the centre without branches). Each cell's
  // whole array is copied in one fixed-size piece, of which only the
  // filled part counts, then its overflow list. Only the overflow lists
  // are checked against gather_max as they go: the arrays add at most
  // cell_room per cell, which the scratch has room for beyond it.
  int count = 0;
  const double limit = cell1.search_sq;
  for (std::int32_t iz = 0; iz < span; ++iz) {
    const double gz = gap_sq[2][iz];
    if (gz > limit) continue;
    for (std::int32_t iy = 0; iy < span; ++iy) {
      const double gzy = gz + gap_sq[1][iy];
      if (gzy > limit) continue;
      const std::int32_t row = (around[2][iz] * s + around[1][iy]) * s;
      std::int32_t lo = r;
      std::int32_t hi = r;
      for (std::int32_t o = 1; o <= r; ++o) {
        lo -= (gzy + gap_sq[0][r - o] <= limit) ? 1 : 0;
        hi += (gzy + gap_sq[0][r + o] <= limit) ? 1 : 0;
      }
      for (std::int32_t ix = lo; ix <= hi; ++ix) {
        const std::int32_t c = row + around[0][ix];
        std::memcpy(&scratch.slot[count], &cell1.members[c * cell_room],
                    sizeof(std::int32_t) * cell_room);
        const std::int32_t fill = cell1.fill[c];
        count += fill;
        // Only a full array can have an overflow list. Past the list, the
        // scratch must still hold a whole array for every cell of a search.
        if (fill < cell_room) continue;
        for (std::int32_t j = cell1.extra[c]; j != 0; j = cell1.next[j]) {
          if (count >= gather_max) return false;
          scratch.slot[count] = j;
          count += 1;
        }
      }
    }
  }
  if (count > gather_max) return false;
  for (int k = 0; k < count; ++k) {
    const std::int32_t j = scratch.slot[k];
    scratch.x[k] = conf1.x[j];
    scratch.y[k] = conf1.y[j];
    scratch.z[k] = conf1.z[j];
  }
  distances_inside(px, py, pz, l, h, scratch.x, scratch.y, scratch.z, count, cutoff_sq,
                   scratch.r2, scratch.keep);
  // The survivors, packed in the order found; of those inside the cut-off
  // (a few dozen), the ones in the range and not left out.
  const int inside = set_flags(scratch.keep, count, scratch.index);
  int m = 0;
  for (int t = 0; t < inside; ++t) {
    const int k = scratch.index[t];
    const std::int32_t j = scratch.slot[k];
    scratch.kept_slot[m] = j;
    scratch.kept_r2[m] = scratch.r2[k];
    m += ((j >= first) & (j != skip)) ? 1 : 0;
  }
  kept = m;
  return true;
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
