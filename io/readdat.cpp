// readdat: reads the run input, puts the start configuration in place,
// derives every constant of the shared records and writes the set-up report.
//
// Arguments (all written): equil_cycles, prod_cycles, sample_interval,
// displ_per_cycle, max_displacement (length), exch_per_cycle, seed. Writes
// sys1, pot1, grand and conf1; after it returns nothing else writes sys1,
// pot1 or grand. It refuses a particle count outside 0..npmax, and values
// without physical meaning (a lattice start without particles, a density,
// temperature, sigma or cut-off that is not positive, a negative epsilon,
// reservoir pressure or number of attempts per cycle, a start step that is
// negative or longer than the box edge, a value whose derived constant is
// not finite, a cut-off so short that the tail correction or the energy
// shift in use is not finite, an activity of 0 in a flat-histogram run),
// each with the file and line of the value, before any output file
// is written. Negative cycle counts, a negative mass and a stored start
// with no particles are taken as given.
//
// Five steps: read the run file (with the box of the requested density),
// read the model file, put the start configuration in place (stored or
// lattice, each printing its own lines), derive the model constants, then
// write the report. No step draws a random number.
#include <cmath>
#include <string>

#include "io/channels.h"
#include "io/io.h"
#include "io/layout.h"
#include "io/parameter_file.h"
#include "io/readwindow.h"
#include "io/start_source.h"
#include "model/conf.h"
#include "model/grand.h"
#include "model/model.h"
#include "model/potential.h"
#include "model/system.h"
#include "platform/platform.h"

