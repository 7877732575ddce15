// Between the cycles of a run: stop signals, checkpoints and progress.
#pragma once

#include "driver/driver.h"

namespace kalvitro {

// Installs the stop-signal handlers, SIGHUP's only when it is not ignored
// (and unblocks those signals; SIGPIPE is ignored, so a closed pipe is a
// write error like any other): the first thing main does, so that no stop
// signal ever kills the run.
void watch_signals();
// Starts the clocks of the checkpoint timer and the progress line.
void watch_start(const run_options& options);
// Before the first cycle of this process: when a stop signal came during
// the set-up or the checkpoint read and cycles are left, writes the
// checkpoint of the present position, says so, and returns true (the run
// must end now with status_stopped).
bool stop_before_cycles(const run_record& run);
// Called after every cycle: writes a checkpoint when one is due (timer,
// cycle count or a stop signal) and redraws the progress line. True when a
// stop signal came: the checkpoint is written and the run must end now.
bool cycle_boundary(const run_record& run);
// Clears the progress line.
void watch_end();

}  // namespace kalvitro
