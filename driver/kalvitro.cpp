// kalvitro: one grand-canonical Monte Carlo run from start to end.
//
// start_up: banner, set-up, generator check, initial energy. Then the
// equilibration and the production phase, each begun by begin_phase and run
// by run_phase as cycles of displ_per_cycle + exch_per_cycle attempts, each
// attempt a displacement or an exchange chosen by one draw. At every fifth of
// a phase: a progress line, a snapshot and an adjustment of the step. In
// production a sample every sample_interval cycles. close_phase: acceptance
// statistics and a check of the running energy and virial against a fresh
// total; after production the chemical potential. Last, the final
// configuration. A result that is not a finite number ends the run with
// status_error once the report and the files are complete.
//
// With a window (fort.16, readwindow) the run is a flat-histogram run: the
// exchange move collects the transition matrix and applies the bias, every
// production attempt counts a visit, every cycle may update the bias, every
// progress point and the end write lnpi.csv, and the end adds its report
// block. Without one, none of this runs.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/checkpoint.h"
#include "driver/driver.h"
#include "driver/lnpi_out.h"
#include "driver/watch.h"
#include "io/channels.h"
#include "io/io.h"
#include "io/lnpi_file.h"
#include "io/readwindow.h"
#include "model/conf.h"
#include "model/grand.h"
#include "model/model.h"
#include "model/system.h"
#include "model/window.h"
#include "moves/moves.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "random/random.h"

