// The configuration reader, channel 11, in two steps with the set-up's own
// work between them: first the three head lines, then the coordinates.
//
// The values are taken as they stand: coordinates are not wrapped into the
// box. A count outside 0..npmax is refused right after the head lines,
// before any coordinate could be written past the arrays.
#include "io/channels.h"
#include "io/io.h"
#include "model/conf.h"
#include "model/parameter.h"
#include "model/system.h"
#include "platform/platform.h"

namespace kalvitro {

void readconf_head(double& max_displacement) {
  // Each head value is a read of its own: it starts a new line and ignores
  // whatever follows on that line.
  read_begin(start_conf_channel);
  sys1.box_length = read_double(start_conf_channel, "box_length");
  read_begin(start_conf_channel);
  conf1.particle_count = read_int(start_conf_channel, "particle_count");
  read_begin(start_conf_channel);
  max_displacement = read_double(start_conf_channel, "max_displacement");
  if (conf1.particle_count > npmax) fatal_item(" ERROR: number of particles too large");
  if (conf1.particle_count < 0) fatal_item(" ERROR: negative number of particles");
}

void readconf_coords() {
  for (std::int32_t i = 1; i <= conf1.particle_count; ++i) {
    read_begin(start_conf_channel);
    conf1.x[i] = read_double(start_conf_channel, "x coordinate");
    conf1.y[i] = read_double(start_conf_channel, "y coordinate");
    conf1.z[i] = read_double(start_conf_channel, "z coordinate");
  }
  rewind_channel(start_conf_channel);
}

}  // namespace kalvitro
