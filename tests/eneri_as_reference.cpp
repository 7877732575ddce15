// Links the reference loop in place of the fast kernel.
#include "model/model.h"
#include "tests/eneri_reference.h"

namespace kalvitro {

// Same signature as the fast kernel, so every caller of eneri sums its pairs through the reference
// loop, from first_index up to the particle count, skipping skip_index.
void eneri(const double& xi, const double& yi, const double& zi, const std::int32_t& skip_index,
           const std::int32_t& first_index, double& particle_energy, double& particle_virial) {
  eneri_reference(xi, yi, zi, skip_index, first_index, particle_energy, particle_virial);
}

// Two full passes over the same particles, both from slot 1 and both skipping `slot`: the old
// position's sums, then the new one's.
void eneri_displaced(const double& xo, const double& yo, const double& zo, const double& xn,
                     const double& yn, const double& zn, const std::int32_t& slot,
                     double& energy_old, double& virial_old, double& energy_new,
                     double& virial_new) {
  const std::int32_t first = 1;
  eneri_reference(xo, yo, zo, slot, first, energy_old, virial_old);
  eneri_reference(xn, yn, zn, slot, first, energy_new, virial_new);
}

}  // namespace kalvitro
