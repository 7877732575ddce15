// sample: one production sample on the sample file (channel 66).
//
// Arguments: cycle, energy, virial (all read). Reads particle_count (conf1),
// box_length, beta (sys1), use_tail, cutoff (pot1). Writes one line: the
// cycle, then each quantity of io/layout.h (the energy per particle, the
// pressure and the number density) in its column, converted to single
// precision. An empty box gives zeros.
//
//   P = rho T + W / (3V) [+ corp(cutoff, rho)]
//
// the ideal-gas term, the virial term of the pair forces and, with use_tail,
// the tail correction at the present density.
#include <cmath>
#include <cstdio>

#include "driver/driver.h"
#include "io/channels.h"
#include "io/layout.h"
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
  double value[sampled_count];
  value[sampled_density] = rho;
  value[sampled_energy] = energy_per_particle;
  value[sampled_pressure] = pressure;
  // A value beyond single precision (a state point far outside what the
  // sample file can hold, such as an enormous temperature) would be written
  // as inf: the run stops instead of reporting it as a result.
  for (int q = 0; q < sampled_count; ++q) {
    if (std::isfinite(static_cast<float>(value[q]))) continue;
    char message[200];
    std::snprintf(message, sizeof message,
                  " ERROR: the sample of cycle %d is not a finite number in single precision "
                  "(%s %g)",
                  static_cast<int>(cycle), sampled_quantities[q].label, value[q]);
    fatal_stop(message);
  }
  text_line line{};
  free_int(line, cycle);
  for (int column = 2; column <= sample_columns; ++column)
    free_single(line, static_cast<float>(value[sampled_in_column(column)]));
  write_line(sample_channel, line);
}

}  // namespace kalvitro
