// The kalvitro-analyze commands on lnpi.csv files: stitching, reweighting,
// coexistence (one state point or a curve over temperatures), the figure of
// ln Pi(N) and the comparison with a published curve. Values come from the
// pooled estimate (every file's C added); errors are the standard error of the
// mean over independent replicas, empty without replicas.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "io/channels.h"
#include "platform/names.h"
#include "tools/analyze/analysis.h"
#include "tools/analyze/lnpi.h"
#include "tools/analyze/sweep.h"

namespace kalvitro::analysis {
namespace {

namespace fs = std::filesystem;

// The commands and the options each takes.
const std::map<std::string, std::set<std::string>> command_options = {
    {"lnpi-stitch", {"-o"}},
    {"lnpi-reweight", {"-o", "--ln-z", "--within-window"}},
    {"coexistence", {"-o", "--min-barrier"}},
    {"coexistence-curve", {"-o", "--svg", "--min-barrier"}},
    {"lnpi-plot", {"-o", "--min-barrier"}},
    {"lnpi-compare", {"-o", "--svg", "--ln-z0", "--reference-replicas", "--every"}}};

struct options {
  std::vector<std::string> operands;
  std::string output, svg;
  std::vector<double> ln_z;
  bool has_ln_z0 = false;
  double ln_z0 = 0.0;
  double min_barrier = default_min_barrier;
  double reference_replicas = default_reference_replicas;
  long every = 0;  // lnpi-compare: a table of every so many N on standard output (0: none)
  bool within_window = false;  // lnpi-reweight: the window's own averages, however cut
};

double number_of(const std::string& option, const std::string& text) {
  double v = 0.0;
  if (!parse_number(text, v)) fail(option + " needs a number, not " + shown(text));
  return v;
}

options parse_options(const std::string& command, const std::vector<std::string>& args) {
  options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-') {
      o.operands.push_back(a);
      continue;
    }
    if (command_options.at(command).count(a) == 0)
      fail(command + ": unknown option " + a + " (see kalvitro-analyze --help)");
    if (a == "--within-window") {
      o.within_window = true;
      continue;
    }
    if (i + 1 >= args.size()) fail(a + " needs a value");
    const std::string& v = args[++i];
    if (a == "-o") {
      o.output = v;
    } else if (a == "--svg") {
      o.svg = v;
    } else if (a == "--ln-z") {
      // A list: numbers separated by commas.
      size_t start = 0;
      for (;;) {
        const size_t comma = v.find(',', start);
        o.ln_z.push_back(number_of(a, v.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (a == "--ln-z0") {
      o.ln_z0 = number_of(a, v);
      o.has_ln_z0 = true;
    } else if (a == "--min-barrier") {
      o.min_barrier = number_of(a, v);
      if (o.min_barrier < 0.0) fail("--min-barrier needs a number of 0 or more, not " + shown(v));
    } else if (a == "--every") {
      const double k = number_of(a, v);
      if (!(k >= 1.0 && k <= 1e6) || k != std::floor(k))
        fail("--every needs a whole number from 1 to 1000000, not " + shown(v));
      o.every = static_cast<long>(k);
    } else if (a == "--reference-replicas") {
      o.reference_replicas = number_of(a, v);
      if (!(o.reference_replicas >= 1.0))
        fail("--reference-replicas needs a number of 1 or more, not " + shown(v));
    }
  }
  if (o.operands.empty()) fail(command + ": no lnpi files given (see kalvitro-analyze --help)");
  return o;
}

bool is_directory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The lnpi.csv of a run folder, once the run has ended. The run writes its
// last lnpi.csv and then fort.21, and removes fort.21 as it starts (new or
// continued): a folder with fort.16 (a flat-histogram run's) and no fort.21
// holds a run still going, stopped or killed, whose lnpi.csv is only the
// estimate so far (during the equilibration, one collected from the lattice
// start). A new run taking the folder removes the earlier report first and
// its fort.21 next: a fort.21 without a report is an earlier run's, left by
// a new one killed in between. A folder without fort.16 is no run's folder
// (a copied file): its file is taken as it is.
std::string finished_run_file(const std::string& folder, const std::string& file) {
  if (!is_regular_file(run_file(folder, window_channel))) return file;
  if (!is_regular_file(run_file(folder, final_conf_channel)))
    fail(folder + ": the run has not finished (no " + channel_file_name(final_conf_channel) +
         ": it is running, or was stopped or killed; kalvitro --continue finishes it), its " +
         lnpi_file_name + " is no result yet");
  if (!is_regular_file((fs::path(folder) / log_file_name).string()))
    fail(folder + ": no " + log_file_name + " beside " + channel_file_name(final_conf_channel) +
         ": a new run was stopped as it took the folder (run it again), its " + lnpi_file_name +
         " is an earlier run's");
  return file;
}

// The lnpi files of a sweep row cut into windows, given as its folder: its
// windows DIR/w1 ... DIR/wW in order, each a run folder or the folders of
// its replicas r1 ... rR; empty when DIR has no w1. A window with no lnpi
// file is named.
std::vector<std::string> row_windows(const std::string& dir) {
  std::vector<std::string> files;
  for (int j = 1; is_directory(dir + "/w" + std::to_string(j)); ++j) {
    const std::string window = dir + "/w" + std::to_string(j);
    if (is_regular_file(window + "/" + lnpi_file_name)) {
      files.push_back(finished_run_file(window, window + "/" + lnpi_file_name));
      continue;
    }
    int replicas = 0;
    for (int k = 1; is_directory(window + "/r" + std::to_string(k)); ++k) {
      const std::string replica = window + "/r" + std::to_string(k);
      if (!is_regular_file(replica + "/" + lnpi_file_name))
        fail(replica + ": no lnpi.csv (not a flat-histogram run, or not run yet)");
      files.push_back(finished_run_file(replica, replica + "/" + lnpi_file_name));
      ++replicas;
    }
    if (replicas == 0) fail(window + ": no lnpi.csv (not a flat-histogram run, or not run yet)");
  }
  return files;
}

// The windows the operands name: lnpi.csv files, run folders holding one,
// the folder of a sweep row cut into windows, or one sweep folder (its
// runs.csv names the run folders and their replicas).
struct inputs {
  std::vector<lnpi_data> windows;
  std::vector<long> replica;  // from a sweep's runs.csv; empty otherwise
  std::string given;          // the one folder or file given, for messages; "" for several
};

// The lnpi file of a run of the sweep in `sweep_dir`. The sweep's result is
// that of its finished runs: the lnpi.csv of a run stopped, failed or rerun
// with other inputs is not. A run not done is named as the sweep's summary
// names it: Slurm is asked about the sweep's array (once: the command ends
// there), so that a task waiting in Slurm's queue or running is said to, and
// the advice to run the sweep again comes only once the array has ended.
std::string sweep_run_file(const std::string& folder, const std::string& sweep_dir) {
  const std::string file = folder + "/" + lnpi_file_name;
  if (!is_regular_file(file))
    fail(folder + ": no lnpi.csv (not a flat-histogram run, or not run yet)");
  std::string not_done = run_not_done(folder);
  if (!not_done.empty()) {
    const slurm_queue queue = ask_slurm_of(sweep_dir);
    not_done = run_not_done(folder, &queue);
  }
  if (!not_done.empty())
    fail(folder + ": the run is not done (" + not_done +
         "), its lnpi.csv is no result of the sweep");
  return file;
}

// The lnpi files of a sweep row given as its folder, when the sweep's
// runs.csv lies beside it and names the row: its runs as the sweep has them
// now, in order, so that what is left from an earlier cut of the row (a
// window or replica folder of one with more, the lnpi.csv of one without
// windows) is not taken. Empty otherwise.
std::vector<std::string> sweep_row_runs(const std::string& dir) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  fs::path row(path);
  const std::string last = row.filename().string();
  if (last.empty() || last == "." || last == "..") {
    std::error_code ec;
    row = fs::canonical(row, ec);
    if (ec) return {};
  }
  const std::string name = row.filename().string();
  const std::string parent = row.has_parent_path() ? row.parent_path().string() : ".";
  if (!is_regular_file(parent + "/runs.csv")) return {};
  const csv_table runs = read_csv(parent + "/runs.csv", file_use::regular);
  std::vector<std::string> files;
  for (size_t k = 0; k < runs.rows.size(); ++k) {
    const std::string& folder = cell(runs, k, "folder");
    if (cell(runs, k, "name") != name ||
        (folder != name && folder.compare(0, name.size() + 1, name + "/") != 0))
      continue;
    files.push_back(sweep_run_file(path + folder.substr(name.size()), parent));
  }
  return files;
}

// One file read twice (named twice, or once as a file and once in its
// folder) would pass for two replicas that agree exactly, its counts doubled.
void refuse_repeated_files(const inputs& in) {
  std::map<std::string, std::string> seen;  // real path -> the name it was read under
  for (const lnpi_data& d : in.windows) {
    std::error_code ec;
    const std::string real = fs::canonical(d.source, ec).string();
    if (ec) continue;
    const auto [at, fresh] = seen.emplace(real, d.source);
    if (!fresh)
      fail(at->second + " is given twice (as " + d.source +
           "): one run counted twice would pass for two replicas");
  }
}

inputs load_inputs(const std::vector<std::string>& operands) {
  inputs in;
  for (const std::string& op : operands) {
    if (is_directory(op) && is_regular_file(op + "/runs.csv")) {
      if (operands.size() > 1)
        fail(op + ": give one sweep folder, or lnpi files and run folders, not both");
      const csv_table runs = read_csv(op + "/runs.csv", file_use::regular);
      for (size_t k = 0; k < runs.rows.size(); ++k) {
        const std::string folder = op + "/" + cell(runs, k, "folder");
        const std::string& r = cell(runs, k, "replica");
        char* end = nullptr;
        const long replica = std::strtol(r.c_str(), &end, 10);
        if (r.empty() || *end != '\0' || replica < 1)
          fail(where(runs.path, runs.lines[k]) + ": expected a replica number, found " + shown(r));
        const std::string file = sweep_run_file(folder, op);
        in.windows.push_back(read_lnpi(file, file_use::regular));
        in.replica.push_back(replica);
      }
      if (in.windows.empty()) fail(runs.path + ": no runs");
    } else if (is_directory(op)) {
      std::vector<std::string> row = sweep_row_runs(op);
      const std::string file = op + "/" + lnpi_file_name;
      if (row.empty() && is_regular_file(file)) {
        in.windows.push_back(read_lnpi(finished_run_file(op, file), file_use::regular));
        continue;
      }
      if (row.empty()) row = row_windows(op);
      if (row.empty())
        fail(op + ": no " + lnpi_file_name + " in this folder, and no windows w1...");
      for (const std::string& window : row)
        in.windows.push_back(read_lnpi(window, file_use::regular));
    } else {
      const fs::path folder = fs::path(op).parent_path();
      in.windows.push_back(read_lnpi(finished_run_file(folder.empty() ? "." : folder.string(), op),
                                     file_use::stream));
    }
  }
  refuse_repeated_files(in);
  if (operands.size() == 1) in.given = operands[0];
  return in;
}

// The stitched estimates are named in messages after what the user gave.
lnpi_set gather(const std::vector<lnpi_data>& windows, const std::vector<long>& replica,
                const std::string& given) {
  lnpi_set set;
  std::string error;
  if (!gather_set(windows, replica, set, error, given)) fail(error);
  return set;
}

std::string value(double v) {
  // + 0.0: a zero is written 0, never -0 (the pressure at ln z far below the run's).
  return format_number("%.10g", v + 0.0);
}

// A value from the pooled estimate and its error from the replicas' values.
std::string value_and_error(double pooled, const std::vector<double>& replicas) {
  const replica_stat s = over_replicas(replicas);
  return value(pooled) + "," + (s.has_error ? format_number("%.3g", s.error) : "");
}

void emit(const std::string& output, const std::string& text) {
  if (output.empty())
    write_stdout(text);
  else
    write_output_or_fail(output, text);
}

// The spread of ln Pi(N) over the replicas (each normalised over the window).
std::vector<double> ln_pi_errors(const lnpi_set& set) {
  std::vector<double> errors;
  for (size_t i = 0; i < set.pooled.ln_pi.size(); ++i) {
    std::vector<double> v;
    for (const lnpi_data& r : set.replicas) v.push_back(r.ln_pi[i]);
    errors.push_back(over_replicas(v).error);
  }
  return errors;
}

int stitch_command(const options& o) {
  if (o.output.empty()) fail("lnpi-stitch needs an output file: -o FILE");
  const inputs in = load_inputs(o.operands);
  const lnpi_set set = gather(in.windows, in.replica, in.given);
  if (set.replicas.empty()) {
    emit(o.output, lnpi_csv(set.pooled, nullptr));
  } else {
    const std::vector<double> errors = ln_pi_errors(set);
    emit(o.output, lnpi_csv(set.pooled, &errors));
  }
  return 0;
}

int reweight_command(const options& o) {
  if (o.ln_z.empty()) fail("lnpi-reweight needs the activities: --ln-z A[,B,...]");
  const inputs in = load_inputs(o.operands);
  const lnpi_set set = gather(in.windows, in.replica, in.given);
  std::string out =
      "ln_z,mean_n,mean_n_err,density,density_err,energy_per_particle,energy_per_particle_err,"
      "pressure,pressure_err\n";
  // An activity so far from the run's that N (ln z - ln z0) overflows
  // leaves no distribution: said, not written as nan. Then, at every
  // activity, the window must hold the distribution, or its averages are not
  // the box's (unless the window's own are asked for).
  auto finite = [](const lnpi_averages& a, const std::string& source) {
    const double values[] = {a.mean_n, a.density, a.energy_per_particle, a.pressure};
    const char* names[] = {"<N>", "density", "energy per particle", "pressure"};
    for (int k = 0; k < 4; ++k)
      if (!std::isfinite(values[k]))
        fail(source + ": at ln z = " + value(a.ln_z) + " the " + names[k] +
             " is not a finite number: " +
             // With <N> finite, only energies too large for their sum do that.
             (k == 2 && std::isfinite(a.mean_n) ? "the energies are out of range"
                                                : "the activity is too far from the run's"));
  };
  auto held = [&o](const lnpi_averages& a, const std::string& source) {
    if (o.within_window || a.beyond <= max_beyond_window) return;
    fail(source + ": at ln z = " + value(a.ln_z) + " the distribution runs past the window's " +
         (a.upper_edge ? "upper" : "lower") + " edge N = " + std::to_string(a.edge) + " (" +
         beyond_text(a.beyond) +
         "): widen the window, or --within-window for the window's own averages");
  };
  std::vector<lnpi_averages> pooled;
  std::vector<std::vector<lnpi_averages>> each(set.replicas.size());
  for (double ln_z : o.ln_z) {
    pooled.push_back(averages_at(set.pooled, ln_z));
    finite(pooled.back(), set.pooled.source);
    for (size_t k = 0; k < set.replicas.size(); ++k) {
      each[k].push_back(averages_at(set.replicas[k], ln_z));
      finite(each[k].back(), set.replicas[k].source);
    }
  }
  for (size_t i = 0; i < o.ln_z.size(); ++i) {
    held(pooled[i], set.pooled.source);
    for (size_t k = 0; k < set.replicas.size(); ++k) held(each[k][i], set.replicas[k].source);
  }
  for (size_t i = 0; i < o.ln_z.size(); ++i) {
    const double ln_z = o.ln_z[i];
    const lnpi_averages& a = pooled[i];
    std::vector<double> n, rho, u, p;
    bool energies = a.has_energy;
    for (size_t k = 0; k < set.replicas.size(); ++k) {
      const lnpi_averages& b = each[k][i];
      n.push_back(b.mean_n);
      rho.push_back(b.density);
      u.push_back(b.energy_per_particle);
      p.push_back(b.pressure);
      energies = energies && b.has_energy;
    }
    out += value(ln_z) + "," + value_and_error(a.mean_n, n) + "," +
           value_and_error(a.density, rho) + "," +
           (energies ? value_and_error(a.energy_per_particle, u) : ",") + "," +
           (a.has_pressure ? value_and_error(a.pressure, p) : ",") + "\n";
  }
  emit(o.output, out);
  return 0;
}

const char* const coexistence_columns =
    "temperature,volume,status,ln_z_sat,ln_z_sat_err,rho_vapour,rho_vapour_err,rho_liquid,"
    "rho_liquid_err,pressure,pressure_err,energy_vapour,energy_vapour_err,energy_liquid,"
    "energy_liquid_err,barrier,split,replicas\n";

// One state point's coexistence: the table row and the point of the curve.
// Not found: one phase (no two peaks at any activity), or no result (the data
// cannot give the point: a phase cut by the window, more than two peaks).
struct coexistence_result {
  bool found = false, one_phase = false;
  std::string row;
  curve_point point{};
  lnpi_coexistence pooled;
};

coexistence_result coexistence_of(const lnpi_set& set, double min_barrier, std::string& error) {
  coexistence_result res;
  const lnpi_state& s = set.pooled.state;
  const std::string head = value(s.temperature) + "," + value(s.volume) + ",";
  const size_t replicas = set.replicas.empty() ? 1 : set.replicas.size();
  if (!find_coexistence(set.pooled, min_barrier, res.pooled, error)) {
    // The 14 columns from ln_z_sat to split left empty.
    res.one_phase = res.pooled.one_phase;
    res.row = head + (res.one_phase ? "one phase" : "no result") + std::string(14, ',') + "," +
              std::to_string(replicas) + "\n";
    return res;
  }
  res.found = true;
  std::vector<lnpi_coexistence> each;
  for (const lnpi_data& r : set.replicas) {
    lnpi_coexistence c;
    std::string why;
    if (!find_coexistence(r, min_barrier, c, why)) {
      std::fprintf(stderr,
                   "kalvitro-analyze: T = %s: one replica has no coexistence (%s); no "
                   "error bars\n",
                   value(s.temperature).c_str(), why.c_str());
      each.clear();
      break;
    }
    each.push_back(c);
  }
  auto pick = [&each](double lnpi_coexistence::*field) {
    std::vector<double> v;
    for (const lnpi_coexistence& c : each) v.push_back(c.*field);
    return v;
  };
  const lnpi_coexistence& c = res.pooled;
  res.row =
      head + "coexistence," + value_and_error(c.ln_z, pick(&lnpi_coexistence::ln_z)) + "," +
      value_and_error(c.rho_vapour, pick(&lnpi_coexistence::rho_vapour)) + "," +
      value_and_error(c.rho_liquid, pick(&lnpi_coexistence::rho_liquid)) + "," +
      (c.has_pressure ? value_and_error(c.pressure, pick(&lnpi_coexistence::pressure)) : ",") +
      "," + value_and_error(c.energy_vapour, pick(&lnpi_coexistence::energy_vapour)) + "," +
      value_and_error(c.energy_liquid, pick(&lnpi_coexistence::energy_liquid)) + "," +
      value(c.barrier) + "," + std::to_string(c.split) + "," + std::to_string(replicas) + "\n";
  res.point = {s.temperature, c.rho_vapour,
               over_replicas(pick(&lnpi_coexistence::rho_vapour)).error, c.rho_liquid,
               over_replicas(pick(&lnpi_coexistence::rho_liquid)).error};
  return res;
}

int coexistence_command(const options& o) {
  const inputs in = load_inputs(o.operands);
  const lnpi_set set = gather(in.windows, in.replica, in.given);
  std::string error;
  const coexistence_result res = coexistence_of(set, o.min_barrier, error);
  if (!res.found) fail(error);
  emit(o.output, coexistence_columns + res.row);
  return 0;
}

int curve_command(const options& o) {
  const inputs in = load_inputs(o.operands);
  // The windows of each temperature, in rising temperature.
  std::map<double, std::vector<size_t>> by_temperature;
  for (size_t k = 0; k < in.windows.size(); ++k)
    by_temperature[in.windows[k].state.temperature].push_back(k);
  std::string table = coexistence_columns;
  std::vector<curve_point> points;
  bool all_resolved = true;
  for (const auto& [temperature, members] : by_temperature) {
    std::vector<lnpi_data> windows;
    std::vector<long> replica;
    for (size_t k : members) {
      windows.push_back(in.windows[k]);
      if (!in.replica.empty()) replica.push_back(in.replica[k]);
    }
    // Named as the lines below name a temperature's fault: "T = X: SOURCE: ...".
    lnpi_set set;
    std::string error;
    if (!gather_set(windows, replica, set, error, in.given))
      fail("T = " + value(temperature) + ": " + error);
    const coexistence_result res = coexistence_of(set, o.min_barrier, error);
    table += res.row;
    if (res.found)
      points.push_back(res.point);
    else
      std::fprintf(stderr, "kalvitro-analyze: T = %s: %s\n", value(temperature).c_str(),
                   error.c_str());
    all_resolved = all_resolved && (res.found || res.one_phase);
  }
  if (!o.svg.empty())
    write_output_or_fail(o.svg, coexistence_svg("Vapour\u2013liquid coexistence", points));
  emit(o.output, table);
  // A temperature whose files cannot give its point is a fault of the runs,
  // not an answer: the table names it, and the exit status says so.
  return all_resolved ? 0 : 1;
}

int plot_command(const options& o) {
  if (o.output.empty()) fail("lnpi-plot needs an output file: -o FILE.svg");
  const inputs in = load_inputs(o.operands);
  const lnpi_set set = gather(in.windows, in.replica, in.given);
  lnpi_coexistence c;
  std::string error;
  const bool found = find_coexistence(set.pooled, o.min_barrier, c, error);
  // The figure is made all the same; what it lacks is said.
  if (!found)
    std::fprintf(stderr, "kalvitro-analyze: the figure has no curve at coexistence: %s\n",
                 error.c_str());
  const std::vector<double> errors = ln_pi_errors(set);
  const std::string title = "ln \u03a0(N), T = " + value(set.pooled.state.temperature) +
                            ", V = " + value(set.pooled.state.volume);
  write_output_or_fail(
      o.output,
      lnpi_svg(title, set.pooled, set.replicas.empty() ? nullptr : &errors, found ? &c : nullptr));
  return 0;
}

int compare_command(const options& o) {
  if (!o.has_ln_z0) fail("lnpi-compare needs the activity of the published curve: --ln-z0 X");
  if (o.operands.size() < 2)
    fail("lnpi-compare needs the published curve and the run's lnpi files");
  std::string error;
  lnpi_curve reference;
  if (!parse_reference(read_csv(o.operands[0]), o.reference_replicas, reference, error))
    fail(error);
  const std::vector<std::string> run_files(o.operands.begin() + 1, o.operands.end());
  lnpi_curve run;
  std::vector<lnpi_curve> replicas;
  const bool published_form = run_files.size() == 1 && is_regular_file(run_files[0]) &&
                              has_column(read_csv(run_files[0]), "lnPI");
  if (published_form) {
    // A curve in the published form (its errors its own).
    if (!parse_reference(read_csv(run_files[0]), o.reference_replicas, run, error)) fail(error);
  } else {
    const inputs in = load_inputs(run_files);
    const lnpi_set set = gather(in.windows, in.replica, in.given);
    auto curve_of = [&o](const lnpi_data& d) {
      lnpi_curve c;
      c.n_min = d.n_min;
      c.ln_pi = reweighted(d, o.ln_z0);
      c.error.assign(c.ln_pi.size(), 0.0);
      return c;
    };
    run = curve_of(set.pooled);
    for (const lnpi_data& r : set.replicas) replicas.push_back(curve_of(r));
  }
  // Errors from replicas, each normalised over the N in common as the
  // comparison does: compare each replica first.
  std::vector<lnpi_comparison> each;
  for (const lnpi_curve& r : replicas) {
    lnpi_comparison c;
    if (!compare_curves(r, 0.0, reference, c, error)) fail(error);
    each.push_back(c);
  }
  double mean_n_error = 0.0;
  if (!each.empty()) {
    const long first = each[0].n_min;
    for (size_t i = 0; i < each[0].run.size(); ++i) {
      std::vector<double> v;
      for (const lnpi_comparison& c : each) v.push_back(c.run[i]);
      run.error[static_cast<size_t>(first - run.n_min) + i] = over_replicas(v).error;
    }
    std::vector<double> n;
    for (const lnpi_comparison& c : each) n.push_back(c.mean_n);
    mean_n_error = over_replicas(n).error;
  }
  lnpi_comparison c;
  if (!compare_curves(run, mean_n_error, reference, c, error)) fail(error);
  // Without replicas the run has no error bar: its error cells stay empty
  // (an error of 0 would read as an exact curve), and the verdict says it
  // rests on the published errors alone.
  const bool run_has_errors = published_form || replicas.size() >= 2;
  auto run_error_text = [&](double e, const char* form) {
    return run_has_errors ? format_number(form, e) : std::string("-");
  };
  if (o.every > 0) {
    // Every so many N, and the last: the run and the published curve, both
    // normalised over the N they share, with standard errors.
    std::string table = "    N             ln Pi (run)       ln Pi (published)  deviation   3 sigma  agrees\n";
    for (size_t i = 0; i < c.run.size(); ++i) {
      const long n = c.n_min + static_cast<long>(i);
      if (n % o.every != 0 && i + 1 != c.run.size()) continue;
      const double dev = c.run[i] - c.reference[i];
      const double se = std::hypot(c.run_error[i], c.reference_error[i]);
      const bool ok = agrees_at(c, i);
      table += printed("%5ld %10.4f %s %7s %10.4f +- %7.4f %10.4f %9.4f  %s\n", n, c.run[i],
                       run_has_errors ? "+-" : "  ", run_error_text(c.run_error[i], "%.4f").c_str(),
                       c.reference[i], c.reference_error[i], dev, 3.0 * se, ok ? "yes" : "no");
    }
    write_stdout(table);
  }
  if (!o.output.empty()) {
    std::string csv = "N,ln_pi,ln_pi_err,reference,reference_err,deviation,agrees\n";
    for (size_t i = 0; i < c.run.size(); ++i) {
      const double dev = c.run[i] - c.reference[i];
      const bool ok = agrees_at(c, i);
      csv += std::to_string(c.n_min + static_cast<long>(i)) + "," + value(c.run[i]) + "," +
             (run_has_errors ? format_number("%.3g", c.run_error[i]) : std::string()) + "," +
             value(c.reference[i]) + "," +
             format_number("%.3g", c.reference_error[i]) + "," + format_number("%.3g", dev) + "," +
             (ok ? "yes" : "no") + "\n";
    }
    write_output_or_fail(o.output, csv);
  }
  if (!o.svg.empty())
    write_output_or_fail(
        o.svg, comparison_svg(
                   "ln \u03a0(N) at ln z = " + value(o.ln_z0) + ": run and " + o.operands[0], c));
  const double share = 100.0 * static_cast<double>(c.agreeing) / static_cast<double>(c.count);
  std::string text = "N " + std::to_string(c.n_min) + ".." + std::to_string(c.n_max) +
                     ": ln Pi(N) within 3 combined standard errors at " +
                     std::to_string(c.agreeing) + " of " + std::to_string(c.count) + " N (" +
                     format_number("%.1f", share) +
                     " %, needed 95 %): " + (c.curve_agrees ? "agrees" : "DISAGREES") + "\n";
  text += "RMS deviation " + format_number("%.3g", c.rms) + ", largest " +
          format_number("%.3g", c.max_deviation) + "\n";
  text += "<N> at ln z = " + value(o.ln_z0) + ": " +
          (mean_n_error > 0.0 ? value_with_error(c.mean_n, mean_n_error) : value(c.mean_n)) +
          " (published curve: " + format_number("%.6f", c.reference_mean_n) +
          "): " + (c.mean_n_agrees ? "agrees" : "DISAGREES") + "\n";
  if (!run_has_errors)
    text +=
        "(the run has no replicas, so no error bars of its own: the agreement counts the "
        "published errors alone, and <N> must equal the published one to rounding; run 2 or "
        "more replicas for a fair test)\n";
  write_stdout(text);
  if (c.curve_agrees && c.mean_n_agrees) return 0;
  std::fprintf(stderr, "kalvitro-analyze: %s disagrees with the published curve %s\n",
               published_form ? run_files[0].c_str() : "the run", o.operands[0].c_str());
  return 1;
}

}  // namespace

bool is_lnpi_command(const std::string& command) {
  return command_options.count(command) != 0;
}

int lnpi_command(const std::string& command, const std::vector<std::string>& args) {
  const options o = parse_options(command, args);
  if (command == "lnpi-stitch") return stitch_command(o);
  if (command == "lnpi-reweight") return reweight_command(o);
  if (command == "coexistence") return coexistence_command(o);
  if (command == "coexistence-curve") return curve_command(o);
  if (command == "lnpi-plot") return plot_command(o);
  return compare_command(o);
}

}  // namespace kalvitro::analysis
