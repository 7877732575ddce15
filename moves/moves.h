// The Monte Carlo moves. All arguments by reference.
#pragma once

#include <cstdint>

namespace kalvitro {

// One displacement attempt: energy, virial (running totals, updated),
// displ_attempts, displ_accepted (counters, updated), max_displacement
// (read), seed (handed to ranf).
void mcmove(double& energy, double& virial, std::int32_t& displ_attempts,
            std::int32_t& displ_accepted, const double& max_displacement, const std::int32_t& seed);
// One exchange attempt (insertion or removal, equally likely): energy,
// virial, exch_attempts, exch_accepted (updated), seed (handed to ranf).
void mcexch(double& energy, double& virial, std::int32_t& exch_attempts,
            std::int32_t& exch_accepted, const std::int32_t& seed);

// The slot named by a uniform draw r among n particles: trunc(n r) + 1. A
// draw of exactly 1.0 (which the generator can give) is held at slot n.
std::int32_t pick_slot(std::int32_t n, double r);

}  // namespace kalvitro
