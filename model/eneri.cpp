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
//   3. the list of partners inside the cut-off: a bit per partner set
//      without branches, then one step per set bit (where the processor
//      has AVX-512, eight at a time by compressing their slots and
//      distances);
//   4. the pair energies of those partners only, added in ascending slot
//      order (the cell list gives its partners in no particular order: the
//      pair terms of the few inside the cut-off are formed side by side in
//      the order found, while their slot order is worked out, and the sum
//      then takes them in slot order; each term is the same double
//      wherever it is formed).
// eneri_displaced gives a displacement's two sums (old and trial position)
// from one such pass: one list of candidates, and one slot order for the
// partners inside the cut-off of either position, each sum adding +0.0 for
// the pairs beyond its own cut-off (see eneri_cells_two).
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
// The survivors of both passes are packed, and the rows of the cell search
// chosen, with AVX-512 intrinsics where the processor has them (chosen at
// start-up), on x86-64 with GCC or Clang unless the build asks for the
// portable kernel. Same survivors, same order, same rows.
#if !defined(KALVITRO_PORTABLE_KERNEL) && defined(__x86_64__) && defined(__GNUC__)
#define KALVITRO_AVX512_INTRINSICS 1
#include <immintrin.h>
#endif

namespace kalvitro {
namespace {

#ifdef KALVITRO_AVX512_INTRINSICS
// Whether the processor has AVX-512 (with the 256-bit forms), decided while
// the program starts (static initialisation may run before the processor's
// features are read, hence __builtin_cpu_init first).
const bool use_avx512 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
}();
#endif

constexpr int block = 256;  // slots per block: the scratch stays in L1 cache

// Pass 2 for count partners: squared minimum-image distances (no fused
// multiply-add, no reassociation in any of the compiled versions). Along
// an edge left out of `image` (bit 0 x, 1 y, 2 z) the caller knows every
// component lies strictly within half a box, where minimum_image gives
// d - 0.0, which is d itself (for d = -0.0 too): the correction is left
// out, and with it two comparisons and two selects per component.
template <int image>
inline void distances_along(double px, double py, double pz, double l, double h,
                            const double* __restrict xs, const double* __restrict ys,
                            const double* __restrict zs, int count, double* __restrict r2) {
  for (int k = 0; k < count; ++k) {
    double dx = px - xs[k];
    double dy = py - ys[k];
    double dz = pz - zs[k];
    if constexpr ((image & 1) != 0) dx = minimum_image(dx, l, h);
    if constexpr ((image & 2) != 0) dy = minimum_image(dy, l, h);
    if constexpr ((image & 4) != 0) dz = minimum_image(dz, l, h);
    r2[k] = (dx * dx + dy * dy) + dz * dz;
  }
}
constexpr int image_all = 7;

KALVITRO_KERNEL_CLONES void distances(int image, double px, double py, double pz, double l,
                                      double h, const double* __restrict xs,
                                      const double* __restrict ys, const double* __restrict zs,
                                      int count, double* __restrict r2) {
  switch (image) {
    case 0:
      distances_along<0>(px, py, pz, l, h, xs, ys, zs, count, r2);
      break;
    case 1:
      distances_along<1>(px, py, pz, l, h, xs, ys, zs, count, r2);
      break;
    case 2:
      distances_along<2>(px, py, pz, l, h, xs, ys, zs, count, r2);
      break;
    case 3:
      distances_along<3>(px, py, pz, l, h, xs, ys, zs, count, r2);
      break;
    case 4:
      distances_along<4>(px, py, pz, l, h, xs, ys, zs, count, r2);
      break;
    case 5:
      distances_along<5>(px, py, pz, l, h, xs, ys, zs, count, r2);
      break;
    case 6:
      distances_along<6>(px, py, pz, l, h, xs, ys, zs, count, r2);
      break;
    default:
      distances_along<image_all>(px, py, pz, l, h, xs, ys, zs, count, r2);
      break;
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

// The ranks of m <= 96 slots, padded to 32, 48, 64 or 96 entries.
KALVITRO_KERNEL_CLONES void ranks(const std::int32_t* __restrict slots, int m,
                                  std::int32_t* __restrict rank) {
  if (m <= 32)
    count_ranks<32>(slots, m, rank);
  else if (m <= 48)
    count_ranks<48>(slots, m, rank);
  else if (m <= 64)
    count_ranks<64>(slots, m, rank);
  else
    count_ranks<96>(slots, m, rank);
}

#ifdef KALVITRO_AVX512_INTRINSICS
// The same counts sixteen slots to a register: each slot in turn compared
// with all blocks, a mask compare and a masked subtraction of -1 per block
// (the compiler's form of the loop above spends a third instruction per
// block turning the mask into a vector).
template <int blocks>
__attribute__((target("avx512f"))) void count_ranks_masked(const std::int32_t* __restrict slots,
                                                           int m, std::int32_t* __restrict rank) {
  __m512i r[blocks];
  __m512i s[blocks];
  for (int b = 0; b < blocks; ++b) {
    r[b] = _mm512_setzero_si512();
    s[b] = _mm512_loadu_si512(&slots[16 * b]);
  }
  const __m512i minus_one = _mm512_set1_epi32(-1);
  for (int q = 0; q < m; ++q) {
    const __m512i other = _mm512_set1_epi32(slots[q]);
    for (int b = 0; b < blocks; ++b)
      r[b] = _mm512_mask_sub_epi32(r[b], _mm512_cmpgt_epi32_mask(s[b], other), r[b], minus_one);
  }
  for (int b = 0; b < blocks; ++b) _mm512_storeu_si512(&rank[16 * b], r[b]);
}
#endif

// The ranks of m <= 96 slots for the callers below: with AVX-512 counted in
// whole blocks of sixteen (the entries past m, always initialised, get
// ranks that are never read).
inline void slot_ranks(const std::int32_t* __restrict slots, int m,
                       std::int32_t* __restrict rank) {
#ifdef KALVITRO_AVX512_INTRINSICS
  if (use_avx512) {
    typedef void (*rank_counter)(const std::int32_t*, int, std::int32_t*);
    static constexpr rank_counter by_blocks[6] = {
        count_ranks_masked<1>, count_ranks_masked<2>, count_ranks_masked<3>,
        count_ranks_masked<4>, count_ranks_masked<5>, count_ranks_masked<6>};
    by_blocks[m <= 16 ? 0 : (m - 1) / 16](slots, m, rank);
    return;
  }
#endif
  ranks(slots, m, rank);
}

// Bit b of a 64-bit word, by table: a comparison that selects a table
// entry vectorises where a shift by the lane's own count does not.
struct bit_table {
  std::uint64_t of[64];
  constexpr bit_table() : of() {
    for (int b = 0; b < 64; ++b) of[b] = std::uint64_t{1} << b;
  }
};
constexpr bit_table bits64;

// The squared distances from count up to the next multiple of 64 set to
// infinity, which no comparison with the cut-off admits.
inline void pad_distances(double* r2, int count) {
  for (int k = count; k < ((count + 63) & ~63); ++k)
    r2[k] = std::numeric_limits<double>::infinity();
}

// One bit per entry (bit k % 64 of word k / 64): r2[k] <= cutoff_sq, for
// r2 padded to a multiple of 64 entries; with a second array, inside for
// either.
inline void inside_bits(const double* __restrict r2, int count, double cutoff_sq,
                        std::uint64_t* __restrict mask) {
  for (int w = 0; w < (count + 63) / 64; ++w) {
    std::uint64_t bits = 0;
    for (int b = 0; b < 64; ++b) bits |= (r2[64 * w + b] <= cutoff_sq) ? bits64.of[b] : 0;
    mask[w] = bits;
  }
}
inline void inside_bits(const double* __restrict r2, const double* __restrict r2_second, int count,
                        double cutoff_sq, std::uint64_t* __restrict mask) {
  for (int w = 0; w < (count + 63) / 64; ++w) {
    std::uint64_t bits = 0;
    for (int b = 0; b < 64; ++b)
      bits |=
          ((r2[64 * w + b] <= cutoff_sq) | (r2_second[64 * w + b] <= cutoff_sq)) ? bits64.of[b] : 0;
    mask[w] = bits;
  }
}

// The list of candidates is handled in whole pieces of 8 entries: the
// entries from count up to the next multiple of 8 hold copies of entries
// past a range's end (see append_entries) or left-overs of earlier calls
// (the scratch is static, so always initialised). Their distances are
// formed too, so that the vector loop has no odd end, and their bits, and
// those of any entry up to the next multiple of 64, are cleared after.
inline int whole_pieces(int count) {
  return (count + 7) & ~7;
}
inline void clear_bits_from(std::uint64_t* mask, int count) {
  if (count > 0) mask[(count - 1) / 64] &= ~std::uint64_t{0} >> ((64 - (count & 63)) & 63);
}

// Clears entry k's bit.
inline void clear_bit(std::uint64_t* mask, int k) {
  mask[k / 64] &= ~bits64.of[k % 64];
}

// Pair energies and virials of m squared distances within the cut-off.
KALVITRO_KERNEL_CLONES void pair_terms(const double* __restrict r2, int m, double shift,
                                       double* __restrict u, double* __restrict v) {
  for (int t = 0; t < m; ++t) lj_pair(r2[t], shift, u[t], v[t]);
}

// Passes 2 and 3 for count partners: the squared distances (padded to a
// multiple of 64 entries), and a bit for each that lies inside the cut-off
// (the distance itself included).
KALVITRO_KERNEL_CLONES void distances_inside(int image, double px, double py, double pz, double l,
                                             double h, const double* __restrict xs,
                                             const double* __restrict ys,
                                             const double* __restrict zs, int count,
                                             double cutoff_sq, double* __restrict r2,
                                             std::uint64_t* __restrict mask) {
  distances(image, px, py, pz, l, h, xs, ys, zs, count, r2);
  pad_distances(r2, count);
  inside_bits(r2, count, cutoff_sq, mask);
}

#ifdef KALVITRO_AVX512_INTRINSICS
// Of count squared distances (padded with infinities to a whole piece of
// 8), those inside the cut-off (of either array for two), compressed in
// order into kept (and kept_second) eight at a time. Returns how many.
template <bool two>
__attribute__((target("avx512f,avx512vl"))) int inside_compressed(const double* r2,
                                                                  const double* r2_second,
                                                                  int count, double cutoff_sq,
                                                                  double* kept,
                                                                  double* kept_second) {
  const __m512d limit = _mm512_set1_pd(cutoff_sq);
  int m = 0;
  for (int k = 0; k < count; k += 8) {
    const __m512d a = _mm512_load_pd(&r2[k]);
    unsigned in = _mm512_cmp_pd_mask(a, limit, _CMP_LE_OQ);
    __m512d b = a;
    if constexpr (two) {
      b = _mm512_load_pd(&r2_second[k]);
      in |= _mm512_cmp_pd_mask(b, limit, _CMP_LE_OQ);
    }
    const __mmask8 keep = static_cast<__mmask8>(in);
    _mm512_storeu_pd(&kept[m], _mm512_maskz_compress_pd(keep, a));
    if constexpr (two) _mm512_storeu_pd(&kept_second[m], _mm512_maskz_compress_pd(keep, b));
    m += std::popcount(in);
  }
  return m;
}
#endif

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
  std::uint64_t flag[block / 64];
  alignas(64) double kept[block + 8];  // room for a piece stored past the last
  alignas(64) double u[block];
  alignas(64) double v[block];
  double energy = 0.0;
  double virial = 0.0;
  for (std::int32_t j = first; j <= n; j += block) {
    const int count = (n - j + 1 < block) ? n - j + 1 : block;
    const bool left_out = skip >= j && skip - j < count;
    int m = 0;
#ifdef KALVITRO_AVX512_INTRINSICS
    if (use_avx512) {
      distances(image_all, px, py, pz, l, h, &conf1.x[j], &conf1.y[j], &conf1.z[j], count, r2);
      pad_distances(r2, count);
      if (left_out) r2[skip - j] = std::numeric_limits<double>::infinity();
      m = inside_compressed<false>(r2, r2, count, cutoff_sq, kept, kept);
    } else  // NOLINT(readability-misleading-indentation)
#endif
    {
      distances_inside(image_all, px, py, pz, l, h, &conf1.x[j], &conf1.y[j], &conf1.z[j], count,
                       cutoff_sq, r2, flag);
      if (left_out) clear_bit(flag, skip - j);
      for (int w = 0; w < (count + 63) / 64; ++w)
        for (std::uint64_t bits = flag[w]; bits != 0; bits &= bits - 1) {
          kept[m] = r2[64 * w + std::countr_zero(bits)];
          m += 1;
        }
    }
    pair_terms(kept, m, shift, u, v);
    for (int t = 0; t < m; ++t) {
      energy = energy + u[t];
      virial = virial + v[t];
    }
  }
  e = energy;
  w = virial;
}

// Distances from two positions to count slots from xs, ys, zs (padded to
// a multiple of 64 entries), and a bit for each slot inside the cut-off of
// either.
KALVITRO_KERNEL_CLONES void distances_inside_pair(
    const double p[3], const double q[3], double l, double h, const double* __restrict xs,
    const double* __restrict ys, const double* __restrict zs, int count, double cutoff_sq,
    double* __restrict r2_p, double* __restrict r2_q, std::uint64_t* __restrict mask) {
  distances(image_all, p[0], p[1], p[2], l, h, xs, ys, zs, count, r2_p);
  distances(image_all, q[0], q[1], q[2], l, h, xs, ys, zs, count, r2_q);
  pad_distances(r2_p, count);
  pad_distances(r2_q, count);
  inside_bits(r2_p, r2_q, count, cutoff_sq, mask);
}

// Pair terms of m squared distances, of which those beyond the cut-off
// give exactly +0.0 (they are formed and then cleared, without branches).
// Cleared by an AND with a mask of all ones or all zeros (a AND ones is a,
// bit for bit; a AND 0 is +0.0): written as a select, the AVX2 and
// baseline versions put the formula under a branch and stay scalar; with
// the AND every version computes it for every entry, in vectors.
KALVITRO_KERNEL_CLONES void pair_terms_within(const double* __restrict r2, int m, double shift,
                                              double cutoff_sq, double* __restrict u,
                                              double* __restrict v) {
  for (int t = 0; t < m; ++t) {
    double a;
    double b;
    lj_pair(r2[t], shift, a, b);
    const std::uint64_t keep = (r2[t] <= cutoff_sq) ? ~std::uint64_t{0} : 0;
    u[t] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(a) & keep);
    v[t] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(b) & keep);
  }
}

