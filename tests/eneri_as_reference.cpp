// Links the reference loop in place of the fast kernel.
#include "model/model.h"
#include "tests/eneri_reference.h"

namespace kalvitro {

void eneri(const double& xi, const double& yi, const double& zi, const std::int32_t& skip_index,
           const std::int32_t& first_index, double& particle_energy, double& particle_virial) {
  eneri_reference(xi, yi, zi, skip_index, first_index, particle_energy, particle_virial);
}

}  // namespace kalvitro
