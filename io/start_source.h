// `start_source`: where the start configuration came from, so that a fault
// found in it after the set-up can be named by file and line.
//
// Lifecycle: zero at program start; written during the set-up (readdat and
// the configuration reader), read by check_start right after the initial
// energy. Slots run 1..npmax; slot 0 is unused.
#pragma once

#include <cstdint>

#include "model/parameter.h"

namespace kalvitro {

struct start_source_record {
  std::int32_t stored;      // nonzero: read from the configuration file; else a lattice
  std::int32_t count_line;  // line of particle_count in the run-parameter file
  std::int32_t coordinate_line[npmax + 1];  // stored start: line of slot i's x coordinate
};
extern start_source_record start_source;

// Refuses a start step (max_displacement, read on `line` of `channel`) that
// is negative (adjust caps only a positive step) or longer than the box edge
// box_length (sys1): the trial positions would reach beyond the range where
// the minimum image is right.
void check_start_step(int channel, int line, double max_displacement);
// Refuses a particle count (particle_count of conf1, read on `line` of
// `channel`) outside 0..npmax: the coordinate arrays hold npmax particles.
void check_start_count(int channel, int line);

}  // namespace kalvitro