// The plain range for both positions of a displacement (slot skip left
// out, from slot 1): the slots inside the cut-off of either, in slot order;
// each position's sum runs over all of them, those beyond its own cut-off
// adding +0.0, which changes no sum (a sum that starts at +0.0 is never
// -0.0, and x + 0.0 is x for every other x).
void eneri_all_two(const double p[3], const double q[3], std::int32_t skip, double& e_p,
                   double& w_p, double& e_q, double& w_q) {
  const double l = sys1.box_length;
  const double h = sys1.half_box;
  const double cutoff_sq = pot1.cutoff_sq;
  const double shift = pot1.shift_energy;
  const std::int32_t n = conf1.particle_count;
  alignas(64) double r2_p[block];
  alignas(64) double r2_q[block];
  std::uint64_t flag[block / 64];
  alignas(64) double kept_p[block + 8];  // room for a piece stored past the last
  alignas(64) double kept_q[block + 8];
  alignas(64) double u_p[block];
  alignas(64) double v_p[block];
  alignas(64) double u_q[block];
  alignas(64) double v_q[block];
  double energy_p = 0.0;
  double virial_p = 0.0;
  double energy_q = 0.0;
  double virial_q = 0.0;
  for (std::int32_t j = 1; j <= n; j += block) {
    const int count = (n - j + 1 < block) ? n - j + 1 : block;
    const bool left_out = skip >= j && skip - j < count;
    int m = 0;
#ifdef KALVITRO_AVX512_INTRINSICS
    if (use_avx512) {
      distances(image_all, p[0], p[1], p[2], l, h, &conf1.x[j], &conf1.y[j], &conf1.z[j], count,
                r2_p);
      distances(image_all, q[0], q[1], q[2], l, h, &conf1.x[j], &conf1.y[j], &conf1.z[j], count,
                r2_q);
      pad_distances(r2_p, count);
      pad_distances(r2_q, count);
      if (left_out) {
        r2_p[skip - j] = std::numeric_limits<double>::infinity();
        r2_q[skip - j] = std::numeric_limits<double>::infinity();
      }
      m = inside_compressed<true>(r2_p, r2_q, count, cutoff_sq, kept_p, kept_q);
    } else  // NOLINT(readability-misleading-indentation)
#endif
    {
      distances_inside_pair(p, q, l, h, &conf1.x[j], &conf1.y[j], &conf1.z[j], count, cutoff_sq,
                            r2_p, r2_q, flag);
      if (left_out) clear_bit(flag, skip - j);
      for (int w = 0; w < (count + 63) / 64; ++w)
        for (std::uint64_t bits = flag[w]; bits != 0; bits &= bits - 1) {
          const int k = 64 * w + std::countr_zero(bits);
          kept_p[m] = r2_p[k];
          kept_q[m] = r2_q[k];
          m += 1;
        }
    }
    pair_terms_within(kept_p, m, shift, cutoff_sq, u_p, v_p);
    pair_terms_within(kept_q, m, shift, cutoff_sq, u_q, v_q);
    for (int t = 0; t < m; ++t) {
      energy_p = energy_p + u_p[t];
      virial_p = virial_p + v_p[t];
      energy_q = energy_q + u_q[t];
      virial_q = virial_q + v_q[t];
    }
  }
  e_p = energy_p;
  w_p = virial_p;
  e_q = energy_q;
  w_q = virial_q;
}

