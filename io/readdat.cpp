// readdat: reads the run input, puts the start configuration in place,
// derives every constant of the shared records and writes the set-up report.
//
// Arguments (all written): equil_cycles, prod_cycles, sample_interval,
// displ_per_cycle, max_displacement (length), exch_per_cycle, seed. Writes
// sys1, pot1, grand and conf1; after it returns nothing else writes sys1,
// pot1 or grand. It refuses a particle count outside 0..npmax; no other
// value is tested.
#include <cmath>

#include "io/io.h"
#include "model/conf.h"
#include "model/grand.h"
#include "model/model.h"
#include "model/parameter.h"
#include "model/potential.h"
#include "model/system.h"
#include "platform/platform.h"

namespace kalvitro {
namespace {

void report_int(const char* label, std::int32_t value) {
  text_line line{};
  put_text(line, label);
  put_i(line, value, 10);
  write_line(6, line);
}

void report_real(const char* label, double value, int width, int decimals) {
  text_line line{};
  put_text(line, label);
  put_f(line, value, width, decimals);
  write_line(6, line);
}

void report_text(const char* text) {
  text_line line{};
  put_text(line, text);
  write_line(6, line);
}

}  // namespace

void readdat(std::int32_t& equil_cycles, std::int32_t& prod_cycles, std::int32_t& sample_interval,
             std::int32_t& displ_per_cycle, double& max_displacement, std::int32_t& exch_per_cycle,
             std::int32_t& seed) {
  // 1. Run-parameter file: four header lines, each followed by a data line.
  read_header(15);
  read_begin(15);
  const std::int32_t start_from_file = read_int(15, "start_from_file");
  equil_cycles = read_int(15, "equil_cycles");
  prod_cycles = read_int(15, "prod_cycles");
  sample_interval = read_int(15, "sample_interval");
  seed = read_int(15, "seed");
  read_header(15);
  read_begin(15);
  max_displacement = read_double(15, "max_displacement");
  read_header(15);
  read_begin(15);
  displ_per_cycle = read_int(15, "displ_per_cycle");
  exch_per_cycle = read_int(15, "exch_per_cycle");
  read_header(15);
  read_begin(15);
  conf1.particle_count = read_int(15, "particle_count");
  sys1.temperature = read_double(15, "temperature");
  double density = read_double(15, "density");
  const double reservoir_pressure = read_double(15, "reservoir_pressure");

  // 2. Capacity: the coordinate arrays hold npmax particles.
  if (conf1.particle_count > npmax) fatal_item(" ERROR: number of particles too large");
  if (conf1.particle_count < 0) fatal_item(" ERROR: negative number of particles");

  // 3. The box of the requested density; the exponent is the double nearest
  // 1/3, through the power function (not a cube root), as the run is defined.
  sys1.box_length =
      std::pow(static_cast<double>(conf1.particle_count) / density, 0.3333333333333333);
  sys1.half_box = 0.5 * sys1.box_length;

  // 4. Model-parameter file.
  read_header(25);
  read_begin(25);
  pot1.use_tail = read_logical(25, "use_tail");
  pot1.use_shift = read_logical(25, "use_shift");
  read_header(25);
  read_begin(25);
  const double epsilon = read_double(25, "epsilon");
  const double sigma = read_double(25, "sigma");
  pot1.mass = read_double(25, "mass");
  pot1.cutoff = read_double(25, "cutoff");

  // 5. Start configuration: stored, or a lattice in the box of step 3.
  if (start_from_file != 0) {
    text_line line{};
    free_text(line, " read conf from disk ");
    write_line(6, line);
    const double requested_density = density;
    readconf_head(max_displacement);
    sys1.half_box = 0.5 * sys1.box_length;
    density = static_cast<double>(conf1.particle_count) /
              (sys1.box_length * sys1.box_length * sys1.box_length);
    // The stored configuration is used as it stands: nothing is rescaled.
    text_line note{};
    put_text(note, " Requested density: ");
    put_f(note, requested_density, 5, 2);
    put_text(note, " different from density on disk: ");
    put_f(note, density, 5, 2);
    write_line(6, note);
    readconf_coords();
  } else {
    lattice();
  }

  // 6. Temperature, reservoir and pi; the potential constants need pi.
  sys1.beta = 1.0 / sys1.temperature;
  grand.activity = sys1.beta * reservoir_pressure;
  pot1.pi = 4.0 * std::atan(1.0);

  // 7. Report blocks 1 to 4.
  report_int("  Number of equilibration cycles             :", equil_cycles);
  report_int("  Number of production cycles                :", prod_cycles);
  report_int("  Sample frequency                           :", sample_interval);
  write_empty_line(6);
  report_int("  Number of att. to displ. a part. per cycle :", displ_per_cycle);
  report_real("  Maximum displacement                       :", max_displacement, 10, 3);
  report_int("  Number of att. to exchange part. per cycle :", exch_per_cycle);
  write_empty_line(6);
  write_empty_line(6);
  report_int("  Number of particles                        :", conf1.particle_count);
  report_real("  Temperature                                :", sys1.temperature, 10, 3);
  report_real("  Ideal gas pressure reservoir               :", reservoir_pressure, 10, 3);
  report_real("  Density                                    :", density, 10, 3);
  report_real("  Box length                                 :", sys1.box_length, 10, 3);
  write_empty_line(6);
  report_text("  Model parameters: ");
  report_real("     epsilon: ", epsilon, 5, 3);
  report_real("     sigma  : ", sigma, 5, 3);
  report_real("     mass   : ", pot1.mass, 5, 3);

  // 8. The cut-off is limited to half the box, so that a pair interacts
  // through its nearest image only; a cut-off equal to half_box stays.
  if (pot1.cutoff > sys1.half_box) pot1.cutoff = sys1.half_box;
  pot1.cutoff_sq = pot1.cutoff * pot1.cutoff;
  pot1.four_eps = 4.0 * epsilon;
  pot1.fortyeight_eps = 48.0 * epsilon;
  pot1.sigma_sq = sigma * sigma;

  // 9. The shift is the unshifted pair energy at the cut-off: ener runs with
  // shift_energy still 0 and writes its result into shift_energy itself.
  if (pot1.use_shift != 0) {
    pot1.shift_energy = 0.0;
    double scratch_virial;
    ener(pot1.shift_energy, scratch_virial, pot1.cutoff_sq);
    report_text(" Simulations with TRUNCATED AND SHIFTED potential: ");
    report_real(" Potential truncated at :", pot1.cutoff, 10, 3);
    report_real(" Energy shif            :", pot1.shift_energy, 10, 6);
    write_empty_line(6);
    write_empty_line(6);
  }

  // 10. Tail corrections at the start density, for the report only.
  if (pot1.use_tail != 0) {
    report_text(" Simulations with tail correction: ");
    report_real(" Potential truncated at  Rc =:", pot1.cutoff, 10, 3);
    text_line line{};
    put_text(line, " Tail corrections:   energy = ");
    put_f(line, coru(pot1.cutoff, density), 10, 3);
    put_text(line, " pressure ");
    put_f(line, corp(pot1.cutoff, density), 10, 3);
    write_line(6, line);
    write_empty_line(6);
    write_empty_line(6);
  }
}

}  // namespace kalvitro
