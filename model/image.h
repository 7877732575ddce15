// The minimum image of a separation, the one formula the energy loop and
// the start check share.
#pragma once

namespace kalvitro {

// The minimum-image component of a separation `d` in a periodic box of edge
// `l` (h = l / 2): at most one correction, d - l above h, d + l below -h, and
// a component of exactly +-h left as it is. Written without branches (the
// correction is subtracted as d - (-l), which gives the bits of d + l) so
// that the energy loop vectorises.
inline double minimum_image(double d, double l, double h) {
  return d - ((d > h ? l : 0.0) + (((d <= h) & (d < -h)) ? -l : 0.0));
}

}  // namespace kalvitro
