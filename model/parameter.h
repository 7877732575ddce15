// The capacity of the coordinate arrays: the largest particle count the box holds.
//
// A build option (cmake -DKALVITRO_NPMAX=...); 10000 unless the build asks
// for more. Static storage per slot: 24 bytes of coordinates (conf1), 72 of
// the flat-histogram record (window1) and about 120 of the cell list (cell1,
// which holds at least 32768 cells, about 3.4 MB, however small npmax is).
#pragma once

#ifndef KALVITRO_NPMAX
#define KALVITRO_NPMAX 10000
#endif

namespace kalvitro {

inline constexpr int npmax = KALVITRO_NPMAX;
static_assert(npmax >= 1 && npmax <= 100000000, "KALVITRO_NPMAX must lie in 1..100000000");

}  // namespace kalvitro