// The cell list pays off only where the cells around a position are a
// small part of the box (a search visits about 70 cells: with 7 cells
// along an edge a fifth of the box, with 6 a third) and beyond a few
// hundred particles: otherwise one vectorised pass over all slots is as
// fast as gathering the neighbours (measured at N = 500: 7 cells along an
// edge 0.80 against 0.86 us per attempt for the plain pass, 6 cells 0.99
// against 0.85 us).
constexpr std::int32_t cells_from_count = 400;
constexpr std::int32_t cells_from_side = 7;

// Partners gathered from the cells at most; a crowd beyond it (a collapsed
// start, say) falls back to the plain range, which gives the same bits.
constexpr int gather_max = 4096;
static_assert(gather_max % 64 == 0 && block % 64 == 0, "distances are padded to 64 entries");
// Cells along an edge of a search: 2 reach + 1 around one position, one
// more for two positions in neighbouring cells (a displacement).
constexpr int span_max = 2 * cells_reach + 2;
// A row's run of cells within reach is shorter than the row: it wraps at
// most once.
static_assert(cells_from_side > span_max);
// Survivors ordered by counting ranks up to this many, by sorting beyond.
constexpr int rank_max = 96;
static_assert(rank_max <= 6 * 16, "slot_ranks counts at most six blocks of sixteen");

