// The configuration reader, channel 11, in two steps with the set-up's own
// work between them: first the three head lines, then the coordinates.
//
// The values are taken as they stand: coordinates are not wrapped into the
// box. A count outside 0..npmax is refused right after the head lines,
// before any coordinate could be written past the arrays. A box edge that
// is not a positive number, so small that the number density is not
// finite or so large that the volume is not, and a step that is negative or
// longer than the box edge are refused there too.
#include <cmath>

#include "io/channels.h"
#include "io/io.h"
#include "io/layout.h"
#include "io/start_source.h"
#include "model/conf.h"
#include "model/system.h"
#include "platform/platform.h"

namespace kalvitro {

void readconf_head(double& max_displacement) {
  // Each head value is a read of its own: it starts a new line and ignores
  // whatever follows on that line.
  const int ch = start_conf_channel;
  read_begin(ch);
  sys1.box_length = read_double(ch, configuration_head_layout[conf_box_length].name);
  read_end(ch, configuration_head_layout[conf_box_length].name);
  const int box_line = read_line_number(ch);
  read_begin(ch);
  conf1.particle_count = read_int(ch, configuration_head_layout[conf_particle_count].name);
  read_end(ch, configuration_head_layout[conf_particle_count].name);
  const int count_line = read_line_number(ch);
  read_begin(ch);
  max_displacement = read_double(ch, configuration_head_layout[conf_max_displacement].name);
  read_end(ch, configuration_head_layout[conf_max_displacement].name);
  const int step_line = read_line_number(ch);
  check_start_count(ch, count_line);

  const double l = sys1.box_length;
  if (!(l > 0.0)) refuse_value(ch, box_line, "box edge must be a positive number", l);
  // The number density as the set-up forms it; an edge whose cube is 0
  // makes it infinite (or undefined for an empty box).
  if (!std::isfinite(static_cast<double>(conf1.particle_count) / (l * l * l)))
    refuse_value(ch, box_line, "box edge too small: the number density is not finite", l);
  // The volume, which the exchange move and the samples use, must be a
  // number: an infinite one accepts every insertion and ends in NaN.
  if (!std::isfinite(l * l * l))
    refuse_value(ch, box_line, "box edge too large: the box volume is not finite", l);
  check_start_step(ch, step_line, max_displacement);
}

void readconf_coords() {
  // A further number after z (a decimal comma: "1,5 2,5 3,5" reads 1, 5, 2)
  // is warned of at its first line only: a file of such lines would
  // otherwise give one warning per particle.
  bool warned = false;
  for (std::int32_t i = 1; i <= conf1.particle_count; ++i) {
    read_begin(start_conf_channel);
    conf1.x[i] = read_double(start_conf_channel, coordinate_layout[0].name);
    start_source.coordinate_line[i] = read_line_number(start_conf_channel);
    conf1.y[i] = read_double(start_conf_channel, coordinate_layout[1].name);
    conf1.z[i] = read_double(start_conf_channel, coordinate_layout[2].name);
    if (!warned) warned = read_end(start_conf_channel, coordinate_layout[2].name);
  }
  rewind_channel(start_conf_channel);
}

}  // namespace kalvitro
