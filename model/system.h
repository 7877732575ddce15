// `sys1`: box geometry and temperature.
//
// Lifecycle: all zero at program start; written by the set-up only (readdat,
// and the configuration reader for the box of a stored start); read-only for
// the rest of the run. Invariants: half_box = 0.5 * box_length,
// beta = 1 / temperature. The checkpoint saves it whole (driver/checkpoint.cpp
// checks at compile time that it stays a plain record).
#pragma once

namespace kalvitro {

struct sys1_record {
  double box_length;   // edge of the cubic periodic box (length); readdat or the stored start
  double half_box;     // 0.5 * box_length (length); set again whenever box_length is set
  double temperature;  // temperature (energy, k = 1); readdat, from the run-parameter file
  double beta;         // 1 / temperature (1/energy); readdat
};
extern sys1_record sys1;

}  // namespace kalvitro
