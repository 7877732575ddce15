// coru: energy tail correction per particle, the energy of the interactions
// beyond the cut-off in a uniform fluid of density rho:
//
//   (8/3) pi eps rho sigma^3 [(1/3)(sigma/rc)^9 - (sigma/rc)^3]
//
// Arguments rc (cut-off, length) and rho (number density), both read.
// Reads pi, four_eps, sigma_sq of pot1. It belongs to the unshifted potential
// and does not look at use_tail: applying it is the caller's business.
#include <cmath>

#include "model/model.h"
#include "model/potential.h"

namespace kalvitro {

double coru(const double& rc, const double& rho) {
  const double s3 = pot1.sigma_sq * std::sqrt(pot1.sigma_sq);  // sigma^3; sigma is not stored
  const double t = s3 / ((rc * rc) * rc);                      // (sigma/rc)^3
  // (2 pi)(4 eps) = 8 pi eps, and 8/3 [t^3/3 - t] = 8 [t^3/9 - t/3]; the
  // grouping fixes the order in which the products are formed.
  return ((pot1.pi + pot1.pi) * pot1.four_eps) * (rho * s3) * (((t * t) * t) / 9.0 - t / 3.0);
}

}  // namespace kalvitro