// Scratch of the cell search, kept in static storage: nothing is allocated
// per call, and the program has one thread. The arrays that take the rows'
// entries have room for a piece copied past gather_max.
struct gather_scratch {
  // The candidates from the cells: slot, coordinates, squared distance and
  // a bit for each inside the cut-off.
  alignas(64) std::int32_t slot[gather_max + cell_copy_piece];
  alignas(64) double x[gather_max + cell_copy_piece];
  alignas(64) double y[gather_max + cell_copy_piece];
  alignas(64) double z[gather_max + cell_copy_piece];
  alignas(64) double r2[gather_max];
  alignas(64) double r2_second[gather_max];  // of the second position of a displacement
  std::uint64_t keep[gather_max / 64];
  // The pairs that count (survivors), in the order found, then in slot
  // order; the packed arrays have room for a piece stored past the last.
  alignas(64) std::int32_t kept_slot[gather_max + cell_copy_piece];
  alignas(64) double kept_r2[gather_max + cell_copy_piece];
  alignas(64) double kept_r2_second[gather_max + cell_copy_piece];
  std::uint64_t key[gather_max];
  alignas(64) std::int32_t in_order[gather_max];
  alignas(64) double u[gather_max];
  alignas(64) double v[gather_max];
  alignas(64) double u_second[gather_max];
  alignas(64) double v_second[gather_max];
};
gather_scratch scratch;

// The cells of a search along each edge: their cell coordinates (wrapped
// periodically; span <= per_side, so each appears once) and the squared
// distance from the folded position to each cell's near face (0 for the
// position's own cell), the smaller of the two for two positions. The
// cells whose distance is 0 are zero_lo..zero_hi; the distance grows on
// either side of them (each rounded step is monotonic).
struct search_axes {
  std::int32_t span[3];
  std::int32_t first[3];  // unwrapped cell coordinate of entry 0 (may lie outside 0..per_side - 1)
  std::int32_t zero_hi[3];  // zero_lo is cells_reach
  std::int32_t around[3][span_max];
  double gap_sq[3][span_max];
  // Per position (the second of a displacement in [1]): bit a set when the
  // distances need the minimum image along edge a.
  int image[2];
};

// Squared distance from a position's coordinate to a cell face beyond it,
// 0 when the face is not beyond it.
inline double gap_sq(double gap) {
  const double g = gap > 0.0 ? gap : 0.0;
  return g * g;
}

// One edge of the search around v (and v2 when two): false when the two
// positions' cells are not the same or neighbours along it. The positions
// are put in the frame of v's cell (v2 moved by a box length when its cell
// is the neighbour across the box edge); the cells r below the lower of
// the two cells lie below both positions and take their gaps from the
// lower position, the r above the higher from the higher one, and those
// from the lower to the higher hold one of the positions (gap 0). The
// gaps only choose cells: a rounding of them (below 1e-15 L) is far within
// the margin of search_sq.
inline bool search_axis(double v, double v2, bool two, int a, search_axes& t) {
  constexpr std::int32_t r = cells_reach;
  const std::int32_t s = cell1.per_side;
  const double width = cell1.cell_width;
  const double l = cell1.box_length;
  double w;
  const std::int32_t centre = cell_axis(v, w);
  std::int32_t lower = centre;  // the lower and the higher of the two cells, unwrapped
  std::int32_t upper = centre;
  double w_low = w;  // the lower and the higher position in that frame
  double w_high = w;
  if (two) {
    double w2;
    const std::int32_t centre2 = cell_axis(v2, w2);
    std::int32_t d = centre2 - centre;
    if (d == s - 1) {
      d = -1;
      w2 = w2 - l;
    } else if (d == 1 - s) {
      d = 1;
      w2 = w2 + l;
    }
    if (d < -1 || d > 1) return false;
    lower = d < 0 ? centre - 1 : centre;
    upper = d > 0 ? centre + 1 : centre;
    w_low = w2 < w ? w2 : w;
    w_high = w2 < w ? w : w2;
  }
  const std::int32_t base = lower - r;  // unwrapped cell coordinate of entry 0
  const std::int32_t zero_hi = r + (upper - lower);
  const std::int32_t span = zero_hi + r + 1;
  t.span[a] = span;
  t.zero_hi[a] = zero_hi;
  t.first[a] = base;
  for (std::int32_t i = 0; i < r; ++i)  // upper faces of the cells below
    t.gap_sq[a][i] = gap_sq(w_low - static_cast<double>(base + i + 1) * width);
  for (std::int32_t i = r; i <= zero_hi; ++i) t.gap_sq[a][i] = 0.0;
  for (std::int32_t o = 1; o <= r; ++o)  // lower faces of the cells above
    t.gap_sq[a][zero_hi + o] = gap_sq(static_cast<double>(upper + o) * width - w_high);
  for (std::int32_t i = 0; i < span; ++i) {
    std::int32_t c = base + i;
    c += c < 0 ? s : 0;
    c -= c >= s ? s : 0;
    t.around[a][i] = c;
  }
  // The minimum image is needed along this edge unless the cells searched
  // do not wrap round the box edge, every stored coordinate lies in
  // [0, L) inside its own cell (none outside), and the position lies in the
  // box less than half a box from both outer faces of the cells searched:
  // then every component is strictly within half a box. The margin covers
  // the roundings of the faces and of a coordinate's cell (below 1e-15 L).
  const double h = sys1.half_box;
  const double margin = 1.0e-9 * l;
  const bool cells_in_box =
      cell1.outside == 0 && l == sys1.box_length && base >= 0 && base + span <= s;
  const double low_face = static_cast<double>(base) * width;
  const double high_face = static_cast<double>(base + span) * width;
  const auto needs_image = [&](double p) {
    const bool within = cells_in_box && p >= 0.0 && p < l && (p - low_face) + margin < h &&
                        (high_face - p) + margin < h;
    return within ? 0 : 1;
  };
  t.image[0] |= needs_image(v) << a;
  if (two) t.image[1] |= needs_image(v2) << a;
  return true;
}

