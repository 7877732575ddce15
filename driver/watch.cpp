// What the run watches between its cycles: the stop signals, the
// checkpoint timer and count, and the live progress line.
//
// SIGTERM, SIGINT and SIGUSR1 (what batch queues send before a time limit
// or pre-emption) ask for a stop: the run writes a checkpoint at the next
// cycle boundary and ends with status_stopped. So does SIGHUP (the terminal
// closed, the ssh connection dropped), unless the run was started with it
// ignored (nohup): an ignored hang-up stays ignored and the run goes on. The
// handlers are in place from the first instruction of main, so a signal
// during the set-up or the checkpoint read is held until the run can stop at
// the start of its first cycle. A second signal ends the run at once, but
// for a hang-up, which may come twice (from the terminal and from the
// shell) and is never a user asking again. Nothing here draws a random
// number or touches a result.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>

#include "driver/checkpoint.h"
#include "driver/driver.h"
#include "driver/watch.h"
#include "platform/names.h"
#include "platform/platform.h"

namespace kalvitro {
namespace {

using clock_type = std::chrono::steady_clock;

// The progress line is redrawn at most this often (seconds).
constexpr double redraw_interval = 0.25;
// The time left it shows is capped (about nine and a half years), so that
// any estimate, however large, converts to whole seconds.
constexpr double time_left_cap = 3.0e8;

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signal_number) {
  if (signal_number == SIGHUP) {
    // The terminal may be gone: standard output may fail from now on.
    note_hang_up();
    if (stop_signal == 0) stop_signal = signal_number;
    return;
  }
  if (stop_signal != 0) {
    // Second signal: no more waiting for a cycle boundary.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  stop_signal = signal_number;
}

struct watch_state {
  run_options options;
  clock_type::time_point started;          // when this process began its cycles
  clock_type::time_point last_checkpoint;  // of this process
  clock_type::time_point last_drawn;       // the progress line
  std::int64_t cycles_since_checkpoint;
  std::int64_t cycles_done;  // by this process
  bool progress;             // standard error is a terminal
  bool drawn;                // a progress line is on the screen
};
watch_state watch;

double seconds(clock_type::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::int64_t positive(std::int32_t cycles) {
  return cycles > 0 ? cycles : 0;
}

// Phase, cycle, per cent of the whole run, attempts per second and the time
// left at the pace of this process, redrawn in place on standard error.
void draw_progress(const run_record& run, clock_type::time_point now) {
  const std::int64_t total = positive(run.equil_cycles) + positive(run.prod_cycles);
  const std::int64_t done = (run.phase == 2 ? positive(run.equil_cycles) : 0) + run.cycle;
  const double elapsed = seconds(now - watch.started);
  const double attempts =
      static_cast<double>(watch.cycles_done) *
      (static_cast<double>(run.displ_per_cycle) + static_cast<double>(run.exch_per_cycle));
  const double rate = elapsed > 0.0 ? attempts / elapsed : 0.0;
  const double left = watch.cycles_done > 0 ? elapsed / static_cast<double>(watch.cycles_done) *
                                                  static_cast<double>(total - done)
                                            : 0.0;
  const long long left_s = static_cast<long long>(left < time_left_cap ? left : time_left_cap);
  std::fprintf(
      stderr,
      "\r\033[K%s cycle %d of %d, %.1f%% of the run, %.3g attempts/s, %lld:%02lld:%02lld left",
      run.phase == 1 ? "equilibration" : "production", run.cycle,
      run.phase == 1 ? run.equil_cycles : run.prod_cycles,
      total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0, rate,
      left_s / 3600, (left_s / 60) % 60, left_s % 60);
  std::fflush(stderr);
  watch.drawn = true;
  watch.last_drawn = now;
}

// The checkpoint is written; says so on standard error after the report so
// far is out.
void announce_stop(const run_record& run) {
  watch_end();
  flush_channel(report_channel);
  char where[96];
  if (run.phase == 1 && run.cycle == 0)
    std::snprintf(where, sizeof where, "before its first cycle");
  else
    std::snprintf(where, sizeof where, "after cycle %d of %s", run.cycle,
                  run.phase == 1 ? "equilibration" : "production");
  std::fprintf(stderr,
               "kalvitro: stopped by signal %d %s; checkpoint written to %s; continue with: "
               "kalvitro --continue\n",
               static_cast<int>(stop_signal), where, checkpoint_file_name);
}

// Cycles still to come from the run's position (the close of a phase is not
// one: a run past its last cycle finishes).
bool cycles_left(const run_record& run) {
  if (run.phase == 1) return positive(run.equil_cycles) > run.cycle || positive(run.prod_cycles) > 0;
  return positive(run.prod_cycles) > run.cycle;
}

}  // namespace

void watch_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGUSR1, &action, nullptr);
  // A hang-up only where it is not ignored: `nohup kalvitro` goes on.
  struct sigaction hang_up {};
  sigaction(SIGHUP, nullptr, &hang_up);
  const bool hang_up_stops = hang_up.sa_handler != SIG_IGN;
  if (hang_up_stops) sigaction(SIGHUP, &action, nullptr);
  // A reader that goes away (`kalvitro | head`) makes the report's write
  // fail with EPIPE, which stops the run with its error line and status 1,
  // instead of a silent death by SIGPIPE.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A file grown to the file size limit (`ulimit -f`) makes the write fail
  // with EFBIG, which the channels handle as a full disk (whole lines kept,
  // an error line, status 1), instead of a death by SIGXFSZ that leaves the
  // file cut in the middle of a line.
  sigaction(SIGXFSZ, &ignore, nullptr);
  // A parent may have started the run with these signals blocked: a stop
  // asked for must still reach it (one that is pending arrives now).
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGUSR1);
  if (hang_up_stops) sigaddset(&stops, SIGHUP);
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

void watch_start(const run_options& options) {
  watch = watch_state{};
  watch.options = options;
  watch.started = clock_type::now();
  watch.last_checkpoint = watch.started;
  watch.last_drawn = watch.started;
  watch.progress = ::isatty(STDERR_FILENO) != 0;
}

bool stop_before_cycles(const run_record& run) {
  if (stop_signal == 0 || !cycles_left(run)) return false;
  write_checkpoint(run);
  announce_stop(run);
  return true;
}

bool cycle_boundary(const run_record& run) {
  watch.cycles_done += 1;
  watch.cycles_since_checkpoint += 1;
  const clock_type::time_point now = clock_type::now();
  const bool stop = stop_signal != 0;
  const bool timed = watch.options.checkpoint_interval > 0.0 &&
                     seconds(now - watch.last_checkpoint) >= watch.options.checkpoint_interval;
  const bool counted = watch.options.checkpoint_cycles > 0 &&
                       watch.cycles_since_checkpoint >= watch.options.checkpoint_cycles;
  if (stop || timed || counted) {
    write_checkpoint(run);
    watch.last_checkpoint = clock_type::now();
    watch.cycles_since_checkpoint = 0;
  }
  if (stop) {
    announce_stop(run);
    return true;
  }
  if (watch.progress && seconds(now - watch.last_drawn) >= redraw_interval) draw_progress(run, now);
  return false;
}

void watch_end() {
  if (watch.drawn) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    watch.drawn = false;
  }
}

}  // namespace kalvitro
