// kalvitro: one grand-canonical Monte Carlo run from start to end.
//
// Start-up (banner, set-up, generator check, initial energy), then the
// equilibration and the production phase, each a number of cycles of
// displ_per_cycle + exch_per_cycle attempts, each attempt a displacement or
// an exchange chosen by one draw. At every fifth of a phase: a progress
// line, a snapshot on channel 8 and an adjustment of the step. In production
// a sample every sample_interval cycles. Closing each phase: acceptance
// statistics and a check of the running energy and virial against a fresh
// total; after production the chemical potential. Last, the final
// configuration on channel 21.
#include <cmath>
#include <cstdint>

#include "driver/driver.h"
#include "io/io.h"
#include "model/conf.h"
#include "model/grand.h"
#include "model/model.h"
#include "model/system.h"
#include "moves/moves.h"
#include "platform/platform.h"
#include "random/random.h"

namespace kalvitro {
namespace {

// Two lines of acceptance statistics; the percentage is formed in single
// precision, as 100 * accepted / attempts.
void report_acceptance(const char* label, move_count attempts, move_count accepted) {
  const float percentage = (static_cast<float>(accepted) * 100.0f) / static_cast<float>(attempts);
  text_line first{};
  put_text(first, label);
  put_i(first, attempts, 10);
  write_line(6, first);
  text_line second{};
  put_text(second, " success: ");
  put_i(second, accepted, 10);
  put_text(second, "(= ");
  put_f(second, static_cast<double>(percentage), 5, 2);
  put_text(second, "%)");
  write_line(6, second);
}

void report_value(const char* label, double value) {
  text_line line{};
  put_text(line, label);
  put_f(line, value, 12, 5);
  write_line(6, line);
}

void report_difference(double value) {
  text_line line{};
  put_text(line, "       difference                  :  ");
  put_e(line, value, 12, 5);
  write_line(6, line);
}

void report_free_text(const char* text) {
  text_line line{};
  free_text(line, text);
  write_line(6, line);
}

}  // namespace

int kalvitro() {
  // The run input, kept here and handed to the operations by reference.
  std::int32_t equil_cycles;
  std::int32_t prod_cycles;
  std::int32_t sample_interval;
  std::int32_t displ_per_cycle;
  double max_displacement;
  std::int32_t exch_per_cycle;
  std::int32_t seed;

  report_free_text("**************** KALVITRO ***************");
  readdat(equil_cycles, prod_cycles, sample_interval, displ_per_cycle, max_displacement,
          exch_per_cycle, seed);
  rantest(seed);
  build_cells();  // the cell list of the start configuration, before its first energy

  // The running totals: from here on changed only by the moves' differences.
  double energy;
  double virial;
  toterg(energy, virial);
  report_value(" Total energy initial configuration: ", energy);
  report_value(" Total virial initial configuration: ", virial);

  // Attempts per cycle in 64 bits: the sum of two 32-bit counts must not wrap.
  const std::int64_t attempts_per_cycle =
      static_cast<std::int64_t>(displ_per_cycle) + static_cast<std::int64_t>(exch_per_cycle);
  const double attempts_real = static_cast<double>(attempts_per_cycle);
  const double displ_real = static_cast<double>(displ_per_cycle);

  for (std::int32_t phase = 1; phase <= 2; ++phase) {
    double density_sum = 0.0;
    move_count exch_attempts = 0;
    move_count exch_accepted = 0;
    std::int32_t sample_count = 0;
    const std::int32_t phase_cycles = (phase == 1) ? equil_cycles : prod_cycles;
    if (phase_cycles != 0)
      report_free_text(phase == 1 ? " Start equilibration " : " Start production ");
    move_count displ_attempts = 0;
    move_count displ_accepted = 0;
    adjust(displ_attempts, displ_accepted, max_displacement);  // clears its memory

    // A phase of 1 to 4 cycles has no progress point, and an interval of 0
    // takes no sample: both tests are skipped rather than divide by zero.
    const std::int32_t progress_interval = phase_cycles / 5;
    for (std::int32_t cycle = 1; cycle <= phase_cycles; ++cycle) {
      // One draw per attempt chooses the move, before the move draws its own.
      for (std::int64_t attempt = 0; attempt < attempts_per_cycle; ++attempt) {
        if (ranf(seed) * attempts_real < displ_real)
          mcmove(energy, virial, displ_attempts, displ_accepted, max_displacement, seed);
        else
          mcexch(energy, virial, exch_attempts, exch_accepted, seed);
      }
      if (phase == 2 && sample_interval != 0 && cycle % sample_interval == 0) {
        sample(cycle, energy, virial);
        sample_count += 1;
        density_sum = density_sum + static_cast<double>(conf1.particle_count) /
                                        (sys1.box_length * sys1.box_length * sys1.box_length);
      }
      if (progress_interval != 0 && cycle % progress_interval == 0) {
        text_line line{};
        free_text(line, "======>> Done ");
        free_int(line, cycle);
        free_text(line, " out of ");
        free_int(line, phase_cycles);
        free_int(line, conf1.particle_count);
        write_line(6, line);
        // The snapshot carries the step from before this adjustment.
        store(8, max_displacement);
        adjust(displ_attempts, displ_accepted, max_displacement);
        // A killed run keeps every sample up to its last progress point.
        flush_channel(66);
        flush_channel(6);
      }
      if (cycle == phase_cycles) break;  // cycle + 1 would not fit in 32 bits at the largest count
    }

    if (phase_cycles == 0) continue;

    if (displ_attempts != 0)
      report_acceptance(" Number of att. to displ. a part.  : ", displ_attempts, displ_accepted);
    if (exch_attempts != 0)
      report_acceptance(" Number of att. to exch. part      : ", exch_attempts, exch_accepted);

    // A fresh total of the configuration; the running totals stay as they are.
    double fresh_energy;
    double fresh_virial;
    toterg(fresh_energy, fresh_virial);
    const double energy_difference = fresh_energy - energy;
    if (std::fabs(energy_difference) > 1.0e-6)
      report_free_text(" ######### PROBLEMS ENERGY ################ ");
    const double virial_difference = fresh_virial - virial;
    if (std::fabs(virial_difference) > 1.0e-6)
      report_free_text(" ######### PROBLEMS VIRIAL ################ ");
    report_value(" Total energy end of simulation    : ", fresh_energy);
    report_value("       running energy              : ", energy);
    report_difference(energy_difference);
    report_value(" Total virial end of simulation    : ", fresh_virial);
    report_value("       running virial              : ", virial);
    report_difference(virial_difference);

    if (density_sum != 0.0 && sample_count != 0) {
      // mu_ex = ln(z)/beta - ln<rho>/beta; mu = mu_ex + ln<rho>/beta. Each
      // logarithm is divided by beta on its own, in this order.
      const double mean_density = density_sum / static_cast<double>(sample_count);
      const double excess =
          std::log(grand.activity) / sys1.beta - std::log(mean_density) / sys1.beta;
      const double chemical = excess + std::log(mean_density) / sys1.beta;
      report_value(" Excess chemical potential (res.)  : ", excess);
      report_value(" Chemical potential        (res.)  : ", chemical);
    }
  }

  store(21, max_displacement);
  close_channels();
  return 0;
}

}  // namespace kalvitro