// Entries b..e - 1 of the cell list (slots and coordinates) appended to
// the candidates at n, copied in pieces of cell_copy_piece entries as
// 32-byte vectors (a memcpy of the piece is a call in some of the compiled
// versions): up to a piece less one past e are read and written too, and
// not counted. False when they do not fit.
static_assert(cell_copy_piece == 8, "a piece is one vector of slots and two of each coordinate");
typedef std::int32_t slot_vector __attribute__((vector_size(32), aligned(4), may_alias));
typedef double coordinate_vector __attribute__((vector_size(32), aligned(8), may_alias));
inline void copy_piece(std::int32_t* slot_to, double* x_to, double* y_to, double* z_to,
                       std::ptrdiff_t from) {
  *reinterpret_cast<slot_vector*>(slot_to) =
      *reinterpret_cast<const slot_vector*>(&cell1.slot[from]);
  for (int h = 0; h < 2; ++h) {
    reinterpret_cast<coordinate_vector*>(x_to)[h] =
        reinterpret_cast<const coordinate_vector*>(&cell1.x[from])[h];
    reinterpret_cast<coordinate_vector*>(y_to)[h] =
        reinterpret_cast<const coordinate_vector*>(&cell1.y[from])[h];
    reinterpret_cast<coordinate_vector*>(z_to)[h] =
        reinterpret_cast<const coordinate_vector*>(&cell1.z[from])[h];
  }
}
inline bool append_entries(std::ptrdiff_t& n, std::ptrdiff_t b, std::ptrdiff_t e) {
  const std::ptrdiff_t count = e - b;
  if (n + count > gather_max) return false;
  for (std::ptrdiff_t k = 0; k < count; k += cell_copy_piece)
    copy_piece(&scratch.slot[n + k], &scratch.x[n + k], &scratch.y[n + k], &scratch.z[n + k],
               b + k);
  n += count;
  return true;
}

// The slots of cell c's overflow list appended to the candidates at n,
// with their coordinates. False when they do not fit.
bool append_overflow(std::ptrdiff_t& n, std::ptrdiff_t c) {
  for (std::int32_t j = cell1.extra[c]; j != 0; j = cell1.next[j]) {
    if (n >= gather_max) return false;
    scratch.slot[n] = j;
    scratch.x[n] = conf1.x[j];
    scratch.y[n] = conf1.y[j];
    scratch.z[n] = conf1.z[j];
    n += 1;
  }
  return true;
}

#ifdef KALVITRO_AVX512_INTRINSICS
// The rows of a search in lanes: row k of a search spanning `span` cells
// along y lies in z plane k / span and y line k % span.
constexpr int row_lanes = ((span_max * span_max + 7) / 8) * 8;
struct row_lane_table {
  alignas(64) std::int64_t z[row_lanes];
  alignas(64) std::int64_t y[row_lanes];
  alignas(32) std::int32_t z32[row_lanes];
  alignas(32) std::int32_t y32[row_lanes];
  constexpr explicit row_lane_table(int span) : z(), y(), z32(), y32() {
    for (int k = 0; k < row_lanes; ++k) {
      z[k] = z32[k] = k / span % span_max;
      y[k] = y32[k] = k % span;
    }
  }
};
constexpr row_lane_table short_rows(span_max - 1);
constexpr row_lane_table long_rows(span_max);

// Lane by lane, entry `kind` (0..15) of a table of 16 entries held as two
// halves.
__attribute__((target("avx512f,avx512vl"))) inline __m256i run_table(__m256i kind,
                                                                     const __m256i* table) {
  return _mm256_permutex2var_epi32(table[0], kind, table[1]);
}

// The runs of cells of a search's rows, eight rows at a time: the rows
// within reach (their gap not above the limit) and the kind of each run
// chosen by comparisons in vectors, exactly as the scalar pass chooses
// them, and the first and last cell of each run (two where it wraps)
// compressed into first_cell and last_cell. Returns how many runs.
__attribute__((target("avx512f,avx512vl"))) int rows_compressed(
    const search_axes& t, double limit, const double* below, const double* above,
    const std::int32_t* a_lo, const std::int32_t* a_hi, const std::int32_t* b_hi,
    const std::int32_t* run_ranges, const std::int32_t* plane, const std::int32_t* line,
    std::int32_t* first_cell, std::int32_t* last_cell) {
  constexpr std::int32_t r = cells_reach;
  static_assert((r + 1) * (r + 1) <= 16 && span_max <= 8);
  const row_lane_table& lanes = t.span[1] == span_max ? long_rows : short_rows;
  const int rows = t.span[1] * t.span[2];
  const __mmask8 spans_z = static_cast<__mmask8>((1u << t.span[2]) - 1);
  const __mmask8 spans_y = static_cast<__mmask8>((1u << t.span[1]) - 1);
  const __m512d gap_z = _mm512_maskz_loadu_pd(spans_z, t.gap_sq[2]);
  const __m512d gap_y = _mm512_maskz_loadu_pd(spans_y, t.gap_sq[1]);
  const __m256i plane_v = _mm256_maskz_loadu_epi32(spans_z, plane);
  const __m256i line_v = _mm256_maskz_loadu_epi32(spans_y, line);
  // The run tables, entries past the (r + 1)^2 kinds cleared.
  constexpr int kinds = (r + 1) * (r + 1);
  constexpr __mmask8 low_half = kinds >= 8 ? 0xff : (1u << kinds) - 1;
  constexpr __mmask8 high_half = kinds >= 8 ? (1u << (kinds - 8)) - 1 : 0;
  const __m256i a_lo_v[2] = {_mm256_maskz_loadu_epi32(low_half, a_lo),
                             _mm256_maskz_loadu_epi32(high_half, a_lo + 8)};
  const __m256i a_hi_v[2] = {_mm256_maskz_loadu_epi32(low_half, a_hi),
                             _mm256_maskz_loadu_epi32(high_half, a_hi + 8)};
  const __m256i b_hi_v[2] = {_mm256_maskz_loadu_epi32(low_half, b_hi),
                             _mm256_maskz_loadu_epi32(high_half, b_hi + 8)};
  const __m256i ranges_v[2] = {_mm256_maskz_loadu_epi32(low_half, run_ranges),
                               _mm256_maskz_loadu_epi32(high_half, run_ranges + 8)};
  const __m512d limit_v = _mm512_set1_pd(limit);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i two = _mm256_set1_epi32(2);
  int runs = 0;
  for (int k = 0; k < rows; k += 8) {
    const __m512i iz = _mm512_load_si512(&lanes.z[k]);
    const __m512i iy = _mm512_load_si512(&lanes.y[k]);
    const __m512d gzy = _mm512_add_pd(_mm512_maskz_permutexvar_pd(0xff, iz, gap_z),
                                      _mm512_maskz_permutexvar_pd(0xff, iy, gap_y));
    const __mmask8 valid = rows - k >= 8 ? 0xff : static_cast<__mmask8>((1u << (rows - k)) - 1);
    // Not above the limit, as the scalar pass skips a row above it.
    const __mmask8 in = _mm512_mask_cmp_pd_mask(valid, gzy, limit_v, _CMP_NGT_UQ);
    if (in == 0) continue;
    __m256i lo = _mm256_setzero_si256();
    __m256i hi = _mm256_setzero_si256();
    for (std::int32_t o = 0; o < r; ++o) {
      lo = _mm256_mask_add_epi32(lo, _mm512_cmp_pd_mask(gzy, _mm512_set1_pd(below[o]), _CMP_LE_OQ),
                                 lo, one);
      hi = _mm256_mask_add_epi32(hi, _mm512_cmp_pd_mask(gzy, _mm512_set1_pd(above[o]), _CMP_LE_OQ),
                                 hi, one);
    }
    __m256i kind = hi;
    for (std::int32_t o = 0; o <= r; ++o) kind = _mm256_add_epi32(kind, lo);
    const __m256i row = _mm256_add_epi32(
        _mm256_permutevar8x32_epi32(
            plane_v, _mm256_load_si256(reinterpret_cast<const __m256i*>(&lanes.z32[k]))),
        _mm256_permutevar8x32_epi32(
            line_v, _mm256_load_si256(reinterpret_cast<const __m256i*>(&lanes.y32[k]))));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(&first_cell[runs]),
        _mm256_maskz_compress_epi32(in, _mm256_add_epi32(row, run_table(kind, a_lo_v))));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(&last_cell[runs]),
        _mm256_maskz_compress_epi32(in, _mm256_add_epi32(row, run_table(kind, a_hi_v))));
    runs += std::popcount(static_cast<unsigned>(in));
    const __mmask8 wraps = _mm256_mask_cmpeq_epi32_mask(in, run_table(kind, ranges_v), two);
    if (wraps == 0) continue;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&first_cell[runs]),
                        _mm256_maskz_compress_epi32(wraps, row));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(&last_cell[runs]),
        _mm256_maskz_compress_epi32(wraps, _mm256_add_epi32(row, run_table(kind, b_hi_v))));
    runs += std::popcount(static_cast<unsigned>(wraps));
  }
  return runs;
}
#endif

