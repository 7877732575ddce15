// sample: one production sample on the sample file (channel 66).
//
// Arguments: cycle, energy, virial (all read). Reads particle_count (conf1),
// box_length, beta (sys1), use_tail, cutoff (pot1). Writes one line: the
// cycle, the energy per particle, the pressure and the number density, the
// three reals converted to single precision. An empty box gives three zeros.
//
//   P = rho T + W / (3V) [+ corp(cutoff, rho)]
//
// the ideal-gas term, the virial term of the pair forces and, with use_tail,
// the tail correction at the present density.
#include <cmath>
#include <cstdio>

#include "driver/driver.h"
#include "io/channels.h"
#include "model/conf.h"
#include "model/model.h"
#include "model/potential.h"
#include "model/system.h"
#include "platform/platform.h"

namespace kalvitro {

void sample(const std::int32_t& cycle, const double& energy, const double& virial) {
  double energy_per_particle = 0.0;
  double pressure = 0.0;
  double rho = 0.0;
  if (conf1.particle_count != 0) {
    const double n = static_cast<double>(conf1.particle_count);
    const double v = sys1.box_length * sys1.box_length * sys1.box_length;
    rho = n / v;
    energy_per_particle = energy / n;
    pressure = rho / sys1.beta + virial / (3.0 * v);
    if (pot1.use_tail != 0) pressure = pressure + corp(pot1.cutoff, rho);
  }
  const float e = static_cast<float>(energy_per_particle);
  const float p = static_cast<float>(pressure);
  const float r = static_cast<float>(rho);
  // A value beyond single precision (a state point far outside what the
  // sample file can hold, such as an enormous temperature) would be written
  // as inf: the run stops instead of reporting it as a result.
  if (!std::isfinite(e) || !std::isfinite(p) || !std::isfinite(r)) {
    char message[200];
    std::snprintf(message, sizeof message,
                  " ERROR: the sample of cycle %d is not a finite number in single precision "
                  "(energy per particle %g, pressure %g)",
                  static_cast<int>(cycle), energy_per_particle, pressure);
    fatal_stop(message);
  }
  text_line line{};
  free_int(line, cycle);
  free_single(line, e);
  free_single(line, p);
  free_single(line, r);
  write_line(sample_channel, line);
}

}  // namespace kalvitro