namespace kalvitro {

void set_up(run_record& run) {
  readdat(run.equil_cycles, run.prod_cycles, run.sample_interval, run.displ_per_cycle,
          run.max_displacement, run.exch_per_cycle, run.seed);
  readwindow();
  rantest(run.seed);
  build_cells();  // the cell list of the start configuration, before its first energy
  // The running totals: from here on changed only by the moves' differences.
  toterg(run.energy, run.virial);
  check_start(run.energy, run.virial);
}

namespace {

void start_up(run_record& run) {
  report_free("**************** KALVITRO ***************");
  set_up(run);
  report_f(" Total energy initial configuration: ", run.energy, 12, 5);
  report_f(" Total virial initial configuration: ", run.virial, 12, 5);
}

std::int32_t phase_cycles(const run_record& run) {
  return run.phase == 1 ? run.equil_cycles : run.prod_cycles;
}

// Resets the phase's counters and sums, and the memory of adjust.
void begin_phase(run_record& run, std::int32_t phase) {
  run.phase = phase;
  run.cycle = 0;
  run.density_sum = 0.0;
  run.exch_attempts = 0;
  run.exch_accepted = 0;
  run.sample_count = 0;
  if (phase_cycles(run) != 0)
    report_free(phase == 1 ? " Start equilibration " : " Start production ");
  // A flat-histogram run's result is collected from here on (a run without
  // production cycles keeps the equilibration's).
  if (window1.active != 0 && phase == 2 && phase_cycles(run) > 0) window1.production = 1;
  run.displ_attempts = 0;
  run.displ_accepted = 0;
  adjust(run.displ_attempts, run.displ_accepted, run.max_displacement, run.adjust_state);
}

// One draw per attempt chooses the move, before the move draws its own.
void move_attempts(run_record& run) {
  // Attempts per cycle in 64 bits: the sum of two 32-bit counts must not wrap.
  const std::int64_t attempts_per_cycle = static_cast<std::int64_t>(run.displ_per_cycle) +
                                          static_cast<std::int64_t>(run.exch_per_cycle);
  const double attempts_real = static_cast<double>(attempts_per_cycle);
  const double displ_real = static_cast<double>(run.displ_per_cycle);
  // A flat-histogram run counts, in production, where each attempt left the walk.
  const bool visits = window1.active != 0 && run.phase == 2;
  for (std::int64_t attempt = 0; attempt < attempts_per_cycle; ++attempt) {
    if (ranf(run.seed) * attempts_real < displ_real)
      mcmove(run.energy, run.virial, run.displ_attempts, run.displ_accepted, run.max_displacement,
             run.seed);
    else
      mcexch(run.energy, run.virial, run.exch_attempts, run.exch_accepted, run.seed);
    if (visits) window_visit(conf1.particle_count, run.energy);
  }
}

// A production sample, and the density summed for the chemical potential.
void take_sample(run_record& run) {
  sample(run.cycle, run.energy, run.virial);
  run.sample_count += 1;
  run.density_sum = run.density_sum + static_cast<double>(conf1.particle_count) /
                                          (sys1.box_length * sys1.box_length * sys1.box_length);
}

// Progress line, snapshot (with the step from before this adjustment), then
// the adjustment of the step.
void progress_point(run_record& run) {
  watch_end();  // report lines never share a terminal line with the progress line
  text_line line{};
  free_text(line, "======>> Done ");
  free_int(line, run.cycle);
  free_text(line, " out of ");
  free_int(line, phase_cycles(run));
  free_int(line, conf1.particle_count);
  report_line(line);
  store(snapshot_channel, run.max_displacement);
  if (window1.active != 0) write_lnpi();
  adjust(run.displ_attempts, run.displ_accepted, run.max_displacement, run.adjust_state);
  // A killed run keeps every sample up to its last progress point.
  flush_channel(sample_channel);
  flush_channel(report_channel);
}

// The remaining cycles of the running phase. A phase of 1 to 4 cycles has no
// progress point, and an interval of 0 takes no sample: both tests are
// skipped rather than divide by zero. False when a stop signal ended it
// early (after a checkpoint).
bool run_phase(run_record& run) {
  const std::int32_t cycles = phase_cycles(run);
  const std::int32_t progress_interval = cycles / 5;
  // run.cycle < cycles, so run.cycle + 1 fits in 32 bits even at the largest count.
  while (run.cycle < cycles) {
    run.cycle += 1;
    move_attempts(run);
    if (run.phase == 2 && run.sample_interval != 0 && run.cycle % run.sample_interval == 0)
      take_sample(run);
    // The bias changes only here, between cycles, so a checkpoint holds it.
    if (window1.active != 0) window_cycle_end();
    if (progress_interval != 0 && run.cycle % progress_interval == 0) progress_point(run);
    if (cycle_boundary(run)) return false;
  }
  return true;
}

// Two lines of acceptance statistics; the percentage is formed in single
// precision, as 100 * accepted / attempts.
void report_acceptance(const char* label, move_count attempts, move_count accepted) {
  const float percentage = (static_cast<float>(accepted) * 100.0f) / static_cast<float>(attempts);
  report_i(label, attempts, 10);
  text_line second{};
  put_text(second, " success: ");
  put_i(second, accepted, 10);
  put_text(second, "(= ");
  put_f(second, static_cast<double>(percentage), 5, 2);
  put_text(second, "%)");
  report_line(second);
}

// The results of production that the report gives as numbers:
// mu_ex = ln(z)/beta - ln<rho>/beta; mu = mu_ex + ln<rho>/beta. Each
// logarithm is divided by beta on its own, in this order.
struct production_results {
  double mean_density;
  double excess;
  double chemical;
};
production_results results_of(const run_record& run) {
  production_results r;
  r.mean_density = run.density_sum / static_cast<double>(run.sample_count);
  r.excess = std::log(grand.activity) / sys1.beta - std::log(r.mean_density) / sys1.beta;
  r.chemical = r.excess + std::log(r.mean_density) / sys1.beta;
  return r;
}

// Notes the first result that is not a finite number (NaN or infinite: a
// state point beyond what doubles hold, or an empty reservoir).
void report_chemical_potential(run_record& run) {
  const production_results r = results_of(run);
  report_f(" Excess chemical potential (res.)  : ", r.excess, 12, 5);
  report_f(" Chemical potential        (res.)  : ", r.chemical, 12, 5);
  if (!std::isfinite(r.mean_density))
    run.result_not_finite = result_mean_density;
  else if (!std::isfinite(r.excess))
    run.result_not_finite = result_excess_chemical_potential;
  else if (!std::isfinite(r.chemical))
    run.result_not_finite = result_chemical_potential;
}

// The last line of a run whose result is not a finite number: which, and
// what it is.
void report_result_not_finite(const run_record& run) {
  const production_results r = results_of(run);
  const char* name = "chemical potential";
  double value = r.chemical;
  if (run.result_not_finite == result_mean_density) {
    name = "mean density";
    value = r.mean_density;
  } else if (run.result_not_finite == result_excess_chemical_potential) {
    name = "excess chemical potential";
    value = r.excess;
  }
  char text[128];
  std::snprintf(text, sizeof text, " ERROR: the %s is not a finite number: %s", name,
                std::isnan(value) ? "NaN" : (value < 0.0 ? "-Infinity" : "Infinity"));
  report_text(text);
}

// The closing check's bound on |fresh total - running total| of the energy
// and of the virial, absolute: in a sound run the two differ by rounding
// alone, which stays far below it except near a million particles (README).
constexpr double closing_check_bound = 1.0e-6;

// Acceptance statistics, the check of the running totals against a fresh
// total (which leaves the running totals as they are), and after production
// the chemical potential.
void close_phase(run_record& run) {
  if (run.displ_attempts != 0)
    report_acceptance(" Number of att. to displ. a part.  : ", run.displ_attempts,
                      run.displ_accepted);
  if (run.exch_attempts != 0)
    report_acceptance(" Number of att. to exch. part      : ", run.exch_attempts,
                      run.exch_accepted);

  double fresh_energy;
  double fresh_virial;
  toterg(fresh_energy, fresh_virial);
  const double energy_difference = fresh_energy - run.energy;
  // A NaN difference (an infinite or undefined total) is a problem too.
  if (!(std::fabs(energy_difference) <= closing_check_bound)) {
    report_free(" ######### PROBLEMS ENERGY ################ ");
    run.problems = 1;
  }
  const double virial_difference = fresh_virial - run.virial;
  if (!(std::fabs(virial_difference) <= closing_check_bound)) {
    report_free(" ######### PROBLEMS VIRIAL ################ ");
    run.problems = 1;
  }
  report_f(" Total energy end of simulation    : ", fresh_energy, 12, 5);
  report_f("       running energy              : ", run.energy, 12, 5);
  report_e("       difference                  :  ", energy_difference, 12, 5);
  report_f(" Total virial end of simulation    : ", fresh_virial, 12, 5);
  report_f("       running virial              : ", run.virial, 12, 5);
  report_e("       difference                  :  ", virial_difference, 12, 5);

  if (run.density_sum != 0.0 && run.sample_count != 0) report_chemical_potential(run);
}

// From the run's present position to its end: the rest of the running
// phase, its close, production if that is still to come, and the final
// configuration.
int finish_run(run_record& run) {
  for (;;) {
    if (!run_phase(run)) return status_stopped;
    watch_end();
    if (phase_cycles(run) != 0) close_phase(run);
    if (run.phase == 2) break;
    begin_phase(run, 2);
  }
  if (window1.active != 0) {
    report_window();
    write_lnpi();
  }
  if (run.result_not_finite != result_finite) report_result_not_finite(run);
  // fort.21 tells a finished run, so it comes last: once the samples and the
  // report are on disk (a write of them that fails, also one a network file
  // system reports only then, stops the run without it).
  sync_channel(sample_channel);
  sync_channel(report_channel);
  store(final_conf_channel, run.max_displacement);
  close_channels();
  if (run.result_not_finite != result_finite) return status_error;
  return run.problems != 0 ? status_problems : status_finished;
}

// The files a run replaces whole, each written beside (replacement_name)
// and renamed over it: the checkpoint, lnpi.csv, fort.8 and fort.21.
constexpr int replaced_count = 4;
void replaced_files(char (&names)[replaced_count][32]) {
  std::snprintf(names[0], sizeof names[0], "%s", checkpoint_file_name);
  std::snprintf(names[1], sizeof names[1], "%s", lnpi_file_name);
  channel_file_name(snapshot_channel, names[2], sizeof names[2]);
  channel_file_name(final_conf_channel, names[3], sizeof names[3]);
}

// Removes a file of an earlier run (or of an earlier end of this one); one
// that is there but cannot go (a folder the user may not write) is fatal:
// it would pass for this run's.
void remove_earlier(const char* name) {
  if (::unlink(name) == 0 || errno == ENOENT) return;
  char message[256];
  std::snprintf(message, sizeof message, " ERROR: cannot remove %s: %s", name,
                std::strerror(errno));
  fatal_stop(message);
}

// A run killed while it replaced one of them leaves the unfinished
// replacement beside it. Nothing reads it; the next run that holds the
// folder, new or continued, removes it, whether or not it writes that file
// again. (The report file's own is replaced by report_to_file.)
void remove_unfinished_replacements() {
  char names[replaced_count][32];
  replaced_files(names);
  for (const char* name : names) remove_earlier(replacement_name(name).c_str());
}

// Every name the run writes, replaces or removes must be free for a file: a
// directory or a FIFO there is refused before anything of the folder
// changes (a FIFO would hold the run until something reads it).
void check_output_places() {
  char replaced[replaced_count][32];
  replaced_files(replaced);
  std::string places[] = {log_file_name, channel_file_name(sample_channel), replaced[0],
                          replaced[1],   replaced[2],                       replaced[3]};
  for (const std::string& name : places) {
    for (const std::string& place : {name, replacement_name(name.c_str())}) {
      std::string why;
      if (output_place(place.c_str(), why)) continue;
      char message[256];
      std::snprintf(message, sizeof message, " ERROR: cannot write %s: %s", place.c_str(),
                    why.c_str());
      fatal_stop(message);
    }
  }
}

// The set-up is accepted: the folder now belongs to this run. Nothing of an
// earlier run may pass for this one's, whenever the run is killed on the
// way: the earlier report goes first (while it is there, nothing else has
// changed), then fort.21, which tells a finished run (and makes lnpi.csv its
// result), then lnpi.csv, the checkpoint (a --continue then refuses, or
// continues the earlier run with its own samples), fort.8 and the unfinished
// replacements; fort.66 starts empty (a run without samples leaves it so);
// last the report file begins with this run's report so far, beside nothing
// of an earlier run.
void take_the_folder() {
  check_output_places();
  // The inputs as the set-up read them, before any file of the folder changes.
  note_inputs();
  remove_earlier(log_file_name);
  remove_earlier(channel_file_name(final_conf_channel).c_str());
  remove_earlier(lnpi_file_name);
  remove_earlier(checkpoint_file_name);
  remove_earlier(channel_file_name(snapshot_channel).c_str());
  remove_unfinished_replacements();
  rewind_channel(sample_channel);
  report_to_file(log_file_name);
}

}  // namespace

int kalvitro(const run_options& options) {
  // One run per folder: a second run here would overwrite this one's files.
  if (!lock_folder(lock_file_name)) {
    char message[128];
    std::snprintf(message, sizeof message,
                  " ERROR: another kalvitro run is using this folder (%s is locked)",
                  lock_file_name);
    fatal_stop(message);
  }
  run_record run{};
  if (options.continue_run) {
    read_checkpoint(run);
    check_output_places();
    // The checkpoint is accepted. fort.21 tells a finished run; one left by
    // an earlier end of this run (continued again from an older checkpoint)
    // goes first, until the run ends again, since the samples, the report
    // and lnpi.csv are rewritten on the way. Then the report file is
    // rewritten whole, and the samples cut back to the checkpoint.
    remove_earlier(channel_file_name(final_conf_channel).c_str());
    report_to_file(log_file_name);
    remove_unfinished_replacements();
    resume_samples();
    build_cells();  // the cell list of the restored configuration
  } else {
    start_up(run);
    take_the_folder();
    begin_phase(run, 1);
  }
  watch_start(options);
  if (stop_before_cycles(run)) return status_stopped;
  return finish_run(run);
}

}  // namespace kalvitro
