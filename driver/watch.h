// Between the cycles of a run: stop signals, checkpoints and progress.
#pragma once

#include "driver/driver.h"

namespace kalvitro {

// Installs the stop-signal handlers and starts the clocks.
void watch_start(const run_options& options);
// Called after every cycle: writes a checkpoint when one is due (timer,
// cycle count or a stop signal) and redraws the progress line. True when a
// stop signal came: the checkpoint is written and the run must end now.
bool cycle_boundary(const run_record& run);
// Clears the progress line.
void watch_end();

}  // namespace kalvitro
