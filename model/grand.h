// `grand`: the reservoir.
//
// Lifecycle: zero at program start; written by readdat only. The checkpoint
// saves it whole (driver/checkpoint.cpp checks at compile time that it stays
// a plain record).
#pragma once

namespace kalvitro {

struct grand_record {
  double activity;  // beta * reservoir_pressure (1/volume); readdat
};
extern grand_record grand;

}  // namespace kalvitro
