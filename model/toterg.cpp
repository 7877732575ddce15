// toterg: total energy and virial of the configuration.
//
// Arguments total_energy and total_virial, both written. Each pair i < j is
// counted once, in the order (1,2), (1,3), ..., (1,N), (2,3), ...: the sum
// of eneri(slot i; slots i+1..N) over i = 1..N-1. With use_tail the energy
// takes N coru(cutoff, N/V), the interactions beyond the cut-off; the
// virial takes no tail term. Reads box_length (sys1), particle_count, x, y,
// z (conf1), use_tail, cutoff (pot1).
#include "model/conf.h"
#include "model/model.h"
#include "model/potential.h"
#include "model/system.h"

namespace kalvitro {

void toterg(double& total_energy, double& total_virial) {
  double e = 0.0;
  double w = 0.0;
  const std::int32_t n = conf1.particle_count;
  for (std::int32_t i = 1; i <= n - 1; ++i) {
    double particle_energy;
    double particle_virial;
    const std::int32_t first = i + 1;
    eneri(conf1.x[i], conf1.y[i], conf1.z[i], i, first, particle_energy, particle_virial);
    e = e + particle_energy;
    w = w + particle_virial;
  }
  if (pot1.use_tail != 0) {
    const double l = sys1.box_length;
    const double nd = static_cast<double>(n);
    const double rho = nd / (l * (l * l));
    e = e + nd * coru(pot1.cutoff, rho);
  }
  total_energy = e;
  total_virial = w;
}

}  // namespace kalvitro