// Pass 1 through the cells: the slots and coordinates of the cells within
// reach, row by row along x. In each row they are the cells whose gap fits
// in what the row leaves: the zero run and o cells on either side of it,
// o counted without branches from thresholds on the row's own gap (limit
// less each x gap: the choice of cells only has to keep every cell within
// the cut-off, which the margin of search_sq covers, and a rounding of the
// subtraction is far below it). The entries of a run are one range of the
// row's packed entries, or two where the run wraps round the box edge;
// the ranges of the (r + 1)^2 possible runs are worked out once per search.
// The ranges of all rows are found first (eight rows at a time where the
// processor has AVX-512) and copied after, so that the loads of the rows'
// bounds and of their entries do not wait for one another row by row;
// then the overflow lists, if the list has any. False when the candidates
// do not fit.
KALVITRO_KERNEL_CLONES bool list_candidates(const search_axes& t, int& candidates) {
  constexpr std::int32_t r = cells_reach;
  constexpr int run_kinds = (r + 1) * (r + 1);
  const std::int32_t s = cell1.per_side;
  const double limit = cell1.search_sq;
  const std::int32_t zero_hi = t.zero_hi[0];
  // A row reaches o cells below the zero run when its gap is at most
  // below[o - 1] (less the farther cell's x gap: the thresholds fall), and
  // o cells above it likewise.
  double below[r];
  double above[r];
  for (std::int32_t o = 1; o <= r; ++o) {
    below[o - 1] = limit - t.gap_sq[0][r - o];
    above[o - 1] = limit - t.gap_sq[0][zero_hi + o];
  }
  // The run of kind (cells below) (r + 1) + (cells above): cells a_lo to
  // a_hi of a row, then, when it wraps, cells 0 to b_hi.
  std::int32_t a_lo[run_kinds];
  std::int32_t a_hi[run_kinds];
  std::int32_t b_hi[run_kinds];
  std::int32_t run_ranges[run_kinds];
  for (std::int32_t lo = 0; lo <= r; ++lo)
    for (std::int32_t hi = 0; hi <= r; ++hi) {
      const int kind = lo * (r + 1) + hi;
      // Unwrapped cell coordinates of the run; it is shorter than the
      // row, so it wraps below 0 or above s - 1, not both.
      const std::int32_t u_lo = t.first[0] + r - lo;
      const std::int32_t u_hi = t.first[0] + zero_hi + hi;
      const bool wraps_below = u_lo < 0;
      const bool wraps_above = u_hi >= s;
      a_lo[kind] = wraps_below ? u_lo + s : u_lo;
      a_hi[kind] = (wraps_below || wraps_above) ? s - 1 : u_hi;
      b_hi[kind] = wraps_above ? u_hi - s : (wraps_below ? u_hi : 0);
      run_ranges[kind] = (wraps_below || wraps_above) ? 2 : 1;
    }
  std::int32_t plane[span_max];  // first cell of each z plane searched
  std::int32_t line[span_max];   // offset of each row searched within its plane
  for (std::int32_t i = 0; i < t.span[2]; ++i) plane[i] = t.around[2][i] * s * s;
  for (std::int32_t i = 0; i < t.span[1]; ++i) line[i] = t.around[1][i] * s;
  std::ptrdiff_t n = 0;  // candidates so far
#ifdef KALVITRO_AVX512_INTRINSICS
  if (use_avx512) {
    // Room for a piece stored past the last run.
    std::int32_t first_cell[2 * span_max * span_max + 8];
    std::int32_t last_cell[2 * span_max * span_max + 8];
    const int runs = rows_compressed(t, limit, below, above, a_lo, a_hi, b_hi, run_ranges, plane,
                                     line, first_cell, last_cell);
    for (int q = 0; q < runs; ++q)
      if (!append_entries(n, cell1.entries[first_cell[q]].begin, cell1.entries[last_cell[q]].end))
        return false;
    if (cell1.waiting != 0)
      for (int q = 0; q < runs; ++q)
        if (cell1.row_extra[first_cell[q] - first_cell[q] % s] != 0)
          for (std::int32_t c = first_cell[q]; c <= last_cell[q]; ++c)
            if (!append_overflow(n, c)) return false;
    candidates = static_cast<int>(n);
    return true;
  }
#endif
  std::ptrdiff_t first_entry[2 * span_max * span_max];
  std::ptrdiff_t last_cell[2 * span_max * span_max];
  std::ptrdiff_t rows[span_max * span_max];
  int kinds[span_max * span_max];
  int ranges = 0;
  int row_count = 0;
  for (std::int32_t iz = 0; iz < t.span[2]; ++iz) {
    const double gz = t.gap_sq[2][iz];
    if (gz > limit) continue;
    for (std::int32_t iy = 0; iy < t.span[1]; ++iy) {
      const double gzy = gz + t.gap_sq[1][iy];
      if (gzy > limit) continue;
      int lo = 0;
      int hi = 0;
      for (std::int32_t o = 0; o < r; ++o) {
        lo += (gzy <= below[o]) ? 1 : 0;
        hi += (gzy <= above[o]) ? 1 : 0;
      }
      const int kind = lo * (r + 1) + hi;
      const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(plane[iz]) + line[iy];
      rows[row_count] = row;
      kinds[row_count] = kind;
      row_count += 1;
      first_entry[ranges] = cell1.entries[row + a_lo[kind]].begin;
      last_cell[ranges] = row + a_hi[kind];
      first_entry[ranges + 1] = cell1.entries[row].begin;
      last_cell[ranges + 1] = row + b_hi[kind];
      ranges += run_ranges[kind];
    }
  }
  for (int q = 0; q < ranges; ++q)
    if (!append_entries(n, first_entry[q], cell1.entries[last_cell[q]].end)) return false;
  if (cell1.waiting != 0)
    for (int q = 0; q < row_count; ++q)
      if (cell1.row_extra[rows[q]] != 0) {
        const std::int32_t lo = r - kinds[q] / (r + 1);
        const std::int32_t hi = zero_hi + kinds[q] % (r + 1);
        for (std::int32_t ix = lo; ix <= hi; ++ix)
          if (!append_overflow(n, rows[q] + t.around[0][ix])) return false;
      }
  candidates = static_cast<int>(n);
  return true;
}

