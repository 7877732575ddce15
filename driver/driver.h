// Run control: the main program and the operations only it calls.
#pragma once

#include <cstdint>

#include "moves/moves.h"
#include "platform/names.h"

namespace kalvitro {

// How the program was started (its command-line options).
struct run_options {
  bool continue_run;               // continue from the checkpoint in the folder
  double checkpoint_interval;      // seconds of wall time between checkpoints; 0: none
  std::int64_t checkpoint_cycles;  // cycles between checkpoints; 0: none
};
inline constexpr double default_checkpoint_interval = 900.0;

// What adjust remembers between its calls: the counts it saw last time, so
// it judges only the attempts made since. Owned by the driver.
struct adjust_memory {
  move_count last_attempts;
  move_count last_accepted;
};

// The quantities the driver owns for the whole run, handed to the
// operations by reference. A plain record: the checkpoint saves it whole, so
// a field added here is saved and restored with no further edit.
struct run_record {
  // Run input, set by readdat; only max_displacement (length) changes
  // afterwards, through adjust.
  std::int32_t equil_cycles;
  std::int32_t prod_cycles;
  std::int32_t sample_interval;
  std::int32_t displ_per_cycle;
  double max_displacement;
  std::int32_t exch_per_cycle;
  std::int32_t seed;
  // Running totals (energy): set by toterg at start-up, then changed only by
  // the moves' differences; never reset.
  double energy;
  double virial;
  // Where the run is: phase 1 (equilibration) or 2 (production), and the
  // last completed cycle of that phase (0 before its first).
  std::int32_t phase;
  std::int32_t cycle;
  // Counters and sums of the running phase, zero at its start.
  move_count displ_attempts;
  move_count displ_accepted;
  move_count exch_attempts;
  move_count exch_accepted;
  double density_sum;  // sum of the sampled number densities (1/volume)
  std::int32_t sample_count;
  adjust_memory adjust_state;
  // Nonzero once a closing check found a PROBLEMS line.
  std::int32_t problems;
  // Which result of the production close is not a finite number
  // (result_finite when all are): the run then ends with status_error.
  std::int32_t result_not_finite;
};
inline constexpr std::int32_t result_finite = 0;
inline constexpr std::int32_t result_mean_density = 1;
inline constexpr std::int32_t result_excess_chemical_potential = 2;
inline constexpr std::int32_t result_chemical_potential = 3;

// The set-up of a new run: the input files read and checked, the generator
// checked, the cell list built and the running totals (energy, virial) set
// from the start configuration, which must pass its check.
void set_up(run_record& run);

// The whole run: banner, set-up, both phases, final configuration; or, with
// continue_run, the rest of a checkpointed run. Returns status_finished,
// status_problems, status_stopped or, when a result is not a finite number,
// status_error (platform/names.h); fatal errors end the process.
int kalvitro(const run_options& options);
// Adapts max_displacement (updated) towards half the displacements accepted,
// judging the attempts since its previous call as kept in `memory` (updated).
// A call with displ_attempts 0 only clears that memory.
void adjust(const move_count& displ_attempts, const move_count& displ_accepted,
            double& max_displacement, adjust_memory& memory);
// Writes one production sample on the sample file: the cycle, then each
// sampled quantity of io/layout.h in its column.
void sample(const std::int32_t& cycle, const double& energy, const double& virial);

}  // namespace kalvitro
