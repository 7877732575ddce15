// lattice: the start configuration on a simple cubic grid.
//
// No arguments. Reads box_length (sys1) and particle_count (conf1); writes
// x, y, z of slots 1..particle_count and two report lines. Particle 1 sits
// at the origin; z changes fastest, then y, then x.
#include <cmath>

#include "io/io.h"
#include "model/conf.h"
#include "model/system.h"
#include "platform/platform.h"

namespace kalvitro {

void lattice() {
  const std::int32_t n = conf1.particle_count;
  // The exponent lies just below 1/3, so a perfect cube can come out a little
  // below its cube root: the grid then has exactly that many points per edge
  // and is filled. Otherwise it has one more, and holds at least n points.
  const double root = std::pow(static_cast<double>(n), 0.3333333333333333);
  const std::int32_t points_per_edge = 1 + static_cast<std::int32_t>(root);
  const double l = sys1.box_length;
  const double spacing = std::pow(l * (l * l), 0.3333333333333333) / points_per_edge;
  std::int32_t placed = 0;
  // Coordinates are formed by repeated addition of the spacing, not by a
  // multiple of it: the last bits of the later planes depend on it.
  double xc = -spacing;
  for (std::int32_t i = 0; i < points_per_edge; ++i) {
    xc = xc + spacing;
    double yc = -spacing;
    for (std::int32_t j = 0; j < points_per_edge; ++j) {
      yc = yc + spacing;
      double zc = -spacing;
      for (std::int32_t k = 0; k < points_per_edge; ++k) {
        zc = zc + spacing;
        if (placed < n) {
          placed = placed + 1;
          conf1.x[placed] = xc;
          conf1.y[placed] = yc;
          conf1.z[placed] = zc;
        }
      }
    }
  }
  report_text(" Initialisation on lattice: ");
  text_line count{};
  put_i(count, placed, 10);
  put_text(count, " particles placed on a lattice");
  report_line(count);
}

}  // namespace kalvitro
