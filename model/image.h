// The minimum image of a separation, the one formula the energy loop and
// the start check share.
#pragma once

namespace kalvitro {

// The minimum-image component of a separation `d` in a periodic box of edge
// `l` (h = l / 2): at most one correction, d - l above h, d + l below -h, and
// a component of exactly +-h left as it is. Both comparisons are made every
// time, so the compiler selects instead of branching and the energy loop
// vectorises; the correction below -h is subtracted as d - (-l), which gives
// the bits of d + l.
inline double minimum_image(double d, double l, double h) {
  const double below = (d < -h) ? -l : 0.0;
  return d - ((d > h) ? l : below);
}

}  // namespace kalvitro
