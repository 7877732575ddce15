// The program kalvitro. All physical input comes from fort.15, fort.25, for
// a stored start fort.11 and for a flat-histogram run fort.16, in the working
// directory; the options only say how to run: continue a checkpointed run,
// how often to checkpoint.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "driver/watch.h"
#include "platform/platform.h"

#ifndef KALVITRO_VERSION
// A build that does not define the version prints "kalvitro unknown" for --version.
#define KALVITRO_VERSION "unknown"
#endif

namespace {

// The help text, a printf format: the default and the exit statuses come
// from their constants.
const char* const usage =
    "usage: kalvitro [--continue] [--checkpoint-interval SECONDS] [--checkpoint-cycles N]\n"
    "       kalvitro --help | --version\n"
    "\n"
    "Runs one grand-canonical Monte Carlo simulation in the working directory:\n"
    "reads fort.15 (run parameters), fort.25 (model parameters) and, for a\n"
    "stored start, fort.11; writes the report on standard output and in\n"
    "kalvitro.log, the samples on fort.66, snapshots on fort.8 and the final\n"
    "configuration on fort.21. With fort.16 (a window n_min..n_max of particle\n"
    "counts) the run is a flat-histogram run and writes ln Pi(N) in lnpi.csv.\n"
    "Once the set-up is accepted, the files of an earlier run in the folder are\n"
    "replaced (fort.66 starts empty).\n"
    "\n"
    "  --continue                   continue the run from kalvitro.checkpoint: the\n"
    "                               whole report is written again from its start\n"
    "                               (kalvitro.log too), and the run ends exactly\n"
    "                               as if never stopped\n"
    "  --checkpoint-interval SECONDS  write kalvitro.checkpoint every SECONDS of\n"
    "                               wall time (default %g; 0: never on a timer)\n"
    "  --checkpoint-cycles N        also write it every N cycles (default 0: never)\n"
    "  --help                       this text\n"
    "  --version                    the program version\n"
    "\n"
    "SIGTERM, SIGINT, SIGUSR1 or SIGHUP (a hang-up: the terminal closed, the ssh\n"
    "connection dropped) make the run write a checkpoint at the end of the cycle\n"
    "under way and stop (one during the set-up: at the start of the first cycle);\n"
    "a second signal stops it at once (a second hang-up does not). A run started\n"
    "with SIGHUP ignored (nohup kalvitro) goes on after a hang-up.\n"
    "\n"
    "Exit status: %d finished; %d error (the report or standard error says which),\n"
    "also a run that finished with a result that is not a finite number (NaN or\n"
    "infinite: its last line names the quantity); %d finished, but the running\n"
    "energy or virial disagreed with a fresh total (a PROBLEMS line in the\n"
    "report); %d stopped by a signal (SIGTERM, SIGINT, SIGUSR1 or SIGHUP),\n"
    "checkpoint written (continue it with --continue).\n";

// Prints one line on standard error, the message followed by the offending text, and exits with
// status_error. Callers with no text to show pass "". Being noreturn, the parsers below need no
// return path after calling it.
[[noreturn]] void bad_option(const char* message, const char* value) {
  std::fprintf(stderr, "kalvitro: %s%s (see kalvitro --help)\n", message, value);
  std::exit(kalvitro::status_error);
}

// Accepts only a whole, finite, non-negative decimal number. For example, "2.5s" leaves end on 's'
// and is refused, "" leaves end equal to text and is refused, and "1e999" overflows and is refused
// through errno or isfinite.
double seconds_value(const char* text) {
  char* end = nullptr;
  // strtod sets errno only on a range error, so a value left over from an earlier call would
  // otherwise refuse valid input.
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0.0)
    bad_option("--checkpoint-interval needs a number of seconds >= 0, not ", text);
  return v;
}

// Base 10 only. For example, "12abc" stops at 'a' and is refused, a count beyond the range of long
// long sets ERANGE, and "-3" fails the sign test.
long long count_value(const char* text) {
  char* end = nullptr;
  // Cleared for the same reason as in seconds_value: strtoll reports overflow only through errno.
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < 0)
    bad_option("--checkpoint-cycles needs a whole number >= 0, not ", text);
  return v;
}

}  // namespace

// Options are read left to right, so a repeated option keeps its last value. --help and --version
// return at once, but an invalid option before them has already exited with an error.
int main(int argc, char** argv) {
  // First of all: a closed standard stream keeps its number from the files
  // of the run, and from here on a stop signal asks the run to stop, it
  // never kills it.
  kalvitro::hold_standard_streams();
  kalvitro::watch_signals();
  // Value-initialised, so continue_run and checkpoint_cycles keep what run_options{} gives them
  // unless an option sets them. Only the interval gets an explicit default.
  kalvitro::run_options options{};
  options.checkpoint_interval = kalvitro::default_checkpoint_interval;
  for (int k = 1; k < argc; ++k) {
    const char* arg = argv[k];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      // The arguments must follow the placeholders of usage in order: the default interval for %g,
      // then the four statuses for the four %d.
      std::printf(usage, kalvitro::default_checkpoint_interval, kalvitro::status_finished,
                  kalvitro::status_error, kalvitro::status_problems, kalvitro::status_stopped);
      return kalvitro::status_finished;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("kalvitro %s\n", KALVITRO_VERSION);
      return kalvitro::status_finished;
    }
    if (std::strcmp(arg, "--continue") == 0) {
      options.continue_run = true;
    } else if (std::strcmp(arg, "--checkpoint-interval") == 0) {
      // An option given last with no value is refused, rather than reading past argv.
      if (k + 1 >= argc) bad_option("--checkpoint-interval needs a number of seconds", "");
      // Pre-incrementing k consumes the value, so the loop does not treat it as another option.
      options.checkpoint_interval = seconds_value(argv[++k]);
    } else if (std::strcmp(arg, "--checkpoint-cycles") == 0) {
      if (k + 1 >= argc) bad_option("--checkpoint-cycles needs a number of cycles", "");
      options.checkpoint_cycles = count_value(argv[++k]);
    } else {
      bad_option("unknown option ", arg);
    }
  }
  // The run's own return value becomes the exit status.
  return kalvitro::kalvitro(options);
}
