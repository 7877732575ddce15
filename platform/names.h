// Names the program and its tools share: exit statuses, the files of a run
// folder besides the fort.<n> channels, and the marker words of the report.
// Anything that reads a run's outcome uses these, never a typed copy.
#pragma once

namespace kalvitro {

// ---- Exit statuses ------------------------------------------------------
inline constexpr int status_finished = 0;  // the run finished
inline constexpr int status_error = 1;     // bad input or a failure; the report says which
inline constexpr int status_problems = 2;  // finished, but the report has a PROBLEMS line
inline constexpr int status_stopped = 3;   // stopped by a signal after writing a checkpoint
inline constexpr int status_busy = 75;     // another run holds the folder (EX_TEMPFAIL)
// A process ended by a signal: as a shell gives its status, 128 + the
// signal's number (the standard signals are 1..31).
inline constexpr int status_signal_base = 128;
constexpr int status_of_signal(int signal) {
  return status_signal_base + signal;
}
// The signal a status stands for, 0 when it stands for none.
constexpr int signal_of_status(int status) {
  return status > status_signal_base && status < status_of_signal(32) ? status - status_signal_base
                                                                      : 0;
}

// ---- Files of a run folder --------------------------------------------------
inline constexpr const char* lock_file_name = "kalvitro.lock";
inline constexpr const char* checkpoint_file_name = "kalvitro.checkpoint";
inline constexpr const char* log_file_name = "kalvitro.log";
// The environment variable by which the process that holds a folder's lock
// (kalvitro-analyze sweep-run) hands the locked descriptor to the run.
inline constexpr const char* inherited_lock_variable = "KALVITRO_LOCK_FD";

// ---- Marker words of the report ----------------------------------------------
inline constexpr const char* problems_word = "PROBLEMS";
inline constexpr const char* error_word = "ERROR";
// The refusal of a checkpoint, " ERROR: cannot continue from
// kalvitro.checkpoint: <why>": sweep-run starts such a run afresh.
inline constexpr const char* checkpoint_refused = "cannot continue from";

}  // namespace kalvitro
