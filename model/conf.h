// `conf1`: the particle coordinates and count.
//
// Slots run 1..npmax; slot 0 is unused. The live particles fill slots
// 1..particle_count without gaps; slots above hold left-over values that are
// never read as particles. Lifecycle: filled at set-up (lattice or stored
// start), then changed only by the two moves: mcmove rewrites one particle,
// mcexch appends one or moves the last into a removed slot. The checkpoint
// saves the count and slots 1..count of each array; a field added here
// fails a compile-time check in driver/checkpoint.cpp until it is saved too.
#pragma once

#include <cstdint>

#include "model/parameter.h"

namespace kalvitro {

struct conf1_record {
  double x[npmax + 1];          // x coordinates (length), slots 1..npmax
  double y[npmax + 1];          // y coordinates (length)
  double z[npmax + 1];          // z coordinates (length)
  std::int32_t particle_count;  // particles in the box, 0..npmax
};
extern conf1_record conf1;

}  // namespace kalvitro
