// Flat-histogram (transition-matrix) results: the macrostate distribution
// ln Pi(N) of the grand-canonical box over a window of particle counts, from
// the collection matrix a run leaves in lnpi.csv; windows and replicas
// stitched, reweighted to other activities, and vapour-liquid coexistence.
//
// The file lnpi.csv and its columns are declared in io/lnpi_file.h.
#pragma once

#include <string>
#include <vector>

#include "io/lnpi_file.h"
#include "tools/analyze/sweep.h"

namespace kalvitro::analysis {

// The state point and the model a file states on every row.
struct lnpi_state {
  double temperature = 0.0, volume = 0.0, ln_z = 0.0;
  double epsilon = 1.0, sigma = 1.0, cutoff = 0.0;
  bool tail = false, shift = false;
};

// One window (or several stitched): the rows n_min .. n_min + size - 1.
struct lnpi_data {
  std::string source;  // the file (or files) it came from, for messages
  size_t line = 0;     // the file's line of its first row, which states the state point (0: none)
  lnpi_state state;
  long n_min = 0;
  std::vector<double> ln_pi, energy, visits, c_down, c_stay, c_up;
};

// The rows of a table as a window; false with a one-line message naming the
// file, the line and what was expected.
bool parse_lnpi(const csv_table& table, lnpi_data& data, std::string& error);
// The same from a file (named by the user: file_use::stream; found in a
// folder: file_use::regular, as read_csv); a fault ends the command.
lnpi_data read_lnpi(const std::string& path, file_use use = file_use::stream);
// The file text (columns of lnpi_columns; with `errors`, ln_pi_err too).
std::string lnpi_csv(const lnpi_data& data, const std::vector<double>* errors);

// ln Pi(N) from the collection matrix, with P(N -> M) = C(N, M - N) / sum_k C(N, k):
// ln Pi(N+1) - ln Pi(N) = ln P(N -> N+1) - ln P(N+1 -> N), normalised over the
// window. A transition never seen (C(N,+1) or C(N+1,-1) zero) has no estimate:
// false with a message naming N.
bool estimate_ln_pi(lnpi_data& data, std::string& error);

// Several runs of one state point as one: their C, visits and energies added
// where they overlap (energies weighted by visits), then the estimate over the
// union. Windows must overlap or touch: a window n_min..n_max holds C(n_max,+1),
// the attempts that would leave it, so a window starting at n_max + 1, which
// holds C(n_max+1,-1), gives the ratio across the join. Refused, with a message:
// a gap, a different state point or model, a transition never seen. The
// result of several windows is named `name` in messages (what the user gave,
// such as a sweep folder), "the N files" without one.
bool stitch(const std::vector<lnpi_data>& windows, lnpi_data& out, std::string& error,
            const std::string& name = "");

// ln Pi(N; z) = ln Pi(N; z0) + N (ln z - ln z0), normalised over the window.
std::vector<double> reweighted(const lnpi_data& data, double ln_z);

// The most of a distribution's weight that may lie beyond the window for its
// averages to be those of the box: an estimated 1e-3 moves <N> by about a
// thousandth of the distance from the mean to the edge.
inline constexpr double max_beyond_window = 1e-3;

// The defaults of the commands' options: the least depth of the minimum
// between two peaks (--min-barrier), and the replicas behind a published
// curve's standard deviations (--reference-replicas).
inline constexpr double default_min_barrier = 0.5;
inline constexpr double default_reference_replicas = 5.0;

// The weight of the distribution beyond one open edge of the window, in the
// units of e^x: the run of x over the window continued past the edge by its
// last step, a geometric tail (where ln Pi bends down, as in the tail of a
// peak, the true tail is lighter). Infinite where x does not fall towards the
// edge; NaN for a window of one N, which has no step to continue. x is ln Pi
// over the window; `upper` picks the edge.
double beyond_edge(const std::vector<double>& x, bool upper);
// The words for such a share in a message: "an estimated 0.017 of its weight
// lies beyond it; at most 0.001 may" (with the digits that tell a share just
// above the limit from the limit), "an estimated 12 times its weight within
// the window lies beyond it; ..." for a share of 1 or more, "its weight still
// rises towards it" (infinite), or that one N tells nothing (NaN).
std::string beyond_text(double share);

// Averages of the box at activity ln_z. The pressure, from beta p V = -ln Pi(0)
// (Pi normalised), only when the window starts at 0. `beyond` is the share of
// the weight estimated beyond the window's open edges (the upper one, and the
// lower one unless the window starts at 0: N = 0 is the end of every
// distribution), `edge` the count of the edge where it is largest (the upper
// one when `upper_edge`); the
// averages are those of the window, which are those of the box only when
// `beyond` is small (max_beyond_window).
struct lnpi_averages {
  double ln_z = 0.0, mean_n = 0.0, density = 0.0, energy_per_particle = 0.0, pressure = 0.0;
  double beyond = 0.0;
  long edge = 0;
  bool upper_edge = true;
  bool has_energy = false, has_pressure = false;
};
lnpi_averages averages_at(const lnpi_data& data, double ln_z);

// Vapour-liquid coexistence: the activity at which ln Pi has two peaks of equal
// weight, split at the deepest minimum between them (the count at the minimum
// weighs half on each side). The barrier is ln Pi of the lower peak minus ln Pi
// at the minimum; a valley shallower than min_barrier is no second peak. The
// pressure of each phase, beta p V = ln(W_phase / Pi(0)), which is the same for
// both at equal weights, needs a window starting at 0. Each phase must lie
// within the window: more than max_beyond_window of a phase's weight
// estimated beyond an open edge (beyond_edge) is refused, since its density
// and the equal weights would then be those of a truncated peak.
// false, with a one-line message, when there is no such point: `one_phase` then
// says whether there are no two peaks at any activity (above the critical
// temperature, or a window that never reaches the second phase) or the data
// cannot give the point (a phase cut by the window, more than two peaks).
struct lnpi_coexistence {
  double ln_z = 0.0, rho_vapour = 0.0, rho_liquid = 0.0, pressure = 0.0;
  double energy_vapour = 0.0, energy_liquid = 0.0, barrier = 0.0;
  long split = 0;
  bool has_pressure = false;
  bool one_phase = false;
};
bool find_coexistence(const lnpi_data& data, double min_barrier, lnpi_coexistence& out,
                      std::string& error);

// Runs of one state point: the pooled estimate (all C added) and, with
// replicas, one stitched estimate per replica for the error bars.
struct lnpi_set {
  lnpi_data pooled;
  std::vector<lnpi_data> replicas;  // empty without at least 2 replicas
};
// replica[k] is the replica of windows[k] (1, 2, ...); with an empty list the
// files of each window (same n_min and n_max) are its replicas in the order
// given, when every window has the same number of them. `name` names the
// stitched estimates as stitch does ("NAME (replica K)" for a replica's).
bool gather_set(const std::vector<lnpi_data>& windows, const std::vector<long>& replica,
                lnpi_set& set, std::string& error, const std::string& name = "");

// Mean and standard error of the mean, s / sqrt(R), of replica values.
struct replica_stat {
  double mean = 0.0, error = 0.0;
  bool has_error = false;
};
replica_stat over_replicas(const std::vector<double>& values);

// A curve to compare: ln Pi(N) with its standard error.
struct lnpi_curve {
  long n_min = 0;
  std::vector<double> ln_pi, error;
};
// The published form: columns N, lnPI and lnPIstd, the standard deviation of
// `replicas` independent runs (the error used is lnPIstd / sqrt(replicas)).
bool parse_reference(const csv_table& table, double replicas, lnpi_curve& curve,
                     std::string& error);
// Agreement over the common N, both curves normalised over them: |difference|
// within 3 combined standard errors at >= 95 % of the N, and <N> at the same
// activity within 3 times its standard error (zero errors: equal to rounding).
struct lnpi_comparison {
  long n_min = 0, n_max = 0, agreeing = 0, count = 0;
  double rms = 0.0, max_deviation = 0.0;
  double mean_n = 0.0, mean_n_error = 0.0, reference_mean_n = 0.0;
  bool curve_agrees = false, mean_n_agrees = false;
  std::vector<double> run, run_error, reference, reference_error;  // per common N
};
bool compare_curves(const lnpi_curve& run, double mean_n_error, const lnpi_curve& reference,
                    lnpi_comparison& out, std::string& error);
// Whether the curves agree at the i-th N in common: within 3 combined
// standard errors, or equal to rounding where neither has an error.
bool agrees_at(const lnpi_comparison& c, size_t i);

// What the samples (fort.66) of the run in `folder` average over. A plain
// run's (no fort.16 there) are the box's at the run's activity. So are a
// flat-histogram run's only when its bias stayed zero (bias_interval 0, or
// fewer cycles in both phases than one interval) and production never tried
// to leave the window (its lnpi.csv: C(n_max,+1) and, for n_min > 0,
// C(n_min,-1) are 0): a plain run with the decimated generator. Otherwise
// they are over a biased walk, or a walk held within the window, as the
// run's report says, and neither they nor a chemical potential from them say
// anything of the box at that activity. `box` tells which; `why` says what
// they are instead ("they are over the biased walk of ...").
struct run_walk {
  bool box = true;
  std::string why;
};
run_walk walk_of_run(const std::string& folder);

// The kalvitro-analyze commands on lnpi files (lnpi-stitch, lnpi-reweight,
// coexistence, coexistence-curve, lnpi-plot, lnpi-compare): whether `command`
// is one, and running it with the arguments after the command's name. Bad
// input ends the command with a message; the result is the exit status.
bool is_lnpi_command(const std::string& command);
int lnpi_command(const std::string& command, const std::vector<std::string>& args);

// SVG figures.
// ln Pi(N) at the run's activity and, when found, at coexistence (with error
// bands from replicas when given).
std::string lnpi_svg(const std::string& title, const lnpi_data& data,
                     const std::vector<double>* errors, const lnpi_coexistence* coexistence);
// A comparison: the difference of the curves over the N in common, against the
// band of 3 combined standard errors.
std::string comparison_svg(const std::string& title, const lnpi_comparison& comparison);
// Coexistence curve: temperature against the vapour and liquid densities.
struct curve_point {
  double temperature, rho_vapour, rho_vapour_err, rho_liquid, rho_liquid_err;
};
std::string coexistence_svg(const std::string& title, const std::vector<curve_point>& points);

}  // namespace kalvitro::analysis
