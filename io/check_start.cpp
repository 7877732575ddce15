// check_start: refuses a start configuration whose initial energy or virial
// is not finite.
//
// Arguments energy, virial (read): the totals toterg gave for the start
// configuration. Reads start_source, box_length, half_box (sys1),
// particle_count, x, y, z (conf1). When either total is infinite or NaN the
// run stops with one error line, before any output file is written; for a
// stored configuration it names the first pair of particles (in the order
// toterg adds them) at the same position in the periodic box, the usual
// cause: their pair energy is infinite.
//
// Also the record start_source and the two checks the configuration reader
// and readdat make as they read (check_start_step, check_start_count,
// declared in io/start_source.h).
#include <cmath>
#include <cstdio>

#include "io/channels.h"
#include "io/io.h"
#include "io/start_source.h"
#include "model/conf.h"
#include "model/image.h"
#include "model/system.h"
#include "platform/platform.h"

namespace kalvitro {

start_source_record start_source;

namespace {

// Finds the first pair i < j at distance 0; false when there is none.
bool coincident_pair(std::int32_t& first, std::int32_t& second) {
  const std::int32_t n = conf1.particle_count;
  for (std::int32_t i = 1; i <= n - 1; ++i) {
    for (std::int32_t j = i + 1; j <= n; ++j) {
      const double dx = minimum_image(conf1.x[i] - conf1.x[j], sys1.box_length, sys1.half_box);
      const double dy = minimum_image(conf1.y[i] - conf1.y[j], sys1.box_length, sys1.half_box);
      const double dz = minimum_image(conf1.z[i] - conf1.z[j], sys1.box_length, sys1.half_box);
      if ((dx * dx + dy * dy) + dz * dz == 0.0) {
        first = i;
        second = j;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

void check_start_step(int channel, int line, double max_displacement) {
  // A negative step would escape the cap that adjust puts on the step.
  if (max_displacement < 0.0)
    refuse_value(channel, line, "max_displacement must not be negative", max_displacement);
  if (!(max_displacement > sys1.box_length)) return;
  char rule[128];
  std::snprintf(rule, sizeof rule, "max_displacement must not exceed the box edge %.6g",
                sys1.box_length);
  refuse_value(channel, line, rule, max_displacement);
}

void check_start_count(int channel, int line) {
  const std::int32_t n = conf1.particle_count;
  if (n > npmax) {
    char rule[96];
    std::snprintf(rule, sizeof rule,
                  "particle_count must be at most %d (the capacity of this build)",
                  static_cast<int>(npmax));
    refuse_value(channel, line, rule, n);
  }
  if (n < 0) refuse_value(channel, line, "particle_count must not be negative", n);
}

void check_start(const double& energy, const double& virial) {
  if (std::isfinite(energy) && std::isfinite(virial)) return;
  char fname[32];
  char message[256];
  if (start_source.stored == 0) {
    channel_file_name(run_file_channel, fname, sizeof fname);
    std::snprintf(message, sizeof message,
                  " ERROR: %s line %d: the initial energy or virial of the lattice start is not "
                  "finite",
                  fname, start_source.count_line);
    fatal_stop(message);
  }
  channel_file_name(start_conf_channel, fname, sizeof fname);
  std::int32_t i = 0;
  std::int32_t j = 0;
  if (coincident_pair(i, j)) {
    std::snprintf(message, sizeof message,
                  " ERROR: %s line %d: particles %d and %d are at the same position, so the "
                  "initial energy is not finite",
                  fname, start_source.coordinate_line[j], static_cast<int>(i), static_cast<int>(j));
  } else {
    std::snprintf(message, sizeof message,
                  " ERROR: %s: the initial energy or virial of the stored configuration is not "
                  "finite (energy %g, virial %g)",
                  fname, energy, virial);
  }
  fatal_stop(message);
}

}  // namespace kalvitro
