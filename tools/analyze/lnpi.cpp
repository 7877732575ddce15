// The macrostate distribution ln Pi(N) from collection matrices: reading
// lnpi.csv, the estimate, stitching, reweighting, coexistence, replicas and
// the comparison with a published curve. The file lnpi.csv is described in
// io/lnpi_file.h.
#include "tools/analyze/lnpi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "io/channels.h"
#include "io/layout.h"
#include "io/parameter_file.h"
#include "tools/analyze/analysis.h"

namespace kalvitro::analysis {
namespace {

// Index of a named column, or -1.
long column_index(const csv_table& t, const std::string& name) {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i] == name) return static_cast<long>(i);
  return -1;
}

// The largest particle count read: nine digits, far beyond any box's capacity.
constexpr long largest_count = 999999999;

bool whole_number(const std::string& t, long& v) {
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  if (t.size() > 9) return false;
  v = std::strtol(t.c_str(), nullptr, 10);
  return true;
}

bool switch_value(const std::string& t, bool& v) {
  if (t == "T" || t == "t" || t == ".true." || t == ".TRUE.") {
    v = true;
    return true;
  }
  if (t == "F" || t == "f" || t == ".false." || t == ".FALSE.") {
    v = false;
    return true;
  }
  return false;
}

// ln of the sum of e^x over x.
double log_sum_exp(const std::vector<double>& x) {
  double top = -std::numeric_limits<double>::infinity();
  for (double v : x) top = std::max(top, v);
  double sum = 0.0;
  for (double v : x) sum += std::exp(v - top);
  return top + std::log(sum);
}

void normalise(std::vector<double>& x) {
  const double shift = log_sum_exp(x);
  for (double& v : x) v -= shift;
}

// The first difference between two state points, as "temperature 1.5 and 1.2",
// or "" when they are the same.
std::string state_difference(const lnpi_state& a, const lnpi_state& b) {
  struct item {
    const char* name;
    double x, y;
  };
  const item items[] = {{"temperature", a.temperature, b.temperature},
                        {"volume", a.volume, b.volume},
                        {"ln_z", a.ln_z, b.ln_z},
                        {"epsilon", a.epsilon, b.epsilon},
                        {"sigma", a.sigma, b.sigma},
                        {"cutoff", a.cutoff, b.cutoff}};
  for (const item& i : items) {
    if (i.x == i.y) continue;
    // Ten digits, or as many as it takes to tell the two apart.
    std::string x = format_number("%.10g", i.x), y = format_number("%.10g", i.y);
    if (x == y) {
      x = lnpi_number(i.x);
      y = lnpi_number(i.y);
    }
    return std::string(i.name) + " " + x + " and " + y;
  }
  if (a.tail != b.tail)
    return std::string("tail ") + (a.tail ? "T" : "F") + " and " + (b.tail ? "T" : "F");
  if (a.shift != b.shift)
    return std::string("shift ") + (a.shift ? "T" : "F") + " and " + (b.shift ? "T" : "F");
  return "";
}

long n_max_of(const lnpi_data& d) {
  return d.n_min + static_cast<long>(d.c_up.size()) - 1;
}

// The file of a window and the line its state point is read from, as
// messages name them.
std::string state_source(const lnpi_data& d) {
  return d.line > 0 ? where(d.source, d.line) : d.source;
}

// Particle counts first..last as messages name them: one N is that N.
std::string counts_text(long first, long last) {
  return first == last ? std::to_string(first)
                       : std::to_string(first) + ".." + std::to_string(last);
}

std::string range_text(const lnpi_data& d) { return counts_text(d.n_min, n_max_of(d)); }

}  // namespace

