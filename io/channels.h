// The program's files, each addressed by its channel number. Channel n is
// the file "fort.n" in the run folder; standard output is report_channel.
#pragma once

#include "platform/platform.h"

namespace kalvitro {

inline constexpr int run_file_channel = 15;    // run parameters, read at set-up
inline constexpr int model_file_channel = 25;  // model parameters, read at set-up
inline constexpr int start_conf_channel = 11;  // stored start configuration
inline constexpr int snapshot_channel = 8;     // configuration at every progress point
inline constexpr int final_conf_channel = 21;  // configuration at the end of the run
inline constexpr int sample_channel = 66;      // production samples
inline constexpr int window_channel = 16;      // flat-histogram window (optional), read at set-up

}  // namespace kalvitro
