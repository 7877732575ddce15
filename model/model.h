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
// The two eneri sums of a displacement, from one search: slot's energy and
// virial at (xo, yo, zo) and at (xn, yn, zn), slot left out, first_index 1.
// The bits of two eneri calls.
void eneri_displaced(const double& xo, const double& yo, const double& zo, const double& xn,
                     const double& yn, const double& zn, const std::int32_t& slot,
                     double& energy_old, double& virial_old, double& energy_new,
                     double& virial_new);
// Total energy (with the tail correction when use_tail) and total virial.
void toterg(double& total_energy, double& total_virial);
// The cell list (model/cells.h) built afresh from conf1, sys1 and pot1: once
// after set-up, and whenever conf1 is replaced as a whole.
void build_cells();

}  // namespace kalvitro