bool parse_lnpi(const csv_table& t, lnpi_data& d, std::string& error) {
  d = lnpi_data{};
  d.source = t.path;
  long index[std::size(lnpi_columns)];
  for (size_t c = 0; c < std::size(lnpi_columns); ++c) {
    index[c] = column_index(t, lnpi_columns[c]);
    if (index[c] < 0) {
      std::string names;
      for (const char* name : lnpi_columns) names += std::string(names.empty() ? "" : ", ") + name;
      error = where(t.path, 1) + ": no column '" + lnpi_columns[c] + "' (an lnpi.csv names " +
              names + ")";
      return false;
    }
    // Two columns of one name: which holds the values is anyone's guess.
    for (size_t i = static_cast<size_t>(index[c]) + 1; i < t.columns.size(); ++i) {
      if (t.columns[i] != lnpi_columns[c]) continue;
      error = where(t.path, 1) + ": column '" + lnpi_columns[c] + "' appears twice (columns " +
              std::to_string(index[c] + 1) + " and " + std::to_string(i + 1) + ")";
      return false;
    }
  }
  if (t.rows.empty()) {
    error = t.path + ": no rows (an lnpi.csv has one row per N of the window)";
    return false;
  }
  // Indices into lnpi_columns, in its order.
  enum {
    N,
    LN_PI,
    ENERGY,
    VISITS,
    DOWN,
    STAY,
    UP,
    TEMP,
    VOLUME,
    LN_Z,
    EPS,
    SIGMA,
    CUT,
    TAIL,
    SHIFT
  };
  static_assert(SHIFT + 1 == std::size(lnpi_columns), "one index per column of lnpi_columns");
  for (size_t r = 0; r < t.rows.size(); ++r) {
    const std::vector<std::string>& row = t.rows[r];
    const std::string at = where(t.path, t.lines[r]);
    auto text = [&](int c) -> const std::string& { return row[static_cast<size_t>(index[c])]; };
    long n = 0;
    if (!whole_number(text(N), n)) {
      error = at + ": expected a particle count N (a whole number from 0 to " +
              std::to_string(largest_count) + "), found " + shown(text(N));
      return false;
    }
    if (r == 0) {
      d.n_min = n;
    } else if (n != d.n_min + static_cast<long>(r)) {
      error = at + ": expected N = " + std::to_string(d.n_min + static_cast<long>(r)) +
              " (one row per N, in order), found " + shown(text(N));
      return false;
    }
    double v[SHIFT + 1] = {};
    for (int c : {ENERGY, VISITS, DOWN, STAY, UP, TEMP, VOLUME, LN_Z, EPS, SIGMA, CUT}) {
      if (!parse_number(text(c), v[c])) {
        error = at + ": expected a number (" + lnpi_columns[c] + "), found " + shown(text(c));
        return false;
      }
    }
    for (int c : {VISITS, DOWN, STAY, UP}) {
      if (v[c] < 0.0) {
        error = at + ": expected a number of 0 or more (" + lnpi_columns[c] + "), found " +
                shown(text(c));
        return false;
      }
    }
    for (int c : {TEMP, VOLUME, SIGMA, CUT}) {
      if (!(v[c] > 0.0)) {
        error =
            at + ": expected a number above 0 (" + lnpi_columns[c] + "), found " + shown(text(c));
        return false;
      }
    }
    lnpi_state s;
    s.temperature = v[TEMP];
    s.volume = v[VOLUME];
    s.ln_z = v[LN_Z];
    s.epsilon = v[EPS];
    s.sigma = v[SIGMA];
    s.cutoff = v[CUT];
    for (int c : {TAIL, SHIFT}) {
      if (!switch_value(text(c), c == TAIL ? s.tail : s.shift)) {
        error = at + ": expected T or F (" + lnpi_columns[c] + "), found " + shown(text(c));
        return false;
      }
    }
    if (r == 0) {
      d.state = s;
      d.line = t.lines[r];
    } else {
      const std::string diff = state_difference(d.state, s);
      if (!diff.empty()) {
        error = at + ": the state point differs from the first row (" + diff +
                "); a file holds one state point";
        return false;
      }
    }
    d.ln_pi.push_back(0.0);
    d.energy.push_back(v[ENERGY]);
    d.visits.push_back(v[VISITS]);
    d.c_down.push_back(v[DOWN]);
    d.c_stay.push_back(v[STAY]);
    d.c_up.push_back(v[UP]);
  }
  return true;
}

lnpi_data read_lnpi(const std::string& path, file_use use) {
  lnpi_data d;
  std::string error;
  if (!parse_lnpi(read_csv(path, use), d, error)) fail(error);
  return d;
}

run_walk walk_of_run(const std::string& folder) {
  const std::string window_file = run_file(folder, window_channel);
  if (!is_present(window_file)) return {};
  read_value window[window_field_count]{};
  {
    path_values in(window_file, file_use::regular);
    read_layout(in, window_file_layout, window, window_required_fields);
  }
  const long n_min = window[window_n_min].integer;
  const long n_max = window[window_n_max].integer;
  const long interval = window[window_bias_interval].integer;
  // The bias is updated at the end of every interval-th cycle, counted over
  // both phases; without fort.15 every run is taken as long enough.
  double cycles = std::numeric_limits<double>::infinity();
  const std::string run_parameters = run_file(folder, run_file_channel);
  if (is_present(run_parameters)) {
    path_values in(run_parameters, file_use::regular);
    read_value run[run_field_count]{};
    read_layout(in, run_file_layout, run);
    cycles = std::max(static_cast<double>(run[run_equil_cycles].integer), 0.0) +
             std::max(static_cast<double>(run[run_prod_cycles].integer), 0.0);
  }
  if (interval > 0 && cycles >= static_cast<double>(interval))
    return {false,
            "they are over the biased walk of a flat-histogram run (its fort.16 updates "
            "the bias every " +
                std::to_string(interval) + " cycles)"};
  const std::string walk_file = folder + "/" + lnpi_file_name;
  if (!is_present(walk_file))
    return {false, "they may be over a walk held within the window of its fort.16, which its " +
                       std::string(lnpi_file_name) + " would tell, but there is none"};
  const lnpi_data d = read_lnpi(walk_file, file_use::regular);
  if (d.c_up.back() > 0.0 || (d.n_min > 0 && d.c_down.front() > 0.0))
    return {false, "they are over a walk held within the window " + std::to_string(n_min) + ".." +
                       std::to_string(n_max) + " of its fort.16 (production tried to leave it)"};
  return {};
}