namespace kalvitro {
namespace {

// Values of the input files that only the set-up needs.
struct setup_values {
  std::int32_t start_from_file;  // nonzero: start from the stored configuration
  double density;                // requested, then that of the start configuration
  double reservoir_pressure;     // ideal-gas reservoir (energy/volume)
  double epsilon;                // well depth (energy)
  double sigma;                  // particle diameter (length)
  // Lines the values were read from, for the messages that refuse them.
  int count_line;
  int temperature_line;
  int density_line;
  int pressure_line;
  int displacement_line;
  int epsilon_line;
  int sigma_line;
  int cutoff_line;
};

// The rules the run file's values must meet, once the box of the requested
// density is known; the model file's and the stored configuration's are
// checked where those are read.
void check_run_values(const setup_values& in, double max_displacement) {
  const int ch = run_file_channel;
  if (in.start_from_file == 0 && conf1.particle_count == 0)
    refuse_value(ch, in.count_line,
                 "particle_count must be positive for a lattice start (an empty start needs a "
                 "stored configuration)",
                 0.0);
  const double t = sys1.temperature;
  if (!(t > 0.0)) refuse_value(ch, in.temperature_line, "temperature must be a positive number", t);
  if (!std::isfinite(1.0 / t))
    refuse_value(ch, in.temperature_line, "temperature too small: 1/temperature is not finite", t);
  const double p = in.reservoir_pressure;
  if (!(p >= 0.0)) refuse_value(ch, in.pressure_line, "reservoir pressure must not be negative", p);
  if (!std::isfinite((1.0 / t) * p))
    refuse_value(ch, in.pressure_line,
                 "reservoir pressure too large: pressure/temperature is not finite", p);
  // ln Pi(N) of a flat-histogram run is collected at the activity: an empty
  // reservoir (activity 0) accepts no insertion and gives ln z = -inf.
  if (window_file_present() && !((1.0 / t) * p > 0.0))
    refuse_value(ch, in.pressure_line,
                 ("reservoir pressure must be positive for a flat-histogram run (" +
                  channel_file_name(window_channel) + "): the activity pressure/temperature is 0")
                     .c_str(),
                 p);
  // A stored start brings its own box and step: the requested density is
  // only reported then.
  if (in.start_from_file != 0) return;
  if (!(in.density > 0.0))
    refuse_value(ch, in.density_line, "density must be a positive number", in.density);
  if (!std::isfinite(sys1.box_length))
    refuse_value(ch, in.density_line, "density too small: the box edge is not finite", in.density);
  check_start_step(ch, in.displacement_line, max_displacement);
}

// The run-parameter file (layout in io/layout.h). Also sets the box of the
// requested density, which a lattice start uses.
void read_run_file(setup_values& in, std::int32_t& equil_cycles, std::int32_t& prod_cycles,
                   std::int32_t& sample_interval, std::int32_t& displ_per_cycle,
                   double& max_displacement, std::int32_t& exch_per_cycle, std::int32_t& seed) {
  const int ch = run_file_channel;
  read_value v[run_field_count];
  read_parameter_file(ch, run_file_layout, v);
  in.start_from_file = v[run_start_from_file].integer;
  equil_cycles = v[run_equil_cycles].integer;
  prod_cycles = v[run_prod_cycles].integer;
  sample_interval = v[run_sample_interval].integer;
  seed = v[run_seed].integer;
  max_displacement = v[run_max_displacement].real;
  in.displacement_line = v[run_max_displacement].line;
  displ_per_cycle = v[run_displ_per_cycle].integer;
  exch_per_cycle = v[run_exch_per_cycle].integer;
  conf1.particle_count = v[run_particle_count].integer;
  in.count_line = v[run_particle_count].line;
  sys1.temperature = v[run_temperature].real;
  in.temperature_line = v[run_temperature].line;
  in.density = v[run_density].real;
  in.density_line = v[run_density].line;
  in.reservoir_pressure = v[run_reservoir_pressure].real;
  in.pressure_line = v[run_reservoir_pressure].line;
  // The capacity first, as soon as the file is read: before any other rule.
  check_start_count(ch, in.count_line);

  // Expected attempts per cycle: a negative one has no meaning (it would
  // silently leave out the other move, or every move).
  if (displ_per_cycle < 0)
    refuse_value(ch, v[run_displ_per_cycle].line, "displ_per_cycle must not be negative",
                 displ_per_cycle);
  if (exch_per_cycle < 0)
    refuse_value(ch, v[run_exch_per_cycle].line, "exch_per_cycle must not be negative",
                 exch_per_cycle);

  // The box of the requested density; the exponent is the double nearest
  // 1/3, through the power function (not a cube root), as the run is defined.
  sys1.box_length =
      std::pow(static_cast<double>(conf1.particle_count) / in.density, 0.3333333333333333);
  sys1.half_box = 0.5 * sys1.box_length;
  check_run_values(in, max_displacement);
  start_source.stored = in.start_from_file != 0 ? 1 : 0;
  start_source.count_line = in.count_line;
}

// The model-parameter file (layout in io/layout.h).
void read_model_file(setup_values& in) {
  const int ch = model_file_channel;
  read_value v[model_field_count];
  read_parameter_file(ch, model_file_layout, v);
  pot1.use_tail = v[model_use_tail].integer;
  pot1.use_shift = v[model_use_shift].integer;
  in.epsilon = v[model_epsilon].real;
  in.epsilon_line = v[model_epsilon].line;
  in.sigma = v[model_sigma].real;
  in.sigma_line = v[model_sigma].line;
  pot1.mass = v[model_mass].real;
  pot1.cutoff = v[model_cutoff].real;
  in.cutoff_line = v[model_cutoff].line;

  // The pair energy needs 48 epsilon, sigma^2 and, for the tail, sigma^3
  // as finite numbers. A negative epsilon makes no repulsive model: it turns
  // the core into a well without a bottom, -4|epsilon|(sigma/r)^12, into
  // which the particles fall until the totals lose every digit. Epsilon 0
  // (the ideal gas) is taken as given.
  if (in.epsilon < 0.0)
    refuse_value(ch, in.epsilon_line,
                 "epsilon must not be negative (the pair energy would fall without bound as two "
                 "particles meet)",
                 in.epsilon);
  if (!std::isfinite(48.0 * in.epsilon))
    refuse_value(ch, in.epsilon_line, "epsilon too large: 48 epsilon is not finite", in.epsilon);
  const double s = in.sigma;
  if (!(s > 0.0)) refuse_value(ch, in.sigma_line, "sigma must be a positive number", s);
  if (!std::isfinite((s * s) * std::sqrt(s * s)))
    refuse_value(ch, in.sigma_line, "sigma too large: sigma^3 is not finite", s);
  // A cut-off of 0 or below would flip the sign of the tail correction.
  if (!(pot1.cutoff > 0.0))
    refuse_value(ch, in.cutoff_line, "cut-off must be a positive number", pot1.cutoff);
}

// The stored configuration as it stands (box, count, step and coordinates;
// nothing is rescaled), or a lattice in the box of the requested density.
void start_configuration(setup_values& in, double& max_displacement) {
  if (in.start_from_file == 0) {
    lattice();
    return;
  }
  report_free(" read conf from disk ");
  const double requested_density = in.density;
  readconf_head(max_displacement);
  sys1.half_box = 0.5 * sys1.box_length;
  in.density = static_cast<double>(conf1.particle_count) /
               (sys1.box_length * sys1.box_length * sys1.box_length);
  text_line note{};
  put_text(note, " Requested density: ");
  put_f(note, requested_density, 5, 2);
  put_text(note, " different from density on disk: ");
  put_f(note, in.density, 5, 2);
  report_line(note);
  readconf_coords();
}

// Temperature, reservoir and the model constants. The cut-off is limited to
// half the box, so that a pair interacts through its nearest image only; a
// cut-off equal to half_box stays. The shift is the unshifted pair energy at
// the cut-off: ener runs with shift_energy still 0 and writes its result into
// shift_energy itself.
void derive_constants(const setup_values& in) {
  sys1.beta = 1.0 / sys1.temperature;
  grand.activity = sys1.beta * in.reservoir_pressure;
  pot1.pi = 4.0 * std::atan(1.0);
  const bool limited = pot1.cutoff > sys1.half_box;
  if (limited) pot1.cutoff = sys1.half_box;
  pot1.cutoff_sq = pot1.cutoff * pot1.cutoff;
  pot1.four_eps = 4.0 * in.epsilon;
  pot1.fortyeight_eps = 48.0 * in.epsilon;
  pot1.sigma_sq = in.sigma * in.sigma;
  if (pot1.use_shift != 0) {
    pot1.shift_energy = 0.0;
    double scratch_virial;
    ener(pot1.shift_energy, scratch_virial, pot1.cutoff_sq);
    // (sigma/rc)^12 beyond the doubles makes the shift infinite or NaN, and
    // with it every pair energy inside the cut-off.
    if (!std::isfinite(pot1.shift_energy))
      refuse_value(model_file_channel, in.cutoff_line,
                   limited ? "cut-off, limited to half the box edge, too small beside sigma: the "
                             "energy shift is not finite"
                           : "cut-off too small beside sigma: the energy shift is not finite",
                   pot1.cutoff);
  }
  // The tail correction grows as (sigma/rc)^9: a cut-off so short that it
  // is not a number at the start density is refused at its own line, not
  // later as a start energy that is not finite.
  if (pot1.use_tail != 0 && !(std::isfinite(coru(pot1.cutoff, in.density)) &&
                              std::isfinite(corp(pot1.cutoff, in.density))))
    refuse_value(model_file_channel, in.cutoff_line,
                 limited ? "cut-off, limited to half the box edge, too small: the tail correction "
                           "is not finite"
                         : "cut-off too small: the tail correction is not finite",
                 pot1.cutoff);
}

// The set-up report: run lengths, moves, state point and box, model, then
// the shift and the tail corrections (at the start density) when in use.
void report_setup(const setup_values& in, std::int32_t equil_cycles, std::int32_t prod_cycles,
                  std::int32_t sample_interval, std::int32_t displ_per_cycle,
                  double max_displacement, std::int32_t exch_per_cycle) {
  report_i("  Number of equilibration cycles             :", equil_cycles, 10);
  report_i("  Number of production cycles                :", prod_cycles, 10);
  report_i("  Sample frequency                           :", sample_interval, 10);
  write_empty_line(report_channel);
  report_i("  Number of att. to displ. a part. per cycle :", displ_per_cycle, 10);
  report_f("  Maximum displacement                       :", max_displacement, 10, 3);
  report_i("  Number of att. to exchange part. per cycle :", exch_per_cycle, 10);
  write_empty_line(report_channel);
  write_empty_line(report_channel);
  report_i("  Number of particles                        :", conf1.particle_count, 10);
  report_f("  Temperature                                :", sys1.temperature, 10, 3);
  report_f("  Ideal gas pressure reservoir               :", in.reservoir_pressure, 10, 3);
  report_f("  Density                                    :", in.density, 10, 3);
  report_f("  Box length                                 :", sys1.box_length, 10, 3);
  write_empty_line(report_channel);
  report_text("  Model parameters: ");
  report_f("     epsilon: ", in.epsilon, 5, 3);
  report_f("     sigma  : ", in.sigma, 5, 3);
  report_f("     mass   : ", pot1.mass, 5, 3);

  if (pot1.use_shift != 0) {
    report_text(" Simulations with TRUNCATED AND SHIFTED potential: ");
    report_f(" Potential truncated at :", pot1.cutoff, 10, 3);
    report_f(" Energy shif            :", pot1.shift_energy, 10, 6);
    write_empty_line(report_channel);
    write_empty_line(report_channel);
  }
  if (pot1.use_tail != 0) {
    report_text(" Simulations with tail correction: ");
    report_f(" Potential truncated at  Rc =:", pot1.cutoff, 10, 3);
    text_line line{};
    put_text(line, " Tail corrections:   energy = ");
    put_f(line, coru(pot1.cutoff, in.density), 10, 3);
    put_text(line, " pressure ");
    put_f(line, corp(pot1.cutoff, in.density), 10, 3);
    report_line(line);
    write_empty_line(report_channel);
    write_empty_line(report_channel);
  }
}

}  // namespace

void readdat(std::int32_t& equil_cycles, std::int32_t& prod_cycles, std::int32_t& sample_interval,
             std::int32_t& displ_per_cycle, double& max_displacement, std::int32_t& exch_per_cycle,
             std::int32_t& seed) {
  setup_values in{};
  read_run_file(in, equil_cycles, prod_cycles, sample_interval, displ_per_cycle, max_displacement,
                exch_per_cycle, seed);
  read_model_file(in);
  start_configuration(in, max_displacement);
  derive_constants(in);
  report_setup(in, equil_cycles, prod_cycles, sample_interval, displ_per_cycle, max_displacement,
               exch_per_cycle);
}

}  // namespace kalvitro
