// The Lennard-Jones pair energy and virial inside the cut-off, shared by
// ener and the inner loop of eneri so that both form exactly the same bits.
#pragma once

#include "model/potential.h"

namespace kalvitro {

// r2: squared distance, known to be within the cut-off (length^2);
// shift: the shift energy read by the caller before any output is written.
// u, v: pair energy and pair virial (written).
inline void lj_pair(double r2, double shift, double& u, double& v) {
  // Powers by multiplication from one division: q = (sigma/r)^2.
  const double q = pot1.sigma_sq / r2;
  const double r6 = (q * q) * q;
  const double r12 = r6 * r6;
  if (pot1.use_shift != 0)
    u = pot1.four_eps * (r12 - r6) - shift;
  else
    u = pot1.four_eps * (r12 - r6);
  v = pot1.fortyeight_eps * (r12 - 0.5 * r6);  // the shift never enters the virial
}

}  // namespace kalvitro