std::string lnpi_csv(const lnpi_data& d, const std::vector<double>* errors) {
  std::string out;
  for (const char* c : lnpi_columns) out += std::string(out.empty() ? "" : ",") + c;
  if (errors != nullptr) out += std::string(",") + lnpi_error_column;
  out += "\n";
  const lnpi_state& s = d.state;
  const std::string state = "," + lnpi_number(s.temperature) + "," + lnpi_number(s.volume) + "," +
                            lnpi_number(s.ln_z) + "," + lnpi_number(s.epsilon) + "," +
                            lnpi_number(s.sigma) + "," + lnpi_number(s.cutoff) + "," +
                            (s.tail ? "T" : "F") + "," + (s.shift ? "T" : "F");
  for (size_t i = 0; i < d.ln_pi.size(); ++i) {
    out += std::to_string(d.n_min + static_cast<long>(i)) + "," + lnpi_number(d.ln_pi[i]) + "," +
           lnpi_number(d.energy[i]) + "," + lnpi_number(d.visits[i]) + "," +
           lnpi_number(d.c_down[i]) + "," + lnpi_number(d.c_stay[i]) + "," +
           lnpi_number(d.c_up[i]) + state;
    if (errors != nullptr) out += "," + (i < errors->size() ? lnpi_number((*errors)[i]) : "");
    out += "\n";
  }
  return out;
}

bool estimate_ln_pi(lnpi_data& d, std::string& error) {
  const size_t n = d.c_up.size();
  d.ln_pi.assign(n, 0.0);
  for (size_t i = 0; i + 1 < n; ++i) {
    const long count = d.n_min + static_cast<long>(i);
    const double up = d.c_up[i], down = d.c_down[i + 1];
    if (!(up > 0.0) || !(down > 0.0)) {
      error = d.source + ": the transition " + std::to_string(count) + " <-> " +
              std::to_string(count + 1) + " was never seen (" +
              (up > 0.0 ? "c_down at N = " + std::to_string(count + 1)
                        : "c_up at N = " + std::to_string(count)) +
              " is 0); run longer";
      return false;
    }
    const double from = d.c_down[i] + d.c_stay[i] + up;
    const double to = down + d.c_stay[i + 1] + d.c_up[i + 1];
    const double step = std::log(up / from) - std::log(down / to);
    if (!std::isfinite(step)) {
      error = d.source + ": the collection matrix at N = " + std::to_string(count) + ", " +
              std::to_string(count + 1) + " gives no finite ratio (values out of range)";
      return false;
    }
    d.ln_pi[i + 1] = d.ln_pi[i] + step;
  }
  normalise(d.ln_pi);
  return true;
}

bool stitch(const std::vector<lnpi_data>& windows, lnpi_data& out, std::string& error,
            const std::string& name) {
  if (windows.empty()) {
    error = "no lnpi files to stitch";
    return false;
  }
  for (const lnpi_data& w : windows) {
    const std::string diff = state_difference(windows[0].state, w.state);
    if (!diff.empty()) {
      error = state_source(windows[0]) + " and " + state_source(w) + " are not one state point (" +
              diff +
              "); only runs of one temperature, volume, activity and model stitch (of a sweep "
              "of several, give one row's folder; coexistence-curve takes them all)";
      return false;
    }
  }
  // Windows in order of their first N: each must start at most one past the
  // highest N covered so far.
  std::vector<const lnpi_data*> order;
  for (const lnpi_data& w : windows) order.push_back(&w);
  std::stable_sort(order.begin(), order.end(),
                   [](const lnpi_data* a, const lnpi_data* b) { return a->n_min < b->n_min; });
  long covered = n_max_of(*order[0]);
  const lnpi_data* last = order[0];
  for (const lnpi_data* w : order) {
    if (w->n_min > covered + 1) {
      error = "windows leave a gap at N = " + counts_text(covered + 1, w->n_min - 1) + " (" + last->source + " holds " +
              range_text(*last) + ", " + w->source + " holds " + range_text(*w) +
              "); windows must overlap or touch";
      return false;
    }
    if (n_max_of(*w) > covered) {
      covered = n_max_of(*w);
      last = w;
    }
  }
  out = lnpi_data{};
  out.state = windows[0].state;
  out.n_min = order[0]->n_min;
  const size_t n = static_cast<size_t>(covered - out.n_min + 1);
  for (auto* v : {&out.ln_pi, &out.energy, &out.visits, &out.c_down, &out.c_stay, &out.c_up})
    v->assign(n, 0.0);
  std::vector<double> plain_energy(n, 0.0), files(n, 0.0);
  for (const lnpi_data* w : order) {
    out.source += (out.source.empty() ? "" : ", ") + w->source;
    for (size_t i = 0; i < w->c_up.size(); ++i) {
      const size_t k = static_cast<size_t>(w->n_min - out.n_min) + i;
      out.c_down[k] += w->c_down[i];
      out.c_stay[k] += w->c_stay[i];
      out.c_up[k] += w->c_up[i];
      out.visits[k] += w->visits[i];
      plain_energy[k] += w->energy[i];
      files[k] += 1.0;
    }
  }
  // <U>_N weighted by the visits, each file's share of them times its <U>_N
  // (a product of visits and energy could leave the range of a double where
  // the mean does not); without any visit, the plain mean.
  for (const lnpi_data* w : order) {
    for (size_t i = 0; i < w->c_up.size(); ++i) {
      const size_t k = static_cast<size_t>(w->n_min - out.n_min) + i;
      if (out.visits[k] > 0.0) out.energy[k] += w->visits[i] / out.visits[k] * w->energy[i];
    }
  }
  for (size_t k = 0; k < n; ++k)
    if (!(out.visits[k] > 0.0)) out.energy[k] = plain_energy[k] / files[k];
  if (windows.size() > 1)
    out.source = name.empty() ? "the " + std::to_string(windows.size()) + " files" : name;
  else
    out.source = windows[0].source;
  // Sums beyond the range of a double would be written as inf or nan, which
  // no reader takes back.
  for (size_t k = 0; k < n; ++k) {
    if (std::isfinite(out.visits[k]) && std::isfinite(out.energy[k])) continue;
    error = out.source +
            ": the visits and energies at N = " + std::to_string(out.n_min + static_cast<long>(k)) +
            " add up to no finite mean energy (values out of range)";
    return false;
  }
  return estimate_ln_pi(out, error);
}

