// Run input and configuration files. All arguments by reference.
#pragma once

#include <cstdint>

namespace kalvitro {

// Reads the run-parameter file (channel 15) and the model-parameter file
// (channel 25), puts the start configuration in place, derives every
// constant of sys1, pot1 and grand and writes the set-up report. All seven
// arguments are written.
void readdat(std::int32_t& equil_cycles, std::int32_t& prod_cycles, std::int32_t& sample_interval,
             std::int32_t& displ_per_cycle, double& max_displacement, std::int32_t& exch_per_cycle,
             std::int32_t& seed);
// Fills slots 1..particle_count on a simple cubic lattice spanning the box.
void lattice();
// Writes the configuration with max_displacement on `channel` and rewinds it.
void store(const std::int32_t& channel, const double& max_displacement);
// Reads the three head lines of the configuration on channel 11: box_length
// (sys1), particle_count (conf1) and max_displacement (written).
void readconf_head(double& max_displacement);
// Reads the particle_count coordinate lines into x, y, z and rewinds channel 11.
void readconf_coords();
// Stops the run with an error line naming the input at fault when the
// initial energy or virial (read) of the start configuration is not finite.
// Called right after the initial toterg.
void check_start(const double& energy, const double& virial);

}  // namespace kalvitro
