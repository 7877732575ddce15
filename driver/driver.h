// Run control: the main program and the operations only it calls.
#pragma once

#include <cstdint>

#include "moves/moves.h"

namespace kalvitro {

// The whole run: banner, set-up, both phases, final configuration. Returns
// the exit status of a normal end (0); fatal errors end the process.
int kalvitro();
// Adapts max_displacement (updated) towards half the displacements accepted,
// judging the attempts since its previous call. A call with displ_attempts 0
// only clears that memory.
void adjust(const move_count& displ_attempts, const move_count& displ_accepted,
            double& max_displacement);
// Writes one production sample (cycle, E/N, P, rho) on channel 66.
void sample(const std::int32_t& cycle, const double& energy, const double& virial);

}  // namespace kalvitro
