// Operations of the interaction model: pair potential, tail corrections,
// particle and total energy. All arguments by reference.
#pragma once

#include <cstdint>

namespace kalvitro {

// Pair energy and pair virial at squared distance dist_sq (truncated at
// cutoff_sq, shifted by shift_energy when use_shift is true).
void ener(double& pair_energy, double& pair_virial, const double& dist_sq);
// Energy tail correction per particle for cut-off rc at number density rho.
double coru(const double& rc, const double& rho);
// Pressure tail correction for cut-off rc at number density rho.
double corp(const double& rc, const double& rho);
// Energy and virial of a particle at (xi, yi, zi) with slots
// first_index..particle_count, slot skip_index left out; no tail correction.
void eneri(const double& xi, const double& yi, const double& zi, const std::int32_t& skip_index,
           const std::int32_t& first_index, double& particle_energy, double& particle_virial);
// Total energy (with the tail correction when use_tail) and total virial.
void toterg(double& total_energy, double& total_virial);
// The cell list (model/cells.h) built afresh from conf1, sys1 and pot1: once
// after set-up, and whenever conf1 is replaced as a whole.
void build_cells();

}  // namespace kalvitro