std::vector<double> reweighted(const lnpi_data& d, double ln_z) {
  std::vector<double> x(d.ln_pi.size());
  const double shift = ln_z - d.state.ln_z;
  // N (ln z - ln z0) counted from n_min: the normalisation takes away the
  // constant n_min (ln z - ln z0), which for a window far from 0 would make
  // every x a large number and leave the weights' sum off 1 by its rounding
  // (a window at N near 10^9 had <N> off by a count).
  for (size_t i = 0; i < x.size(); ++i) x[i] = d.ln_pi[i] + static_cast<double>(i) * shift;
  normalise(x);
  return x;
}

double beyond_edge(const std::vector<double>& x, bool upper) {
  const size_t n = x.size();
  // One N has no step to continue: nothing can be told (NaN, never within
  // the bound).
  if (n < 2) return std::numeric_limits<double>::quiet_NaN();
  const double edge = upper ? x[n - 1] : x[0];
  const double inner = upper ? x[n - 2] : x[1];
  // Beyond the edge the weights go on as e^edge r, e^edge r^2, ... with r the
  // last step's ratio, r / (1 - r) times the edge's own weight in all.
  const double r = std::exp(edge - inner);
  if (!(r < 1.0)) return std::numeric_limits<double>::infinity();
  return std::exp(edge) * r / (1.0 - r);
}

std::string beyond_text(double share) {
  if (std::isnan(share)) return "a window of one N shows nothing of the weight beyond it";
  if (!std::isfinite(share)) return "its weight still rises towards it";
  const std::string most = format_number("%g", max_beyond_window);
  // More beyond the edge than within: a multiple, not a share.
  if (share >= 1.0)
    return "an estimated " + format_number("%.2g", share) +
           " times its weight within the window lies beyond it; at most " + most + " of it may";
  // Two digits, or as many as it takes not to read as the most allowed
  // (0.00104 is no "0.001").
  std::string text = format_number("%.2g", share);
  for (const char* format : {"%.3g", "%.4g", "%.6g", "%.9g", "%.17g"}) {
    double shown_value = 0.0;
    if (share <= max_beyond_window || !parse_number(text, shown_value) ||
        shown_value > max_beyond_window)
      break;
    text = format_number(format, share);
  }
  return "an estimated " + text + " of its weight lies beyond it; at most " + most + " may";
}

lnpi_averages averages_at(const lnpi_data& d, double ln_z) {
  const std::vector<double> x = reweighted(d, ln_z);
  lnpi_averages a;
  a.ln_z = ln_z;
  // x is normalised: what lies beyond is a share of the whole weight.
  a.beyond = beyond_edge(x, true);
  a.edge = d.n_min + static_cast<long>(x.size()) - 1;
  if (d.n_min > 0 && !(beyond_edge(x, false) <= a.beyond)) {
    a.beyond = beyond_edge(x, false);
    a.edge = d.n_min;
    a.upper_edge = false;
  }
  double n_sum = 0.0, u_sum = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double p = std::exp(x[i]);
    n_sum += p * static_cast<double>(d.n_min + static_cast<long>(i));
    u_sum += p * d.energy[i];
  }
  a.mean_n = n_sum;
  a.density = n_sum / d.state.volume;
  a.has_energy = n_sum > 0.0;
  a.energy_per_particle = a.has_energy ? u_sum / n_sum : 0.0;
  a.has_pressure = d.n_min == 0;
  // beta p V = ln Xi = -ln Pi(0), since Pi(0) = Q_0 / Xi with Q_0 = 1.
  a.pressure = a.has_pressure ? -x[0] * d.state.temperature / d.state.volume : 0.0;
  return a;
}

