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

void mcexch(double& energy, double& virial, move_count& exch_attempts, move_count& exch_accepted,
            const std::int32_t& seed) {
  exch_attempts += 1;
  const std::int32_t n = conf1.particle_count;
  const double nd = static_cast<double>(n);
  const double l = sys1.box_length;
  const double v = (l * l) * l;
  const double rho = nd / v;

  if (ranf(seed) <= 0.5) {
    // Insertion at a uniform position, each coordinate ranf * L. The
    // generator can give exactly 1, so L itself can come out; it is not
    // folded: the minimum image and the cell list take such a coordinate.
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
    double a = ((grand.activity * v) * std::exp(-(sys1.beta * du))) / (nd + 1.0);
    if (window1.active != 0) a = window_exchange(n, n + 1, a);
    if (!(ranf(seed) < a)) return;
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
  double a = (nd * std::exp(-(sys1.beta * du))) / (grand.activity * v);
  if (window1.active != 0) a = window_exchange(n, n - 1, a);
  if (!(ranf(seed) < a)) return;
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
