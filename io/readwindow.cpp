// readwindow: the optional fort.16 of a flat-histogram run (its layout,
// window_file_layout, is in io/layout.h). Three header lines, each followed
// by a data line (the third pair may be left out):
//
//   n_min  n_max
//      20     45
//   bias_interval
//       1
//   luxury
//     223
//
// n_min..n_max is the window of particle counts (0 <= n_min <= n_max <
// npmax, the start count inside it); bias_interval is the number of cycles
// between updates of the bias (0: never, the bias stays zero). luxury (its
// two lines may be left out: luxury_default_block) is the number of random
// numbers made per 24 used (random/random.h); 24 uses every number, as a
// plain run does.
#include <sys/stat.h>

#include <cstdio>

#include "io/channels.h"
#include "io/parameter_file.h"
#include "io/readwindow.h"
#include "model/conf.h"
#include "model/parameter.h"
#include "model/window.h"
#include "platform/platform.h"
#include "random/random.h"

namespace kalvitro {

bool window_file_present() {
  char name[32];
  channel_file_name(window_channel, name, sizeof name);
  struct stat info;
  return ::lstat(name, &info) == 0;
}

void readwindow() {
  const int ch = window_channel;
  // Absent (not even a dangling link): a plain run. Anything else present is
  // read, and the reader names what is wrong with it.
  if (!window_file_present()) return;

  read_value v[window_field_count] = {};
  v[window_luxury].integer = luxury_default_block;
  read_parameter_file(ch, window_file_layout, v, window_required_fields);
  const std::int32_t n_min = v[window_n_min].integer;
  const int n_min_line = v[window_n_min].line;
  const std::int32_t n_max = v[window_n_max].integer;
  const int n_max_line = v[window_n_max].line;
  const std::int32_t interval = v[window_bias_interval].integer;
  const int interval_line = v[window_bias_interval].line;
  const std::int32_t block = v[window_luxury].integer;

  if (n_min < 0) refuse_value(ch, n_min_line, "n_min must not be negative", n_min);
  if (n_max < n_min) refuse_value(ch, n_max_line, "n_max must not be below n_min", n_max);
  if (n_max >= npmax)
    refuse_value(ch, n_max_line,
                 "n_max must be below the capacity npmax (rebuild with a larger KALVITRO_NPMAX)",
                 n_max);
  if (interval < 0)
    refuse_value(ch, interval_line, "bias_interval must not be negative (0: never)", interval);
  if (block < 24 || block > luxury_max_block) {
    char rule[128];
    std::snprintf(rule, sizeof rule,
                  "luxury (random numbers made per 24 used) must lie between 24 and %d",
                  luxury_max_block);
    refuse_value(ch, v[window_luxury].line, rule, block);
  }
  const std::int32_t n = conf1.particle_count;
  if (n < n_min || n > n_max)
    refuse_value(ch, n_min_line,
                 "the start configuration's particle count must lie inside the window n_min..n_max",
                 n);

  window1.active = 1;
  window1.n_min = n_min;
  window1.n_max = n_max;
  window1.bias_interval = interval;
  window1.last_end = window_end_none;
  luxury1.block = block;

  report_text(" Flat-histogram run (fort.16): ln Pi(N) over a window of particle counts ");
  report_i("  Window n_min                               :", n_min, 10);
  report_i("  Window n_max                               :", n_max, 10);
  report_i("  Bias updated every (cycles; 0: never)      :", interval, 10);
  report_i("  Random numbers made per 24 used (luxury)   :", block, 10);
  write_empty_line(report_channel);
}

}  // namespace kalvitro
