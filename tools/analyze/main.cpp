// kalvitro-analyze: the command line of every command (the usage text below
// is their reference): error bars, a figure and an XYZ file from a run's
// files; the flat-histogram commands (lnpi_commands.cpp); the sweep's table
// check, run folders, runs and summaries (sweep.h); the validation.
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "io/channels.h"
#include "platform/names.h"
#include "tools/analyze/analysis.h"
#include "tools/analyze/lnpi.h"
#include "tools/analyze/sweep.h"

namespace {

using namespace kalvitro::analysis;

// The usage text, a printf format: usage_text fills in the defaults, the
// bound on the weight beyond a window and the exit statuses from their
// constants.
const char* const usage =
    "usage: kalvitro-analyze COMMAND [options] [FILE]\n"
    "\n"
    "commands:\n"
    "  stats [--json | --csv] [--temperature T --reservoir-pressure P] [fort.66]\n"
    "      Mean, standard error and statistical inefficiency (samples per\n"
    "      independent sample) of the energy per particle, the pressure and the\n"
    "      density in a sample file. Errors come from blocking (Flyvbjerg and\n"
    "      Petersen): samples are averaged in pairs again and again until the\n"
    "      blocks are independent and the error estimate levels off (the plateau,\n"
    "      judged from at least 8 blocks); when it never does, the run is too\n"
    "      short and the table says so. If\n"
    "      the run's fort.15 lies beside the sample file, the excess chemical\n"
    "      potential ln(z)/beta - ln(<rho>)/beta (z = reservoir pressure / T)\n"
    "      follows, with its error from that of <rho> (not for a run whose fort.15\n"
    "      has exch_per_cycle 0: its count stayed fixed). A flat-histogram run's\n"
    "      samples (fort.16 beside them) are over a biased walk, or one held in\n"
    "      its window, unless its report says they are the box's own: then the\n"
    "      table says so and gives no chemical potential. --json and --csv are\n"
    "      for scripts.\n"
    "  plot [fort.66] -o FILE.svg\n"
    "      A self-contained SVG figure: one panel per quantity against the\n"
    "      production cycle, with the samples, the running mean and the final\n"
    "      mean with its error band.\n"
    "  xyz [fort.21]\n"
    "      The configuration file (fort.21, fort.8 or fort.11) as extended XYZ\n"
    "      on standard output, for OVITO or VMD.\n"
    "\n"
    "commands on flat-histogram results (lnpi.csv; see docs/flat-histogram.md):\n"
    "  FILES are lnpi.csv files, run folders holding one, the folder of a sweep row\n"
    "  cut into windows (w1, w2, ..., each a run or replicas r1, r2, ...; those the\n"
    "  sweep's runs.csv names, when it lies beside the row's folder), or one\n"
    "  sweep folder (its runs.csv names the runs, their windows and replicas; each\n"
    "  run must be done: one that is not is named with its state as sweep-summary\n"
    "  gives it, Slurm asked as slurm-ask does while the sweep's array may hold it;\n"
    "  so must the run of a run folder: without fort.21 beside fort.16 it is\n"
    "  refused). The files of one state point are stitched: their\n"
    "  collection matrices added, windows overlapping or touching. Values come from\n"
    "  all files together; errors (columns NAME_err) are the standard error of the\n"
    "  mean over independent replicas, empty without them (replicas: the files of a\n"
    "  window, in the order given, or the sweep's). Files of different temperature,\n"
    "  volume, activity or model, or windows with a gap between them, are refused.\n"
    "  lnpi-stitch FILES... -o OUT.csv\n"
    "      One lnpi.csv over the union of the windows (with ln_pi_err from replicas).\n"
    "  lnpi-reweight FILES... --ln-z A[,B,...] [-o OUT.csv] [--within-window]\n"
    "      At each ln z: <N>, the density <N>/V, the energy per particle <U>/<N>\n"
    "      and, for a window starting at 0, the pressure from beta p V = -ln Pi(0).\n"
    "      Refused where more than %g of the distribution would lie beyond\n"
    "      the window (any edge but N = 0); --within-window: the window's own\n"
    "      averages all the same.\n"
    "  coexistence FILES... [--min-barrier B] [-o OUT.csv]\n"
    "      The activity ln z_sat at which ln Pi(N) has two peaks of equal weight\n"
    "      (split at the deepest minimum between them, at least B deep; default\n"
    "      %g), the density, energy per particle of each phase and the pressure.\n"
    "      Refused: no two peaks, or a phase with more than %g of its weight\n"
    "      beyond the window.\n"
    "  coexistence-curve DIR|FILES... [-o curve.csv] [--svg curve.svg] [--min-barrier B]\n"
    "      The same at every temperature of the files: a table (temperatures with\n"
    "      no two peaks marked \"one phase\"; those whose files cannot give the\n"
    "      point \"no result\", named on standard error, and the exit status 1)\n"
    "      and a figure of temperature against the vapour and liquid densities.\n"
    "  lnpi-plot FILES... -o FILE.svg [--min-barrier B]\n"
    "      ln Pi(N) at the run's activity (with the replicas' error band) and at\n"
    "      coexistence (without a coexistence point, standard error says why).\n"
    "  lnpi-compare PUBLISHED FILES... --ln-z0 X [--reference-replicas R] [-o OUT.csv]\n"
    "               [--svg OUT.svg] [--every K]\n"
    "      Compares ln Pi(N), reweighted to ln z = X, with a published curve\n"
    "      (columns N, lnPI, lnPIstd, the standard deviation of R replicas,\n"
    "      default %g), both normalised over the N in common: agreement within 3\n"
    "      combined standard errors at 95 %% of the N or more, and <N> at X within\n"
    "      3 standard errors. Exits 1 when they disagree. OUT.csv: each N;\n"
    "      OUT.svg: the difference against the band of 3 combined standard errors;\n"
    "      --every K: a table of every K-th N (and the last) on standard output.\n"
    "\n"
    "commands for kalvitro-sweep (see its --help):\n"
    "  table-check TABLE [--replicas N] [--out DIR] [--copy FILE]\n"
    "      Checks every cell of a sweep table (see kalvitro-sweep --help): known\n"
    "      columns only, one cell per column, whole numbers in decimal (leading\n"
    "      zeros allowed), numbers, T or F, folder names as written, none named\n"
    "      after the sweep's own files; with N replicas, room for every row's\n"
    "      seeds seed .. seed + W N - 1 (W windows), each one kalvitro takes.\n"
    "      --out: the sweep folder's name must have no newline or other control\n"
    "      character. --copy: the table as read is written to FILE, so a table\n"
    "      from a pipe is read only once.\n"
    "  sweep-prepare TABLE DIR [--replicas N]\n"
    "      Checks every cell of a sweep table, then writes each row's run folder\n"
    "      (DIR/NAME, or DIR/NAME/rK for replica K, seed + K - 1), DIR/runs.csv\n"
    "      and DIR/todo.txt, the folders still to run. A row with 'windows' W > 1\n"
    "      has one folder per window of its range n_min..n_max (DIR/NAME/wJ, or\n"
    "      DIR/NAME/wJ/rK, seed + (J - 1) N + K - 1). A fault in the table\n"
    "      writes nothing.\n"
    "  run-check FOLDER STATUS\n"
    "      Marks a finished run done (FOLDER/.done, with a checksum of its\n"
    "      inputs) when kalvitro's exit status was 0, its report has no PROBLEMS\n"
    "      line and its sample file is whole, with two or more finite samples;\n"
    "      otherwise marks it failed (FOLDER/.failed, with the reason) and\n"
    "      exits 1. STATUS is 0 to 255; a FOLDER without fort.15 and fort.25\n"
    "      is no run folder, refused with nothing marked.\n"
    "  sweep-run [--slurm] FOLDER\n"
    "      One run of a sweep, holding FOLDER's kalvitro.lock from the check to\n"
    "      the mark (exit %d, nothing done, when another run holds it): kalvitro\n"
    "      ($KALVITRO, else beside this tool, else on the PATH) continues from\n"
    "      the checkpoint, or starts afresh when there is none or kalvitro\n"
    "      refuses it; its output goes to FOLDER/report.txt. TERM, INT, HUP and\n"
    "      USR1 are passed on so that exactly one stop signal reaches the run\n"
    "      (with --slurm only USR1: Slurm signals the whole task itself); a\n"
    "      stopped run exits %d with its checkpoint kept. A finished run is\n"
    "      verified and marked as by run-check, with its exit status.\n"
    "  exit-status NAME\n"
    "      The exit status kalvitro and sweep-run give for NAME: finished,\n"
    "      error, problems, stopped, busy (for scripts, so none types them).\n"
    "  slurm-ask ID\n"
    "      What squeue says of Slurm job array ID (squeue -h -r -j ID): 'active'\n"
    "      and a line 'TASK STATE REASON' per task while it is queued or running,\n"
    "      'gone' once it has ended, or 'unknown' and squeue's message when Slurm\n"
    "      does not answer. The lnpi commands ask the same of a sweep folder's\n"
    "      array (DIR/slurm/job) for a run that is not done.\n"
    "  sweep-summary DIR [--slurm-array ID [--slurm-queue FILE]]\n"
    "      One line per row in DIR/summary.csv and on standard output; exits 1\n"
    "      when any row is not done, naming each and why on standard error.\n"
    "  sweep-status DIR [--slurm-array ID [--slurm-queue FILE]]\n"
    "      The state of every run: done, running, interrupted, failed, not run.\n"
    "      --slurm-array: Slurm job array ID (DIR/slurm/job) is queued or\n"
    "      running, or Slurm did not answer; --slurm-queue: what Slurm answered,\n"
    "      the lines of squeue -h -r -j ID -o '%%K %%T %%r' ('-': standard\n"
    "      input). A run whose task (DIR/slurm/array-ID.txt, line K: the run\n"
    "      folder of task K) waits in Slurm's queue is queued, or held until\n"
    "      released; one whose task runs is running; the advice to run the\n"
    "      sweep again is given only once the array has ended.\n"
    "\n"
    "commands for make validate (validation/validate.sh):\n"
    "  validation-table REFERENCE LENGTHS [-o TABLE]\n"
    "      The sweep table of the reference state points (REFERENCE, rows by id)\n"
    "      with the run lengths of the row of the same id in LENGTHS.\n"
    "  validate SUMMARY REFERENCE [-o REPORT.md]\n"
    "      Compares every reference row with the sweep summary row of its name:\n"
    "      each sampled quantity NAME (reference NAME and NAME_unc, summary NAME\n"
    "      and NAME_err) and beta_mu_ex agree when |measured - expected| <=\n"
    "      3 sqrt(unc^2 + err^2); with no uncertainty on either side only the\n"
    "      exact value agrees. Exits 1 when any quantity disagrees.\n"
    "\n"
    "  --help\n"
    "      This text.\n";

// Fills the format's conversions in the order they appear in the text: max_beyond_window for
// lnpi-reweight, default_min_barrier and max_beyond_window again for coexistence,
// default_reference_replicas for lnpi-compare, and status_busy and status_stopped for sweep-run;
// each %% prints one percent sign. A conversion added to the text needs its argument added here at
// the same position.
std::string usage_text() {
  return printed(usage, max_beyond_window, default_min_barrier, max_beyond_window,
                 default_reference_replicas, kalvitro::status_busy, kalvitro::status_stopped);
}

// The commands of this file and the options each takes. Any other option is
// refused, never ignored: `stats -o FILE` wrote no file and exited 0.
const std::map<std::string, std::set<std::string>> command_options = {
    {"stats", {"--json", "--csv", "--temperature", "--reservoir-pressure"}},
    {"plot", {"-o"}},
    {"xyz", {}},
    {"validation-table", {"-o"}},
    {"validate", {"-o"}},
    {"table-check", {"--replicas", "--out", "--copy"}},
    {"sweep-prepare", {"--replicas"}},
    {"run-check", {}},
    {"sweep-run", {"--slurm"}},
    {"exit-status", {}},
    {"slurm-ask", {}},
    {"sweep-summary", {"--slurm-array", "--slurm-queue"}},
    {"sweep-status", {"--slurm-array", "--slurm-queue"}}};

// Everything before the last slash, or "." for a bare name: runs/a/fort.66 gives runs/a, and
// fort.66 gives ".".
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The state point from the options when given, else from the run's fort.15
// beside the sample file when there is one. Samples that are not the box's
// own at the run's activity (a flat-histogram run's biased or held walk)
// give no chemical potential, with or without a state point.
summary analyse(const std::string& path, const samples& s, const state_point* given) {
  // walk_of_run is asked before anything else, so a walk that is not the box's own gives no
  // chemical potential even when the state point came from the command line; its reason is kept in
  // not_the_box for the output.
  const std::string folder = directory_of(path);
  const run_walk walk = walk_of_run(folder);
  if (!walk.box) {
    summary sum = summarize(s, nullptr);
    sum.not_the_box = walk.why;
    return sum;
  }
  if (given != nullptr) return summarize(s, given);
  // Without a given state point, the run's parameter file in the same folder supplies it;
  // read_state_point also reports, through exchanges, whether the run exchanged particles.
  const std::string parameters = run_file(folder, kalvitro::run_file_channel);
  if (is_present(parameters)) {
    bool exchanges = true;
    state_point point = read_state_point(parameters, &exchanges);
    if (exchanges) return summarize(s, &point);
    // A fixed count: ln(z) - ln(<rho>) would be a number with no meaning.
    summary sum = summarize(s, nullptr);
    sum.no_exchanges = true;
    return sum;
  }
  // No parameter file beside the samples: means and errors only, without a chemical potential.
  return summarize(s, nullptr);
}

// parse_number reports failure through its result; on failure the error names the option and the
// text as written.
double number_option(const std::string& option, const std::string& text) {
  double v = 0.0;
  if (!parse_number(text, v)) fail(option + " needs a number, not '" + text + "'");
  return v;
}

}  // namespace

