// The capacity of the coordinate arrays: the largest particle count the box holds.
#pragma once

namespace kalvitro {

inline constexpr int npmax = 10000;

}  // namespace kalvitro
