// The Monte Carlo moves (their arguments by reference), their attempt
// counters, and the decisions they are built from (the Metropolis test, the
// choice of a slot; by value).
#pragma once

#include <cstdint>

namespace kalvitro {

// Counts of move attempts and acceptances in a phase. 64 bits: a long phase
// of a large system makes more than 2^31 attempts.
using move_count = std::int64_t;

// One displacement attempt: energy, virial (running totals, updated),
// displ_attempts, displ_accepted (counters, updated), max_displacement
// (read), seed (handed to ranf).
void mcmove(double& energy, double& virial, move_count& displ_attempts,
            move_count& displ_accepted, const double& max_displacement, const std::int32_t& seed);
// One exchange attempt (insertion or removal, equally likely): energy,
// virial, exch_attempts, exch_accepted (updated), seed (handed to ranf).
void mcexch(double& energy, double& virial, move_count& exch_attempts,
            move_count& exch_accepted, const std::int32_t& seed);

// The Metropolis decision r < exp(exponent), exactly as written, with the
// exponential left out where it cannot change the answer (a draw below 1
// and an exponent of at least 2^-50: a move downhill).
bool metropolis_accepts(double r, double exponent);

// The slot named by a uniform draw r among n particles: trunc(n r) + 1. A
// draw of exactly 1.0 (which the generator can give) is held at slot n.
std::int32_t pick_slot(std::int32_t n, double r);

}  // namespace kalvitro
