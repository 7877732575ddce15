// eneri: energy and virial of one position with a range of particles.
//
// Arguments: xi, yi, zi (read, length): the position, which may be a slot's
// own coordinates or a trial position up to half a box outside the box;
// skip_index (read): the slot left out (the particle's own, or
// particle_count + 1 for a trial particle); first_index (read): the first
// slot of the sum; particle_energy, particle_virial (written). Reads
// box_length, half_box (sys1), particle_count, x, y, z (conf1) and, through
// the pair potential, pot1. No tail correction: that is the caller's business.
//
// Every move spends its time here: one pass over the slots, ascending, each
// pair at its minimum-image distance with one correction per component.
#include "model/conf.h"
#include "model/model.h"
#include "model/system.h"

namespace kalvitro {

void eneri(const double& xi, const double& yi, const double& zi, const std::int32_t& skip_index,
           const std::int32_t& first_index, double& particle_energy, double& particle_virial) {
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