namespace {

// The deepest valley of x between two higher points: the index and its depth
// below the lower of the highest points on either side (0 without a valley).
std::pair<size_t, double> deepest_valley(const std::vector<double>& x) {
  const size_t n = x.size();
  std::vector<double> left(n), right(n);
  for (size_t i = 0; i < n; ++i) left[i] = i == 0 ? x[i] : std::max(left[i - 1], x[i]);
  for (size_t i = n; i-- > 0;) right[i] = i + 1 == n ? x[i] : std::max(right[i + 1], x[i]);
  size_t at = 0;
  double depth = 0.0;
  for (size_t i = 1; i + 1 < n; ++i) {
    const double d = std::min(left[i], right[i]) - x[i];
    if (d > depth) {
      depth = d;
      at = i;
    }
  }
  return {at, depth};
}

// Whether a valley of depth `depth` parts two peaks: a valley at all (a
// curve without one has depth 0), and at least min_barrier deep (which may
// be 0).
bool parts_peaks(double depth, double min_barrier) {
  return depth > 0.0 && depth >= min_barrier;
}

// The two phases at one activity: split at the deepest valley, the count there
// weighing half on each side.
struct phases {
  size_t split = 0;
  double barrier = 0.0;
  double log_ratio = 0.0;  // ln W_liquid - ln W_vapour
  // The share of each phase's weight estimated beyond the window's edge on its
  // side (the vapour's lower edge is no edge at N = 0).
  double beyond_vapour = 0.0, beyond_liquid = 0.0;
  double w_vapour = 0.0, w_liquid = 0.0, n_vapour = 0.0, n_liquid = 0.0, u_vapour = 0.0,
         u_liquid = 0.0;
  std::vector<double> x;
};

phases split_phases(const lnpi_data& d, double ln_z) {
  phases p;
  p.x = reweighted(d, ln_z);
  const auto [at, depth] = deepest_valley(p.x);
  p.split = at;
  p.barrier = depth;
  if (depth <= 0.0) return p;
  for (size_t i = 0; i < p.x.size(); ++i) {
    const double w = std::exp(p.x[i]);
    const double count = static_cast<double>(d.n_min + static_cast<long>(i));
    const double f = i < at ? 1.0 : i == at ? 0.5 : 0.0;
    p.w_vapour += f * w;
    p.n_vapour += f * w * count;
    p.u_vapour += f * w * d.energy[i];
    p.w_liquid += (1.0 - f) * w;
    p.n_liquid += (1.0 - f) * w * count;
    p.u_liquid += (1.0 - f) * w * d.energy[i];
  }
  p.log_ratio = std::log(p.w_liquid) - std::log(p.w_vapour);
  p.beyond_liquid = beyond_edge(p.x, true) / p.w_liquid;
  p.beyond_vapour = d.n_min > 0 ? beyond_edge(p.x, false) / p.w_vapour : 0.0;
  return p;
}

// Whether the splits of two neighbouring activities lie in one valley: two
// peaks at both, and every count from one split to the other below, and at
// least min_barrier below, the lower of the highest points on either side.
bool one_valley(const phases& below, const phases& above, double min_barrier) {
  if (!parts_peaks(below.barrier, min_barrier) || !parts_peaks(above.barrier, min_barrier))
    return false;
  const std::vector<double>& x = above.x;
  const size_t from = std::min(below.split, above.split), to = std::max(below.split, above.split);
  double left = -std::numeric_limits<double>::infinity(), right = left, valley = left;
  for (size_t i = 0; i < x.size(); ++i) {
    if (i < from) left = std::max(left, x[i]);
    if (i > to) right = std::max(right, x[i]);
    if (i >= from && i <= to) valley = std::max(valley, x[i]);
  }
  const double lower_peak = std::min(left, right);
  return valley <= lower_peak - min_barrier && valley < lower_peak;
}

// The phases at the weights' crossing between two neighbouring activities
// whose splits differ: their distributions are the same to rounding, and
// each phase's sums differ only by the counts between the splits, so a
// share of those counts, lambda, moved from the one split's assignment to
// the other's makes the weights equal; every sum is then
// (1 - lambda) (below's) + lambda (above's).
phases shared_split(const phases& below, const phases& above) {
  phases p = above;
  const double total = below.w_vapour + below.w_liquid;
  const double lambda = (below.w_vapour - 0.5 * total) / (below.w_vapour - above.w_vapour);
  auto mix = [lambda](double x, double y) { return (1.0 - lambda) * x + lambda * y; };
  p.w_vapour = mix(below.w_vapour, above.w_vapour);
  p.w_liquid = mix(below.w_liquid, above.w_liquid);
  p.n_vapour = mix(below.n_vapour, above.n_vapour);
  p.n_liquid = mix(below.n_liquid, above.n_liquid);
  p.u_vapour = mix(below.u_vapour, above.u_vapour);
  p.u_liquid = mix(below.u_liquid, above.u_liquid);
  p.split = lambda < 0.5 ? below.split : above.split;
  p.barrier = std::min(below.barrier, above.barrier);
  p.log_ratio = std::log(p.w_liquid) - std::log(p.w_vapour);
  p.beyond_vapour = mix(below.beyond_vapour, above.beyond_vapour);
  p.beyond_liquid = mix(below.beyond_liquid, above.beyond_liquid);
  return p;
}

// A grid of tilts over lo..hi: the first pair of neighbours [a, b] with two
// peaks (a valley at least min_barrier deep) at both and the liquid's weight
// overtaking the vapour's between them, and the tilt of the deepest valley
// met on the way.
constexpr int grid_steps = 2000;
struct grid_scan {
  bool bracket = false;
  double a = 0.0, b = 0.0;
  double deepest = 0.0, deepest_tilt = 0.0;
};

grid_scan scan_tilts(const lnpi_data& d, double min_barrier, double lo, double hi) {
  grid_scan s;
  phases previous;
  bool have_previous = false;
  for (int k = 0; k <= grid_steps && !s.bracket; ++k) {
    const double tilt = lo + (hi - lo) * static_cast<double>(k) / grid_steps;
    phases p = split_phases(d, d.state.ln_z + tilt);
    if (p.barrier > s.deepest) {
      s.deepest = p.barrier;
      s.deepest_tilt = tilt;
    }
    const bool two = parts_peaks(p.barrier, min_barrier);
    if (two && have_previous && previous.log_ratio < 0.0 && p.log_ratio >= 0.0) {
      s.a = lo + (hi - lo) * static_cast<double>(k - 1) / grid_steps;
      s.b = tilt;
      s.bracket = true;
    }
    have_previous = two;
    previous = std::move(p);
  }
  return s;
}

}  // namespace

