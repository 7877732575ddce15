// `pot1`: constants and switches of the Lennard-Jones model.
//
// Lifecycle: all zero at program start; written by the set-up only
// (readdat, which also obtains shift_energy through ener); read-only for the
// rest of the run. The checkpoint saves it whole (driver/checkpoint.cpp
// checks at compile time that it stays a plain record).
#pragma once

#include <cstdint>

namespace kalvitro {

struct pot1_record {
  double pi;               // the number pi, 4 atan(1); readdat
  double four_eps;         // 4 epsilon (energy); readdat
  double fortyeight_eps;   // 48 epsilon (energy); readdat
  double sigma_sq;         // sigma^2 (length^2); readdat
  double mass;             // particle mass, only reported; readdat
  double cutoff;           // cut-off radius (length), limited to half_box; readdat
  double cutoff_sq;        // cutoff^2 (length^2), of the limited cutoff; readdat
  double shift_energy;     // unshifted pair energy at the cut-off (energy); 0 unless use_shift
  std::int32_t use_tail;   // 4-byte logical (nonzero = true): add tail corrections; readdat
  std::int32_t use_shift;  // 4-byte logical: truncated-and-shifted potential; readdat
};
extern pot1_record pot1;

}  // namespace kalvitro
