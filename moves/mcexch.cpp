// mcexch: one grand-canonical exchange attempt with the ideal-gas reservoir.
//
// Arguments: energy, virial (running totals, updated on acceptance),
// exch_attempts, exch_accepted (counters, updated), seed (handed to ranf).
// Reads box_length, beta (sys1), cutoff, use_tail (pot1), activity (grand);
// writes particle_count and x, y, z of the slots it fills or moves, and
// keeps the cell list in step.
//
// Insertion is accepted with probability min(1, z V exp(-beta dU) / (N+1)),
// removal with min(1, N exp(-beta dU) / (z V)), z being the activity. With
// the tail correction, dU includes the change of N coru(cutoff, N/V) when
// the count changes by one, so the running energy follows toterg.
//
// Draws: insertion 5 (choice, x, y, z, acceptance); removal 3 (choice,
// slot, acceptance); removal from an empty box 1 (choice).
//
// In a flat-histogram run (window1.active) the same ratio goes to the
// collection matrix and the acceptance draw is compared with the biased
// ratio (window_exchange); the draws stay the same in number and order.
// A plain run only needs the decision, which exchange_accepts makes
// without the exponential where bounds on it already settle it; the
// collection matrix of a flat-histogram run needs the ratio itself.
#include <bit>
#include <cmath>

#include "model/cells.h"
#include "model/conf.h"
#include "model/grand.h"
#include "model/model.h"
#include "model/parameter.h"
#include "model/potential.h"
#include "model/system.h"
#include "model/window.h"
#include "moves/moves.h"
#include "platform/platform.h"
#include "random/random.h"

namespace kalvitro {

bool exchange_accepts(double r, double c, double exponent, double d) {
  // Bounds lo <= exp(exponent) <= hi, as computed, from 2^t with t =
  // exponent log2(e) = k + f (k integer, f in [0, 1)): 2^f lies between its
  // tangent at 0, 1 + f ln 2, and its chord, 1 + f. The rounding of t
  // (|t| < 1011, an error below 2^-42 in t), of the bounds and the error of
  // exp (below one unit in the last place; the result is a normal number
  // in this range) are all far inside the margins of 2^-30. Multiplication
  // by c > 0 and division by d > 0 round monotonically, so (c lo) / d <= the
  // ratio <= (c hi) / d as computed; a draw below the first is accepted, one
  // at or above the second rejected. NaN or infinite arguments fail the
  // range tests and ask exp.
  if (c > 0.0 && d > 0.0 && exponent >= -700.0 && exponent <= 700.0) {
    constexpr double log2_e = 1.4426950408889634;
    constexpr double ln_2_below = 0.6931471805599453;  // ln 2, rounded to nearest (below)
    const double t = exponent * log2_e;
    std::int64_t k = static_cast<std::int64_t>(t);  // truncates toward 0
    if (static_cast<double>(k) > t) k -= 1;
    const double f = t - static_cast<double>(k);  // exact: in [0, 1)
    const double p = std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);  // 2^k
    const double lo = (p * (1.0 + f * ln_2_below)) * (1.0 - 0x1p-30);
    if (r < (c * lo) / d) return true;
    const double hi = (p * (1.0 + f)) * (1.0 + 0x1p-30);
    if (r >= (c * hi) / d) return false;
  }
  return r < (c * std::exp(exponent)) / d;
}

void mcexch(double& energy, double& virial, move_count& exch_attempts, move_count& exch_accepted,
            const std::int32_t& seed) {
  exch_attempts += 1;
  const std::int32_t n = conf1.particle_count;
  const double nd = static_cast<double>(n);
  const double l = sys1.box_length;
  const double v = (l * l) * l;
  const double rho = nd / v;

  if (ranf(seed) <= 0.5) {
    // Insertion at a uniform position in [0, L)^3: no folding needed.
    const double xt = ranf(seed) * l;
    const double yt = ranf(seed) * l;
    const double zt = ranf(seed) * l;
    // Slot n + 1 is not among the partners, so nothing is left out.
    const std::int32_t skip = n + 1;
    double du;
    double dw;
    eneri(xt, yt, zt, skip, 1, du, dw);
    if (pot1.use_tail != 0) {
      const double rho_new = (nd + 1.0) / v;
      du = du + ((nd + 1.0) * coru(pot1.cutoff, rho_new) - nd * coru(pot1.cutoff, rho));
    }
    const double c = grand.activity * v;
    const double x = -(sys1.beta * du);
    if (window1.active != 0) {
      const double a = window_exchange(n, n + 1, (c * std::exp(x)) / (nd + 1.0));
      if (!(ranf(seed) < a)) return;
    } else if (!exchange_accepts(ranf(seed), c, x, nd + 1.0)) {
      return;
    }
    energy = energy + du;
    virial = virial + dw;
    exch_accepted += 1;
    conf1.particle_count = n + 1;
    // The arrays end at npmax: stop before the new coordinates are written.
    if (conf1.particle_count > npmax) fatal_item(" ERROR: array npmax too small");
    conf1.x[n + 1] = xt;
    conf1.y[n + 1] = yt;
    conf1.z[n + 1] = zt;
    cell_inserted(n + 1);
    return;
  }

  // Removal. An empty box has nothing to remove; the attempt stays counted.
  if (n == 0) {
    if (window1.active != 0) window_empty_removal();
    return;
  }
  const std::int32_t o = pick_slot(n, ranf(seed));
  double uo;
  double wo;
  eneri(conf1.x[o], conf1.y[o], conf1.z[o], o, 1, uo, wo);
  double du = -uo;
  const double dw = -wo;
  if (pot1.use_tail != 0) {
    const double rho_new = (nd - 1.0) / v;
    du = du + ((nd - 1.0) * coru(pot1.cutoff, rho_new) - nd * coru(pot1.cutoff, rho));
  }
  const double x = -(sys1.beta * du);
  const double d = grand.activity * v;
  if (window1.active != 0) {
    const double a = window_exchange(n, n - 1, (nd * std::exp(x)) / d);
    if (!(ranf(seed) < a)) return;
  } else if (!exchange_accepts(ranf(seed), nd, x, d)) {
    return;
  }
  energy = energy + du;
  virial = virial + dw;
  exch_accepted += 1;
  // Keep the slots dense: the last particle takes the freed slot.
  conf1.x[o] = conf1.x[n];
  conf1.y[o] = conf1.y[n];
  conf1.z[o] = conf1.z[n];
  conf1.particle_count = n - 1;
  cell_removed(o, n);
}

}  // namespace kalvitro