bool find_coexistence(const lnpi_data& d, double min_barrier, lnpi_coexistence& out,
                      std::string& error) {
  out = lnpi_coexistence{};
  const size_t n = d.ln_pi.size();
  const std::string none = d.source +
                           ": no two peaks of equal weight at any activity (above the "
                           "critical temperature, or the window does not hold both "
                           "phases)";
  out.one_phase = true;
  if (n < 3) {
    error = none;
    return false;
  }
  // A tilt s of ln z gives the slopes ln Pi(N+1) - ln Pi(N) + s; two peaks need
  // slopes of both signs, so the tilts worth trying lie between the extremes.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (size_t i = 0; i + 1 < n; ++i) {
    const double slope = d.ln_pi[i + 1] - d.ln_pi[i];
    lo = std::min(lo, -slope);
    hi = std::max(hi, -slope);
  }
  // A grid over the tilts, then bisection where the weights change order with
  // two peaks at both ends. Near the critical point two peaks far apart may
  // stand side by side over less than one step of the grid (a step tilts one
  // peak against the other by the step times their distance in N): then the
  // grid is laid again, as finely, over a few steps around the deepest valley
  // it met, where the peaks are of about equal height.
  grid_scan scan = scan_tilts(d, min_barrier, lo, hi);
  for (int level = 0; level < 4 && !scan.bracket && scan.deepest > 0.0; ++level) {
    const double step = (hi - lo) / grid_steps;
    lo = scan.deepest_tilt - 4.0 * step;
    hi = scan.deepest_tilt + 4.0 * step;
    scan = scan_tilts(d, min_barrier, lo, hi);
  }
  if (!scan.bracket) {
    error = none;
    return false;
  }
  double a = scan.a, b = scan.b;
  for (int k = 0; k < 200 && b - a > 1e-15 * std::max(1.0, std::fabs(a)); ++k) {
    const double mid = 0.5 * (a + b);
    if (split_phases(d, d.state.ln_z + mid).log_ratio < 0.0)
      a = mid;
    else
      b = mid;
  }
  const double tilt = 0.5 * (a + b);
  phases p = split_phases(d, d.state.ln_z + tilt);
  out.one_phase = false;
  if (parts_peaks(p.barrier, min_barrier) && !(std::fabs(p.log_ratio) < 1e-6)) {
    // The weights cross where the deepest valley moves by a count or two, so
    // they jump past equality by the weight of the counts the split passes.
    // Within one valley, the equal weights are those of these counts shared
    // between the phases.
    const phases below = split_phases(d, d.state.ln_z + a);
    const phases above = split_phases(d, d.state.ln_z + b);
    if (one_valley(below, above, min_barrier)) p = shared_split(below, above);
  }
  if (!parts_peaks(p.barrier, min_barrier) || !(std::fabs(p.log_ratio) < 1e-6)) {
    error = d.source +
            ": the weights of the two peaks jump past each other (more than two "
            "peaks, or a noisy estimate); no single coexistence point";
    return false;
  }
  // Each side must hold one peak: a valley as deep as the barrier asked for
  // within a side means a third peak, and that side's weight is not one
  // phase's.
  for (const bool liquid : {false, true}) {
    const auto first = p.x.begin() + (liquid ? static_cast<long>(p.split) : 0);
    const auto last = liquid ? p.x.end() : p.x.begin() + static_cast<long>(p.split) + 1;
    const auto [at, depth] = deepest_valley(std::vector<double>(first, last));
    if (!parts_peaks(depth, min_barrier)) continue;
    const long valley = d.n_min + (first - p.x.begin()) + static_cast<long>(at);
    error = d.source + ": more than two peaks: at the equal weights (ln z = " +
            format_number("%.6g", d.state.ln_z + tilt) +
            ") a valley at N = " + std::to_string(valley) + ", " + format_number("%.2g", depth) +
            " deep, splits the " + (liquid ? "liquid" : "vapour") +
            "'s side; no single coexistence point";
    return false;
  }
  // A phase cut by the window: its weight, and so the equal weights, would be
  // those of a truncated peak.
  for (const bool liquid : {false, true}) {
    const double beyond = liquid ? p.beyond_liquid : p.beyond_vapour;
    if (beyond <= max_beyond_window) continue;
    const long edge = liquid ? d.n_min + static_cast<long>(n) - 1 : d.n_min;
    error = d.source + ": at the two peaks' equal weights (ln z = " +
            format_number("%.6g", d.state.ln_z + tilt) + ") the " + (liquid ? "liquid" : "vapour") +
            " runs past the window's " + (liquid ? "upper" : "lower") +
            " edge N = " + std::to_string(edge) + " (" + beyond_text(beyond) +
            "): " + (liquid ? "raise n_max" : "lower n_min");
    return false;
  }
  out.ln_z = d.state.ln_z + tilt;
  out.split = d.n_min + static_cast<long>(p.split);
  out.barrier = p.barrier;
  out.rho_vapour = p.n_vapour / p.w_vapour / d.state.volume;
  out.rho_liquid = p.n_liquid / p.w_liquid / d.state.volume;
  out.energy_vapour = p.n_vapour > 0.0 ? p.u_vapour / p.n_vapour : 0.0;
  out.energy_liquid = p.u_liquid / p.n_liquid;
  out.has_pressure = d.n_min == 0;
  // beta p V = ln(W_vapour / Pi(0)), the grand potential of the vapour alone.
  if (out.has_pressure)
    out.pressure = (std::log(p.w_vapour) - p.x[0]) * d.state.temperature / d.state.volume;
  // Energies too large for their sums: said, not reported as inf or nan.
  for (const auto& [what, v] : {std::pair{"energy per particle of the vapour", out.energy_vapour},
                                {"energy per particle of the liquid", out.energy_liquid},
                                {"pressure", out.pressure}}) {
    if (std::isfinite(v)) continue;
    error = d.source +
            ": at the two peaks' equal weights (ln z = " + format_number("%.6g", out.ln_z) +
            ") the " + what + " is not a finite number (values out of range)";
    return false;
  }
  return true;
}

