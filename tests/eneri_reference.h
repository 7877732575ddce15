// The straightforward eneri loop (reference for tests and benchmark).
#pragma once

#include <cstdint>

namespace kalvitro {

void eneri_reference(const double& xi, const double& yi, const double& zi,
                     const std::int32_t& skip_index, const std::int32_t& first_index,
                     double& particle_energy, double& particle_virial);

}  // namespace kalvitro