// Pass 2 over count candidates (in whole pieces): their squared distances
// from p, and from q for two positions (a displacement), the minimum image
// along the edges that need it; with `bits`, pass 3 as well: a bit for
// each inside the cut-off (of either), none past count.
KALVITRO_KERNEL_CLONES void candidate_distances(const int image[2], bool two, const double p[3],
                                                const double q[3], int count, bool bits) {
  const double l = sys1.box_length;
  const double h = sys1.half_box;
  const int whole = whole_pieces(count);
  distances(image[0], p[0], p[1], p[2], l, h, scratch.x, scratch.y, scratch.z, whole, scratch.r2);
  if (two)
    distances(image[1], q[0], q[1], q[2], l, h, scratch.x, scratch.y, scratch.z, whole,
              scratch.r2_second);
  if (!bits) return;
  if (two)
    inside_bits(scratch.r2, scratch.r2_second, count, pot1.cutoff_sq, scratch.keep);
  else
    inside_bits(scratch.r2, count, pot1.cutoff_sq, scratch.keep);
  clear_bits_from(scratch.keep, count);
}

#ifdef KALVITRO_AVX512_INTRINSICS
// The survivors eight candidates at a time: the distances compared with
// the cut-off in vectors, and the slots and distances of those that count
// compressed to the front of a register (not stored by a compress: that
// form is slow on some processors) and stored at the end of the packed
// ones.
template <bool two>
__attribute__((target("avx512f,avx512vl"))) int survivors_compressed(int count, std::int32_t first,
                                                                     std::int32_t skip,
                                                                     double cutoff_sq) {
  const __m512d limit = _mm512_set1_pd(cutoff_sq);
  const __m256i below_range = _mm256_set1_epi32(first - 1);
  const __m256i left_out = _mm256_set1_epi32(skip);
  int m = 0;
  for (int k = 0; k < count; k += cell_copy_piece) {
    const __m512d a = _mm512_load_pd(&scratch.r2[k]);
    const __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(&scratch.slot[k]));
    unsigned in = _mm512_cmp_pd_mask(a, limit, _CMP_LE_OQ);
    __m512d b = a;
    if constexpr (two) {
      b = _mm512_load_pd(&scratch.r2_second[k]);
      in |= _mm512_cmp_pd_mask(b, limit, _CMP_LE_OQ);
    }
    in &= _mm256_cmpgt_epi32_mask(s, below_range);
    in &= ~static_cast<unsigned>(_mm256_cmpeq_epi32_mask(s, left_out));
    if (count - k < cell_copy_piece) in &= (1u << (count - k)) - 1;
    const __mmask8 keep = static_cast<__mmask8>(in);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&scratch.kept_slot[m]),
                        _mm256_maskz_compress_epi32(keep, s));
    _mm512_storeu_pd(&scratch.kept_r2[m], _mm512_maskz_compress_pd(keep, a));
    if constexpr (two)
      _mm512_storeu_pd(&scratch.kept_r2_second[m], _mm512_maskz_compress_pd(keep, b));
    m += std::popcount(in);
  }
  return m;
}
#endif

// Passes 2 and 3 over count candidates for p (and q, for two positions),
// then their survivors: those inside the cut-off (of either), with a slot
// from first on (two positions: first is 1) other than skip, packed in the
// order found into kept_slot, kept_r2 (and kept_r2_second). Returns how
// many.
template <bool two>
int candidate_survivors(const int image[2], const double p[3], const double q[3], int count,
                        std::int32_t first, std::int32_t skip) {
#ifdef KALVITRO_AVX512_INTRINSICS
  if (use_avx512) {
    candidate_distances(image, two, p, q, count, false);
    return survivors_compressed<two>(count, first, skip, pot1.cutoff_sq);
  }
#endif
  candidate_distances(image, two, p, q, count, true);
  // Straight from the set bits; a survivor's entries are written whether
  // it counts or not, and overwritten by the next when it does not.
  int m = 0;
  for (int w = 0; w < (count + 63) / 64; ++w) {
    for (std::uint64_t bits = scratch.keep[w]; bits != 0; bits &= bits - 1) {
      const int k = 64 * w + std::countr_zero(bits);
      const std::int32_t j = scratch.slot[k];
      scratch.kept_slot[m] = j;
      scratch.kept_r2[m] = scratch.r2[k];
      if constexpr (two) {
        scratch.kept_r2_second[m] = scratch.r2_second[k];
        m += (j != skip) ? 1 : 0;  // a displacement's range is every slot
      } else {
        m += ((j >= first) & (j != skip)) ? 1 : 0;
      }
    }
  }
  return m;
}