bool gather_set(const std::vector<lnpi_data>& windows, const std::vector<long>& replica,
                lnpi_set& set, std::string& error, const std::string& name) {
  set = lnpi_set{};
  if (!stitch(windows, set.pooled, error, name)) return false;
  std::map<long, std::vector<lnpi_data>> by_replica;
  if (!replica.empty()) {
    for (size_t k = 0; k < windows.size(); ++k) by_replica[replica[k]].push_back(windows[k]);
  } else {
    // The files of each window, in the order given, are its replicas 1, 2, ...
    std::map<std::pair<long, long>, long> seen;
    for (const lnpi_data& w : windows) by_replica[++seen[{w.n_min, n_max_of(w)}]].push_back(w);
    long count = seen.begin()->second;
    for (const auto& [window, c] : seen)
      if (c != count) return true;  // unequal numbers: no replica errors
  }
  if (by_replica.size() < 2) return true;
  for (auto& [k, files] : by_replica) {
    lnpi_data one;
    const std::string replica_name =
        name.empty() ? "" : name + " (replica " + std::to_string(k) + ")";
    if (!stitch(files, one, error, replica_name)) {
      // A replica of several windows is named by its own source already.
      if (name.empty() || files.size() < 2) error = "replica " + std::to_string(k) + ": " + error;
      return false;
    }
    if (one.n_min != set.pooled.n_min || one.c_up.size() != set.pooled.c_up.size()) {
      error = "replica " + std::to_string(k) + " holds N = " + range_text(one) +
              ", all the files together " + range_text(set.pooled) +
              "; every replica needs the whole range for error bars";
      return false;
    }
    set.replicas.push_back(std::move(one));
  }
  return true;
}

namespace {

// over_replicas for values whose plain sums overflow (near 1e154 the squares
// of the deviations do, near 1e308 the sum of the values) or whose squared
// deviations fall below the normal range: the mean as a sum of each value
// over R, kept between the least and the largest value, which holds it; the
// deviations halved, so that none overflows, and taken over the largest of
// them, so that their squares lie between 1/R and 1 before they are summed.
// Finite values give a finite mean and error.
replica_stat over_replicas_scaled(const std::vector<double>& values) {
  replica_stat s;
  const double r = static_cast<double>(values.size());
  const auto [least, largest] = std::minmax_element(values.begin(), values.end());
  for (double v : values) s.mean += v / r;
  s.mean = std::clamp(s.mean, *least, *largest);
  std::vector<double> half;
  double top = 0.0;
  for (double v : values) {
    half.push_back(0.5 * v - 0.5 * s.mean);
    top = std::max(top, std::fabs(half.back()));
  }
  s.has_error = true;
  if (top == 0.0) return s;
  double sum = 0.0;
  for (double h : half) sum += (h / top) * (h / top);
  s.error = 2.0 * (top * std::sqrt(sum / (r * (r - 1.0))));
  return s;
}

}  // namespace

replica_stat over_replicas(const std::vector<double>& values) {
  replica_stat s;
  const double r = static_cast<double>(values.size());
  if (values.empty()) return s;
  for (double v : values) s.mean += v;
  s.mean /= r;
  if (values.size() < 2) return s;
  double sum = 0.0;
  for (double v : values) sum += (v - s.mean) * (v - s.mean);
  s.error = std::sqrt(sum / (r - 1.0)) / std::sqrt(r);
  s.has_error = true;
  // Ordinary values end here, their sums as they always were; a sum that
  // overflowed or underflowed is formed again over scaled values.
  const bool finite =
      std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
  const bool lost =
      !std::isfinite(s.mean) || !std::isfinite(sum) ||
      (sum < std::numeric_limits<double>::min() &&
       std::any_of(values.begin(), values.end(), [&s](double v) { return v != s.mean; }));
  if (finite && lost) return over_replicas_scaled(values);
  return s;
}

