// store: writes the configuration on a channel.
//
// Arguments channel and max_displacement, both read. Reads box_length
// (sys1), particle_count, x, y, z (conf1). The head lines of the
// configuration layout (io/layout.h: box_length, particle_count,
// max_displacement), then one line x y z per particle, slot 1 first. Doubles
// are written in their shortest round-trip form, so the file reads back bit
// for bit. The file is written as a replacement: the rewind at the end
// renames the complete file into place, so a run killed mid-write leaves the
// previous configuration whole.
#include "io/io.h"
#include "io/layout.h"
#include "model/conf.h"
#include "model/system.h"
#include "platform/platform.h"

namespace kalvitro {

void store(const std::int32_t& channel, const double& max_displacement) {
  const std::int32_t ch = channel;
  write_replacing(ch);
  // The head lines in the order of the layout (io/layout.h).
  const double head[conf_head_count] = {sys1.box_length, static_cast<double>(conf1.particle_count),
                                        max_displacement};
  text_line line{};
  for (int k = 0; k < conf_head_count; ++k) {
    line.length = 0;
    if (configuration_head_layout[k].kind == value_kind::integer)
      free_int(line, static_cast<std::int32_t>(head[k]));
    else
      free_double(line, head[k]);
    write_line(ch, line);
  }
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
