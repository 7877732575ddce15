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
  text_line line{};
  free_int(line, cycle);
  free_single(line, static_cast<float>(energy_per_particle));
  free_single(line, static_cast<float>(pressure));
  free_single(line, static_cast<float>(rho));
  write_line(sample_channel, line);
}

}  // namespace kalvitro
