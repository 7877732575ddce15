// The straightforward eneri loop, kept as the reference that the fast
// kernel must match bit for bit (tests) and beat (benchmark): if/else-if
// minimum image, an ener call per pair, every pair added in slot order.
#include "tests/eneri_reference.h"

#include "model/conf.h"
#include "model/model.h"
#include "model/system.h"

namespace kalvitro {

void eneri_reference(const double& xi, const double& yi, const double& zi,
                     const std::int32_t& skip_index, const std::int32_t& first_index,
                     double& particle_energy, double& particle_virial) {
  const double px = xi;
  const double py = yi;
  const double pz = zi;
  const double l = sys1.box_length;
  const double h = sys1.half_box;
  const std::int32_t skip = skip_index;
  const std::int32_t n = conf1.particle_count;
  double e = 0.0;
  double w = 0.0;
  for (std::int32_t j = first_index; j <= n; ++j) {
    if (j == skip) continue;
    double dx = px - conf1.x[j];
    double dy = py - conf1.y[j];
    double dz = pz - conf1.z[j];
    // Minimum image: at most one correction per component; a component of
    // exactly +-half_box is left as it is.
    if (dx > h)
      dx = dx - l;
    else if (dx < -h)
      dx = dx + l;
    if (dy > h)
      dy = dy - l;
    else if (dy < -h)
      dy = dy + l;
    if (dz > h)
      dz = dz - l;
    else if (dz < -h)
      dz = dz + l;
    const double r2 = (dx * dx + dy * dy) + dz * dz;
    double u;
    double v;
    ener(u, v, r2);
    e = e + u;
    w = w + v;
  }
  particle_energy = e;
  particle_virial = w;
}

}  // namespace kalvitro
