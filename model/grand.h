// `grand`: the reservoir.
//
// Lifecycle: zero at program start; written by readdat only.
#pragma once

namespace kalvitro {

struct grand_record {
  double activity;  // beta * reservoir_pressure (1/volume); readdat
};
extern grand_record grand;

}  // namespace kalvitro
