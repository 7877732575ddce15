// ener: the Lennard-Jones pair energy and pair virial of one pair.
//
//   u(r) = 4 eps [(sigma/r)^12 - (sigma/r)^6]   (less u(rc) when shifted)
//   w(r) = -r du/dr = 48 eps [(sigma/r)^12 - 0.5 (sigma/r)^6]
//
// for r <= rc, and exactly 0 for both beyond. Arguments: pair_energy and
// pair_virial (written), dist_sq (read, length^2). Reads four_eps,
// fortyeight_eps, sigma_sq, cutoff_sq, shift_energy, use_shift of pot1.
// It works on the squared distance: one division, no square root.
// The shift never enters the virial.
#include "model/model.h"
#include "model/pair.h"
#include "model/potential.h"

namespace kalvitro {

void ener(double& pair_energy, double& pair_virial, const double& dist_sq) {
  // The set-up passes shift_energy itself as pair_energy: read every input
  // before the first output is written.
  const double r2 = dist_sq;
  const double shift = pot1.shift_energy;
  double u = 0.0;
  double w = 0.0;
  if (r2 <= pot1.cutoff_sq) lj_pair(r2, shift, u, w);  // the cut-off distance itself is inside
  pair_energy = u;
  pair_virial = w;
}

}  // namespace kalvitro
