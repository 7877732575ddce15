// The capacity of the coordinate arrays: the largest particle count the box holds.
//
// A build option (cmake -DKALVITRO_NPMAX=...); 10000 unless the build asks
// for more. The coordinates and the cell list take about 40 bytes per slot
// of static storage.
#pragma once

#ifndef KALVITRO_NPMAX
#define KALVITRO_NPMAX 10000
#endif

namespace kalvitro {

inline constexpr int npmax = KALVITRO_NPMAX;
static_assert(npmax >= 1 && npmax <= 100000000, "KALVITRO_NPMAX must lie in 1..100000000");

}  // namespace kalvitro
