// mcmove: one Metropolis displacement attempt.
//
// Arguments: energy, virial (running totals, updated on acceptance by the
// differences alone), displ_attempts, displ_accepted (counters, updated),
// max_displacement (read: the full width of the offset interval), seed
// (handed to ranf). Reads box_length, beta (sys1), particle_count, x, y, z
// (conf1); writes x, y, z of the chosen slot only, and moves that slot to
// its new cell in the cell list.
//
// Every call draws exactly five numbers, in this order: slot, x offset,
// y offset, z offset, acceptance. The driver and both moves share one
// stream, so a draw more or less would change every later decision.
#include <cmath>

#include "model/cells.h"
#include "model/conf.h"
#include "model/model.h"
#include "model/system.h"
#include "moves/moves.h"
#include "random/random.h"

namespace kalvitro {

std::int32_t pick_slot(std::int32_t n, double r) {
  // n <= npmax and r lies in (-2^-24, 1], so the product converts safely.
  std::int32_t o = static_cast<std::int32_t>(static_cast<double>(n) * r) + 1;
  if (o > n && n > 0) o = n;
  return o;
}

bool metropolis_accepts(double r, double exponent) {
  // exp(x) for x >= 2^-50 is at least 1 + 2^-50 less a few units in the
  // last place, so above 1: a draw below 1 is below it. Every other case
  // (a draw of exactly 1.0, x below 2^-50, x = 0, x NaN) asks exp itself.
  constexpr double surely_above_one = 0x1p-50;
  if (r < 1.0 && exponent >= surely_above_one) return true;
  return r < std::exp(exponent);
}

void mcmove(double& energy, double& virial, move_count& displ_attempts, move_count& displ_accepted,
            const double& max_displacement, const std::int32_t& seed) {
  displ_attempts += 1;
  const std::int32_t n = conf1.particle_count;
  const std::int32_t o = pick_slot(n, ranf(seed));

  // Offsets uniform in [-max/2, max/2) per coordinate, drawn x, y, z.
  const double xt = conf1.x[o] + (ranf(seed) - 0.5) * max_displacement;
  const double yt = conf1.y[o] + (ranf(seed) - 0.5) * max_displacement;
  const double zt = conf1.z[o] + (ranf(seed) - 0.5) * max_displacement;

  // Energy of the chosen particle where it is and at the trial position,
  // from one search of its neighbourhood (drawing the offsets first changes
  // nothing: the energies draw no number). In an empty box there is no
  // particle: slot 1 holds left-overs, and both energies are 0 since no
  // partner is found. The trial position may lie up to half a box outside
  // the box; the minimum image handles that, so folding can wait.
  double u_old;
  double w_old;
  double u_new;
  double w_new;
  eneri_displaced(conf1.x[o], conf1.y[o], conf1.z[o], xt, yt, zt, o, u_old, w_old, u_new, w_new);

  const double du = u_new - u_old;
  // The acceptance number is drawn even when the move must be accepted.
  const double r5 = ranf(seed);
  if (!metropolis_accepts(r5, -(sys1.beta * du))) return;

  energy = energy + du;
  virial = virial + (w_new - w_old);
  displ_accepted += 1;
  if (n == 0) return;  // nothing to move: no coordinate is written

  // Fold back into the box with two tests in turn; a coordinate equal to 0
  // or L passes both unchanged.
  const double l = sys1.box_length;
  double c[3] = {xt, yt, zt};
  for (double& v : c) {
    if (v < 0.0) v = v + l;
    if (v > l) v = v - l;
  }
  conf1.x[o] = c[0];
  conf1.y[o] = c[1];
  conf1.z[o] = c[2];
  cell_moved(o);
}

}  // namespace kalvitro