// The m survivors in slot order: in_order[t] is the survivor with the t-th
// lowest slot. The rank of each is the number of survivors with a lower
// slot (slots are distinct), counted without branches; a large crowd is
// sorted instead.
void slot_order(int m) {
  if (m <= rank_max) {
    // Ranked in place: the entries past m (left over from earlier calls,
    // always initialised) get ranks that are never read.
    std::int32_t rank[rank_max];
    slot_ranks(scratch.kept_slot, m, rank);
    for (int k = 0; k < m; ++k) scratch.in_order[rank[k]] = k;
  } else {
    for (int k = 0; k < m; ++k)
      scratch.key[k] =
          (static_cast<std::uint64_t>(scratch.kept_slot[k]) << 32) | static_cast<std::uint64_t>(k);
    std::sort(scratch.key, scratch.key + m);
    for (int k = 0; k < m; ++k)
      scratch.in_order[k] = static_cast<std::int32_t>(scratch.key[k] & 0xffffffffu);
  }
}

// Passes 2 to 4 for one position over the listed candidates: which of
// them count (inside the cut-off, in the range, not left out), their pair
// terms side by side in the order found, their slot order, then the terms
// added in slot order (in locals: the sums stay in registers instead of a
// round trip through e and w).
void candidate_sum(int image, double px, double py, double pz, int count, std::int32_t first,
                   std::int32_t skip, double& e, double& w) {
  // The survivors (a few dozen): inside the cut-off, in the range and not
  // left out.
  const int image_pair[2] = {image, 0};
  const double p[3] = {px, py, pz};
  const int m = candidate_survivors<false>(image_pair, p, p, count, first, skip);
  pair_terms(scratch.kept_r2, m, pot1.shift_energy, scratch.u, scratch.v);
  slot_order(m);
  double energy = 0.0;
  double virial = 0.0;
  for (int t = 0; t < m; ++t) {
    const std::int32_t j = scratch.in_order[t];
    energy = energy + scratch.u[j];
    virial = virial + scratch.v[j];
  }
  e = energy;
  w = virial;
}

bool finite(double x, double y, double z) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// The cell-list sum, written to e and w; false (nothing written) when the
// plain range must do the work instead.
bool eneri_cells(double px, double py, double pz, std::int32_t skip, std::int32_t first, double& e,
                 double& w) {
  // A position with a coordinate that is not finite has a NaN or infinite
  // distance to every partner: no pair counts.
  if (!finite(px, py, pz)) {
    e = 0.0;
    w = 0.0;
    return true;
  }
  search_axes t;
  t.image[0] = 0;
  t.image[1] = 0;
  search_axis(px, 0.0, false, 0, t);
  search_axis(py, 0.0, false, 1, t);
  search_axis(pz, 0.0, false, 2, t);
  int count = 0;
  if (!list_candidates(t, count)) return false;
  candidate_sum(t.image[0], px, py, pz, count, first, skip, e, w);
  return true;
}

// Both sums of a displacement from one list of candidates: the cells
// within reach of either position (a cell within reach of one is within
// the smaller distance of the two). The candidates inside the cut-off of
// either position are put in slot order once; each position's sum runs
// over all of them, those beyond its own cut-off adding +0.0, which
// changes no sum (a sum that starts at +0.0 is never -0.0, and x + 0.0 is
// x for every other x). False (nothing written) when the two positions
// are not in the same or neighbouring cells along every edge, are not
// finite, or the candidates do not fit: then each takes its own search.
bool eneri_cells_two(const double p[3], const double q[3], std::int32_t skip, double& e_p,
                     double& w_p, double& e_q, double& w_q) {
  if (!(finite(p[0], p[1], p[2]) && finite(q[0], q[1], q[2]))) return false;
  search_axes t;
  t.image[0] = 0;
  t.image[1] = 0;
  for (int a = 0; a < 3; ++a)
    if (!search_axis(p[a], q[a], true, a, t)) return false;
  int count = 0;
  if (!list_candidates(t, count)) return false;
  const double cutoff_sq = pot1.cutoff_sq;
  // first_index is 1: every slot is in the range.
  const int m = candidate_survivors<true>(t.image, p, q, count, 1, skip);
  // The pair terms in the order found (each term is the same double
  // wherever it is formed), so that their divisions overlap the ranking;
  // then the sums in slot order through the survivors' index.
  const double shift = pot1.shift_energy;
  pair_terms_within(scratch.kept_r2, m, shift, cutoff_sq, scratch.u, scratch.v);
  pair_terms_within(scratch.kept_r2_second, m, shift, cutoff_sq, scratch.u_second,
                    scratch.v_second);
  slot_order(m);
  double energy_p = 0.0;
  double virial_p = 0.0;
  double energy_q = 0.0;
  double virial_q = 0.0;
  for (int k = 0; k < m; ++k) {
    const std::int32_t j = scratch.in_order[k];
    energy_p = energy_p + scratch.u[j];
    virial_p = virial_p + scratch.v[j];
    energy_q = energy_q + scratch.u_second[j];
    virial_q = virial_q + scratch.v_second[j];
  }
  e_p = energy_p;
  w_p = virial_p;
  e_q = energy_q;
  w_q = virial_q;
  return true;
}

bool use_cells() {
  return cell1.active != 0 && cell1.per_side >= cells_from_side &&
         conf1.particle_count >= cells_from_count;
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
  if (!(use_cells() && eneri_cells(px, py, pz, skip, first, e, w)))
    eneri_all(px, py, pz, skip, first, e, w);
  particle_energy = e;
  particle_virial = w;
}

void eneri_displaced(const double& xo, const double& yo, const double& zo, const double& xn,
                     const double& yn, const double& zn, const std::int32_t& slot,
                     double& energy_old, double& virial_old, double& energy_new,
                     double& virial_new) {
  const double p[3] = {xo, yo, zo};
  const double q[3] = {xn, yn, zn};
  const std::int32_t skip = slot;
  const std::int32_t first = 1;
  double e_p = 0.0;
  double w_p = 0.0;
  double e_q = 0.0;
  double w_q = 0.0;
  if (use_cells()) {
    if (!eneri_cells_two(p, q, skip, e_p, w_p, e_q, w_q)) {
      eneri(p[0], p[1], p[2], skip, first, e_p, w_p);
      eneri(q[0], q[1], q[2], skip, first, e_q, w_q);
    }
  } else {
    eneri_all_two(p, q, skip, e_p, w_p, e_q, w_q);
  }
  energy_old = e_p;
  virial_old = w_p;
  energy_new = e_q;
  virial_new = w_q;
}

}  // namespace kalvitro