bool parse_reference(const csv_table& t, double replicas, lnpi_curve& curve, std::string& error) {
  curve = lnpi_curve{};
  long n_col = column_index(t, "N"), v_col = column_index(t, "lnPI"),
       e_col = column_index(t, "lnPIstd");
  for (auto [c, name] : {std::pair{n_col, "N"}, {v_col, "lnPI"}, {e_col, "lnPIstd"}}) {
    if (c < 0) {
      error = where(t.path, 1) + ": no column '" + name +
              "' (a published curve names N, lnPI, lnPIstd)";
      return false;
    }
  }
  if (t.rows.empty()) {
    error = t.path + ": no rows";
    return false;
  }
  for (size_t r = 0; r < t.rows.size(); ++r) {
    const std::string at = where(t.path, t.lines[r]);
    const std::string& nt = t.rows[r][static_cast<size_t>(n_col)];
    long n = 0;
    if (!whole_number(nt, n) || (r > 0 && n != curve.n_min + static_cast<long>(r))) {
      error = at + ": expected N = " +
              (r == 0 ? std::string("a whole number")
                      : std::to_string(curve.n_min + static_cast<long>(r))) +
              " (one row per N, in order), found " + shown(nt);
      return false;
    }
    if (r == 0) curve.n_min = n;
    double v = 0.0, e = 0.0;
    if (!parse_number(t.rows[r][static_cast<size_t>(v_col)], v) ||
        !parse_number(t.rows[r][static_cast<size_t>(e_col)], e) || e < 0.0) {
      error = at + ": expected numbers lnPI and lnPIstd (0 or more), found " +
              shown(t.rows[r][static_cast<size_t>(v_col)] + "," +
                    t.rows[r][static_cast<size_t>(e_col)]);
      return false;
    }
    curve.ln_pi.push_back(v);
    curve.error.push_back(e / std::sqrt(replicas));
  }
  return true;
}

bool agrees_at(const lnpi_comparison& c, size_t i) {
  const double dev = c.run[i] - c.reference[i];
  const double se = std::hypot(c.run_error[i], c.reference_error[i]);
  // Without any error, agreement is equality to rounding.
  const double allowed = se > 0.0 ? 3.0 * se : 1e-9 * std::max(1.0, std::fabs(c.reference[i]));
  return std::fabs(dev) <= allowed;
}

bool compare_curves(const lnpi_curve& run, double mean_n_error, const lnpi_curve& ref,
                    lnpi_comparison& out, std::string& error) {
  out = lnpi_comparison{};
  const long run_max = run.n_min + static_cast<long>(run.ln_pi.size()) - 1;
  const long ref_max = ref.n_min + static_cast<long>(ref.ln_pi.size()) - 1;
  out.n_min = std::max(run.n_min, ref.n_min);
  out.n_max = std::min(run_max, ref_max);
  if (out.n_max < out.n_min) {
    error = "the curves have no N in common (" + std::to_string(run.n_min) + ".." +
            std::to_string(run_max) + " and " + std::to_string(ref.n_min) + ".." +
            std::to_string(ref_max) + ")";
    return false;
  }
  for (long n = out.n_min; n <= out.n_max; ++n) {
    out.run.push_back(run.ln_pi[static_cast<size_t>(n - run.n_min)]);
    out.run_error.push_back(run.error[static_cast<size_t>(n - run.n_min)]);
    out.reference.push_back(ref.ln_pi[static_cast<size_t>(n - ref.n_min)]);
    out.reference_error.push_back(ref.error[static_cast<size_t>(n - ref.n_min)]);
  }
  normalise(out.run);
  normalise(out.reference);
  double sq = 0.0;
  for (size_t i = 0; i < out.run.size(); ++i) {
    const double dev = out.run[i] - out.reference[i];
    if (agrees_at(out, i)) ++out.agreeing;
    sq += dev * dev;
    out.max_deviation = std::max(out.max_deviation, std::fabs(dev));
    const double count = static_cast<double>(out.n_min + static_cast<long>(i));
    out.mean_n += std::exp(out.run[i]) * count;
    out.reference_mean_n += std::exp(out.reference[i]) * count;
  }
  out.count = static_cast<long>(out.run.size());
  out.rms = std::sqrt(sq / static_cast<double>(out.count));
  out.mean_n_error = mean_n_error;
  out.curve_agrees = static_cast<double>(out.agreeing) >= 0.95 * static_cast<double>(out.count);
  const double dn = std::fabs(out.mean_n - out.reference_mean_n);
  out.mean_n_agrees = mean_n_error > 0.0 ? dn <= 3.0 * mean_n_error
                                         : dn <= 1e-9 * std::max(1.0, out.reference_mean_n);
  return true;
}

}  // namespace kalvitro::analysis