// Dispatch on the first argument. No argument prints the usage on standard error with status 1,
// while a help word prints it on standard output with status 0. Flat-histogram commands get the
// remaining arguments unparsed. Every other command must be a key of command_options: its options
// are parsed into the variables below, its other arguments become operands, and each command then
// checks how many operands it got.
int main(int argc, char** argv) {
  // A file grown to the file size limit (`ulimit -f`) makes the write fail,
  // and the tool stops with its error line (the file it replaces intact, its
  // temporary removed), instead of a death by SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  // A closed standard stream keeps its number from the files the tool
  // writes (a figure's temporary would take the text meant for standard
  // output).
  kalvitro::hold_standard_streams();
  // argv[0], the program's own name, is left out, so args[0] is the command.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    if (args.empty()) {
      std::fputs(usage_text().c_str(), stderr);
      return 1;
    }
    write_stdout(usage_text());
    return 0;
  }
  const std::string command = args[0];
  // The flat-histogram commands parse their own options and are not in command_options; a --help
  // anywhere among their arguments prints the usage first.
  if (is_lnpi_command(command)) {
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    for (const std::string& a : rest)
      if (a == "--help") {
        write_stdout(usage_text());
        return 0;
      }
    return lnpi_command(command, rest);
  }
  const auto known = command_options.find(command);
  if (known == command_options.end())
    fail("unknown command '" + command + "' (see kalvitro-analyze --help)");
  std::vector<std::string> files;
  std::string output;
  std::string format = "table";
  std::string temperature, reservoir_pressure;
  long replicas = 1;
  std::string out_dir, copy;
  bool slurm = false;
  std::string slurm_array, slurm_queue_file;
  // Options and operands may come in any order. value consumes the next argument even when it
  // starts with '-', so "-o -x" names the file -x.
  for (size_t i = 1; i < args.size(); ++i) {
    auto value = [&](const char* what) {
      if (i + 1 >= args.size()) fail(args[i] + " needs " + what);
      return args[++i];
    };
    // Checked before the branches below, so an option that belongs to another command, such as
    // --replicas after stats, is refused rather than parsed and then ignored.
    if (args[i] != "--help" && !args[i].empty() && args[i][0] == '-' &&
        known->second.count(args[i]) == 0)
      fail(command + ": unknown option " + args[i] + " (see kalvitro-analyze --help)");
    // --json and --csv may repeat but not mix: --csv --csv is accepted, while --json --csv fails
    // because format already holds json.
    if (args[i] == "--json" || args[i] == "--csv") {
      const std::string asked = args[i].substr(2);
      if (format != "table" && format != asked) fail("give --json or --csv, not both");
      format = asked;
    } else if (args[i] == "-o") {
      output = value("a file name");
    } else if (args[i] == "--temperature") {
      temperature = value("a number");
    } else if (args[i] == "--reservoir-pressure") {
      reservoir_pressure = value("a number");
    } else if (args[i] == "--replicas") {
      const std::string r = value("a number");
      char* end = nullptr;
      // The end pointer refuses trailing text such as "3x", and an empty value is refused too. A
      // number too large for long saturates to LONG_MAX and fails the upper bound, and "-2" fails
      // the lower bound.
      replicas = std::strtol(r.c_str(), &end, 10);
      if (r.empty() || *end != '\0' || replicas < 1 || replicas > sweep_replicas_max)
        fail("--replicas needs a whole number from 1 to " + std::to_string(sweep_replicas_max) +
             ", not '" + r + "'");
    } else if (args[i] == "--out") {
      out_dir = value("a folder name");
    } else if (args[i] == "--copy") {
      copy = value("a file name");
    } else if (args[i] == "--slurm") {
      slurm = true;
    } else if (args[i] == "--slurm-array") {
      slurm_array = value("a Slurm job id");
    } else if (args[i] == "--slurm-queue") {
      slurm_queue_file = value("a file name");
    } else if (args[i] == "--help") {
      // --help among the options prints the usage, but an unknown option or a missing value
      // earlier in the arguments has already been refused.
      write_stdout(usage_text());
      return 0;
    } else if (!args[i].empty() && args[i][0] == '-') {
      fail(command + ": unknown option " + args[i] + " (see kalvitro-analyze --help)");
    } else {
      files.push_back(args[i]);
    }
  }
  // Checks the operand count against least..most, e.g. operands(0, 1) lets stats read either its
  // default file or the one named.
  auto operands = [&](size_t least, size_t most) {
    if (files.size() < least || files.size() > most)
      fail(command + ": wrong number of arguments (see kalvitro-analyze --help)");
  };
  if (command == "stats" || command == "plot") {
    operands(0, 1);
    // Without an operand, the default file name of the sample channel is used.
    const std::string file =
        files.empty() ? kalvitro::channel_file_name(kalvitro::sample_channel) : files[0];
    // Both or neither: one of the two alone could not make a state point.
    if (temperature.empty() != reservoir_pressure.empty())
      fail("give both --temperature and --reservoir-pressure, or neither");
    state_point point{};
    const bool given = !temperature.empty();
    if (given) {
      point.temperature = number_option("--temperature", temperature);
      point.reservoir_pressure = number_option("--reservoir-pressure", reservoir_pressure);
      // A state point given on purpose must give a chemical potential.
      if (!(point.temperature > 0.0))
        fail("--temperature needs a number above 0, not '" + temperature + "'");
      if (!(point.reservoir_pressure > 0.0))
        fail("--reservoir-pressure needs a number above 0, not '" + reservoir_pressure + "'");
      // The program's own rules for a run's state point, and an activity
      // whose logarithm is a number: else the chemical potential is none,
      // and the samples would be blamed for it.
      const double beta = 1.0 / point.temperature;
      if (!std::isfinite(beta))
        fail("--temperature " + temperature + " is too small: 1/temperature is not finite");
      // The activity is P / T. A product that underflows to 0 (T = 1e300 and P = 1e-300 give
      // 1e-600, which becomes 0) or overflows to infinity has no finite logarithm.
      const double activity = beta * point.reservoir_pressure;
      if (!(activity > 0.0) || !std::isfinite(activity))
        fail("--reservoir-pressure " + reservoir_pressure + " over --temperature " + temperature +
             " gives the activity " + format_number("%g", activity) +
             ": its logarithm must be a finite number");
    }
    // Checked before the sample file is read, so a missing -o fails without reading the samples.
    if (command == "plot" && output.empty()) fail("plot needs an output file: -o FILE.svg");
    const samples s = read_samples(file);
    // point lives in this block, so the pointer handed to analyse stays valid for the whole call.
    const summary sum = analyse(file, s, given ? &point : nullptr);
    check_finite(file, sum);
    if (command == "plot") {
      write_output_or_fail(output, plot_svg(file, s, sum));
    } else if (format == "json") {
      write_stdout(stats_json(file, sum));
    } else if (format == "csv") {
      write_stdout(stats_csv_header() + stats_csv_row(sum));
    } else {
      write_stdout(stats_table(file, sum));
    }
    return 0;
  }
  if (command == "xyz") {
    operands(0, 1);
    // Without an operand, the default file name of the final configuration channel is read.
    write_stdout(extended_xyz(read_configuration(
        files.empty() ? kalvitro::channel_file_name(kalvitro::final_conf_channel) : files[0])));
    return 0;
  }
  if (command == "validation-table") {
    operands(2, 2);
    const std::string table = validation_table(files[0], files[1]);
    // Without -o the table goes to standard output.
    if (output.empty())
      write_stdout(table);
    else
      write_output_or_fail(output, table);
    return 0;
  }
  if (command == "validate") {
    operands(2, 2);
    // validate's result is the exit status, 1 when any quantity disagrees.
    return validate(files[0], files[1], output);
  }
  if (command == "table-check") {
    operands(1, 1);
    // With --out, only the folder name is checked; this command creates no folder.
    if (!out_dir.empty()) check_folder_name("the sweep folder", out_dir);
    std::string text;
    // read_sweep_table checks every cell, with room for the seeds of replicas per row, and hands
    // back the text as read, which --copy writes so that a piped table is read only once.
    const size_t rows = read_sweep_table(files[0], replicas, &text).size();
    if (!copy.empty()) write_file_or_fail(copy, text);
    // The count is pluralised by hand: "1 row", "3 rows".
    write_stdout(files[0] + ": " + std::to_string(rows) + (rows == 1 ? " row" : " rows") +
                 ", every cell checked\n");
    return 0;
  }
  if (command == "sweep-prepare") {
    operands(2, 2);
    sweep_prepare(files[0], files[1], replicas);
    return 0;
  }
  if (command == "run-check") {
    operands(2, 2);
    // An exit status as a shell gives it: a larger number would be taken
    // for another (4294967427 for 131, a signal).
    std::int32_t status = 0;
    // Text that does not parse as a 32-bit integer is refused, as are -1 and 256, so only 0..255
    // reaches run_check.
    if (kalvitro::parse_int32(files[1], status) != kalvitro::parse_result::ok || status < 0 ||
        status > 255)
      fail("run-check needs an exit status from 0 to 255, not " + shown(files[1]));
    return run_check(files[0], status);
  }
  if (command == "sweep-run") {
    operands(1, 1);
    return sweep_run(files[0], slurm);
  }
  if (command == "exit-status") {
    operands(1, 1);
    // An exact, case-sensitive match against these five names; the first match prints its number
    // with exit status 0.
    const std::pair<const char*, int> statuses[] = {{"finished", kalvitro::status_finished},
                                                    {"error", kalvitro::status_error},
                                                    {"problems", kalvitro::status_problems},
                                                    {"stopped", kalvitro::status_stopped},
                                                    {"busy", kalvitro::status_busy}};
    for (const auto& [name, status] : statuses)
      if (files[0] == name) {
        write_stdout(std::to_string(status) + "\n");
        return 0;
      }
    fail("exit-status knows finished, error, problems, stopped and busy, not " + shown(files[0]));
  }
  if (command == "slurm-ask") {
    operands(1, 1);
    const slurm_answer a = ask_slurm(files[0]);
    // The answer comes first on its own line. For "unknown" only, squeue's message follows,
    // squeezed onto one line by one_line so that each task line that follows stays a line of its
    // own.
    std::string out = a.answer + "\n";
    if (a.answer == "unknown") out += one_line(a.said) + "\n";
    for (const std::string& task : a.tasks) out += task + "\n";
    write_stdout(out);
    return 0;
  }
  if (command == "sweep-summary" || command == "sweep-status") {
    operands(1, 1);
    // --slurm-queue alone is refused: the queue file is read only together with an array id.
    if (slurm_array.empty() && !slurm_queue_file.empty())
      fail("--slurm-queue goes with --slurm-array (see kalvitro-analyze --help)");
    slurm_queue queue{};
    if (!slurm_array.empty()) queue = read_slurm_queue(files[0], slurm_array, slurm_queue_file);
    // With no array id, given is null, and neither sweep-summary nor sweep-status consults Slurm.
    const slurm_queue* given = slurm_array.empty() ? nullptr : &queue;
    // sweep_summary's result is the exit status, while sweep-status always exits 0 once it has
    // printed.
    if (command == "sweep-summary") return sweep_summary(files[0], given);
    sweep_status(files[0], given);
    return 0;
  }
  // Reached only by a command listed in command_options that has no branch above.
  fail("unknown command '" + command + "' (see kalvitro-analyze --help)");
}
