// store: writes the configuration on a channel.
//
// Arguments channel and max_displacement, both read. Line 1 box_length,
// line 2 particle_count, line 3 max_displacement, then one line x y z per
// particle, slot 1 first. Doubles are written in their shortest round-trip
// form, so the file reads back bit for bit. The file is written as a
// replacement: the rewind at the end renames the complete file into place,
// so a run killed mid-write leaves the previous configuration whole.
#include "io/io.h"
#include "model/conf.h"
#include "model/system.h"
#include "platform/platform.h"

namespace kalvitro {

void store(const std::int32_t& channel, const double& max_displacement) {
  const std::int32_t ch = channel;
  write_replacing(ch);
  text_line line{};
  free_double(line, sys1.box_length);
  write_line(ch, line);
  line.length = 0;
  free_int(line, conf1.particle_count);
  write_line(ch, line);
  line.length = 0;
  free_double(line, max_displacement);
  write_line(ch, line);
  for (std::int32_t i = 1; i <= conf1.particle_count; ++i) {
    line.length = 0;
    free_double(line, conf1.x[i]);
    free_double(line, conf1.y[i]);
    free_double(line, conf1.z[i]);
    write_line(ch, line);
  }
  rewind_channel(ch);
}

}  // namespace kalvitro
