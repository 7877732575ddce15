// corp: pressure tail correction in a uniform fluid of density rho:
//
//   (16/3) pi eps rho^2 sigma^3 [(2/3)(sigma/rc)^9 - (sigma/rc)^3]
//
// Arguments rc (cut-off, length) and rho (number density), both read.
// Reads pi, four_eps, sigma_sq of pot1. Applying it is the caller's business.
#include <cmath>

#include "model/model.h"
#include "model/potential.h"

namespace kalvitro {

double corp(const double& rc, const double& rho) {
  const double s3 = pot1.sigma_sq * std::sqrt(pot1.sigma_sq);  // sigma^3
  const double t = s3 / ((rc * rc) * rc);                      // (sigma/rc)^3
  // (4 pi)(4 eps) = 16 pi eps, and 16/3 [2 t^3/3 - t] = 16 [2 t^3/9 - t/3].
  return (((pot1.pi * 4.0) * pot1.four_eps) * (rho * rho)) * s3 *
         ((((t + t) * t) * t) / 9.0 - t / 3.0);
}

}  // namespace kalvitro
