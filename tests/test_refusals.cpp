// Hostile input, end to end: every run either finishes with a sound result
// (status 0), finishes but says a running total went wrong (status 2), or is
// refused with one error line naming the file, the line and the rule (status
// 1) before any output file is written. And a run killed at any moment
// leaves its files whole, its report file a prefix of whole lines.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/io.h"
#include "io/start_source.h"
#include "model/conf.h"
#include "model/system.h"
#include "platform/names.h"
#include "tests/helpers.h"

namespace kalvitro {
namespace {

using test::ModelParameters;
using test::RunParameters;
using test::write_file;

// A short run that writes every kind of output.
RunParameters short_run() {
  RunParameters p;
  p.equil_cycles = 5;
  p.prod_cycles = 5;
  p.particle_count = 20;
  return p;
}

// A stored start (fort.11) of three particles in a box of edge 6.
void stored_start(const std::string& conf, const ModelParameters& m = ModelParameters{}) {
  RunParameters p = short_run();
  p.start_from_file = 1;
  test::write_parameters(p, m);
  write_file("fort.11", conf);
}

void run_with(const std::function<void(RunParameters&)>& change) {
  RunParameters p = short_run();
  change(p);
  test::write_parameters(p, ModelParameters{});
}

void model_with(const std::function<void(ModelParameters&)>& change) {
  ModelParameters m;
  change(m);
  test::write_parameters(short_run(), m);
}

struct HostileCase {
  const char* name;
  std::function<void()> prepare;  // writes the input files in the current folder
  int status;
  std::string last_line;  // the report's last line; empty: not checked
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

// A number after a parameter line's last value is ignored, as all that
// follows the values is, but it is likely a misreading (a decimal comma:
// temperature 2,5 ran at temperature 2, density 5 and reservoir pressure 0.5,
// without a word): the run warns on standard error and its report and files
// are those of the line without it.
struct FurtherNumberCase {
  const char* name;
  RunParameters run;
  ModelParameters model;
  RunParameters run_read;  // what the run reads: the same result
  ModelParameters model_read;
  std::string warning;  // standard error
  friend void PrintTo(const FurtherNumberCase& c, std::ostream* os) { *os << c.name; }
};

class FurtherNumber : public ::testing::TestWithParam<FurtherNumberCase> {};

TEST_P(FurtherNumber, IsIgnoredWithAWarning) {
  const FurtherNumberCase& c = GetParam();
  test::TempDir dir;
  test::write_parameters(c.run_read, c.model_read);
  const test::RunResult plain = test::run_kalvitro();
  ASSERT_EQ(plain.error, "");
  const std::string samples = test::read_file("fort.66");
  test::write_parameters(c.run, c.model);
  const test::RunResult r = test::run_kalvitro();
  EXPECT_EQ(r.exit_status, plain.exit_status) << r.output;
  EXPECT_EQ(r.error, "kalvitro: warning: " + c.warning + "\n");
  EXPECT_EQ(r.output, plain.output);
  EXPECT_EQ(test::read_file("fort.66"), samples);
}

FurtherNumberCase further_number(const char* name,
                                 const std::function<void(RunParameters&, ModelParameters&)>& as_written,
                                 const std::function<void(RunParameters&, ModelParameters&)>& as_read,
                                 std::string warning) {
  FurtherNumberCase c{name, short_run(), {}, short_run(), {}, std::move(warning)};
  as_written(c.run, c.model);
  as_read(c.run_read, c.model_read);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FurtherNumber,
    ::testing::Values(
        further_number(
            "decimal_comma", [](RunParameters& p, ModelParameters&) { p.temperature = "2,5"; },
            [](RunParameters& p, ModelParameters&) {
              p.temperature = "2";
              p.density = "5";
              p.reservoir_pressure = "0.5";
            },
            "fort.15 line 8: the value '0.756' after reservoir_pressure is ignored (commas "
            "separate values: 2,5 is two values)"),
        further_number(
            "one_value_too_many_in_run_file",
            [](RunParameters& p, ModelParameters&) { p.max_displacement = "0.3 0.5"; },
            [](RunParameters&, ModelParameters&) {},
            "fort.15 line 4: the value '0.5' after max_displacement is ignored (commas separate "
            "values: 2,5 is two values)"),
        further_number(
            "one_value_too_many_in_model_file",
            [](RunParameters&, ModelParameters& m) { m.cutoff = "2.5 3.0"; },
            [](RunParameters&, ModelParameters&) {},
            "fort.25 line 4: the value '3.0' after cutoff is ignored (commas separate values: 2,5 "
            "is two values)")),
    [](const auto& info) { return std::string(info.param.name); });

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsWithTheExpectedStatusAndLine) {
  const HostileCase& c = GetParam();
  test::TempDir dir;
  // Files of an earlier run: a refused run must leave them as they are.
  for (const char* name : {"fort.8", "fort.21", "fort.66"}) write_file(name, " earlier\n");
  c.prepare();
  const test::RunResult r = test::run_kalvitro();
  EXPECT_EQ(r.exit_status, c.status) << r.output;
  EXPECT_EQ(r.error, "");
  const std::string& out = r.output;
  ASSERT_TRUE(out.ends_with("\n")) << out;
  const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
  if (!c.last_line.empty()) {
    EXPECT_EQ(last, c.last_line + "\n") << out;
  }
  if (c.status == 1) {
    for (const char* name : {"fort.8", "fort.21", "fort.66"})
      EXPECT_EQ(test::read_file(name), " earlier\n") << name;
    EXPECT_EQ(out.find("Total energy initial"), std::string::npos);
    EXPECT_FALSE(test::file_exists(log_file_name));
  } else {
    EXPECT_EQ(test::read_file(log_file_name), out);
  }
  if (c.status == 2) {
    EXPECT_NE(out.find(" ######### PROBLEMS "), std::string::npos);
  }
  if (c.status != 1) {
    EXPECT_EQ(out.find("ERROR"), std::string::npos);
  }
}

const std::string coincident =
    " ERROR: fort.11 line 6: particles 1 and 3 are at the same position, so the initial energy "
    "is not finite";

const HostileCase hostile_cases[] = {
    // Input files that are no files.
    {"run_file_is_a_directory", [] { std::filesystem::create_directory("fort.15"); }, 1,
     " ERROR: cannot read fort.15: it is a directory, not a file"},
    {"run_file_is_a_fifo", [] { mkfifo("fort.15", 0600); }, 1,
     " ERROR: cannot read fort.15: it is a FIFO (named pipe), not a file"},
    {"configuration_is_a_directory",
     [] {
       stored_start("");
       std::filesystem::remove("fort.11");
       std::filesystem::create_directory("fort.11");
     },
     1, " ERROR: cannot read fort.11: it is a directory, not a file"},
    {"run_file_never_ends_a_line",
     [] {
       test::write_parameters(short_run(), ModelParameters{});
       std::filesystem::remove("fort.15");
       std::filesystem::create_symlink("/dev/zero", "fort.15");
     },
     1, " ERROR: cannot read fort.15: it is a character device, not a file"},
    {"model_file_line_too_long",
     [] {
       test::write_parameters(short_run(), ModelParameters{});
       write_file("fort.25", "h\nT F\nh\n1 1 1 2.5" + std::string(1 << 20, ' ') + "\n");
     },
     1,
     " ERROR: fort.25 line 4: expected a line of at most 1048576 characters, found a longer one"},
    // Values without physical meaning, each refused at its own line.
    {"lattice_without_particles", [] { run_with([](RunParameters& p) { p.particle_count = 0; }); },
     1,
     " ERROR: fort.15 line 8: particle_count must be positive for a lattice start (an empty start "
     "needs a stored configuration), found 0"},
    {"density_zero", [] { run_with([](RunParameters& p) { p.density = "0"; }); }, 1,
     " ERROR: fort.15 line 8: density must be a positive number, found 0"},
    {"density_negative", [] { run_with([](RunParameters& p) { p.density = "-0.5"; }); }, 1,
     " ERROR: fort.15 line 8: density must be a positive number, found -0.5"},
    {"density_without_finite_box", [] { run_with([](RunParameters& p) { p.density = "1e-320"; }); },
     1, " ERROR: fort.15 line 8: density too small: the box edge is not finite, found 1e-320"},
    {"temperature_zero", [] { run_with([](RunParameters& p) { p.temperature = "0"; }); }, 1,
     " ERROR: fort.15 line 8: temperature must be a positive number, found 0"},
    {"temperature_negative", [] { run_with([](RunParameters& p) { p.temperature = "-1"; }); }, 1,
     " ERROR: fort.15 line 8: temperature must be a positive number, found -1"},
    {"temperature_without_finite_inverse",
     [] { run_with([](RunParameters& p) { p.temperature = "1e-320"; }); }, 1,
     " ERROR: fort.15 line 8: temperature too small: 1/temperature is not finite, found 1e-320"},
    {"reservoir_pressure_negative",
     [] { run_with([](RunParameters& p) { p.reservoir_pressure = "-0.1"; }); }, 1,
     " ERROR: fort.15 line 8: reservoir pressure must not be negative, found -0.1"},
    {"activity_not_finite",
     [] {
       run_with([](RunParameters& p) {
         p.temperature = "0.5";
         p.reservoir_pressure = "1e308";
       });
     },
     1,
     " ERROR: fort.15 line 8: reservoir pressure too large: pressure/temperature is not finite, "
     "found 1e+308"},
    {"values_spread_over_lines",
     [] {
       test::write_parameters(short_run(), ModelParameters{});
       write_file("fort.15", "h\n0 5 5 1 7\nh\n0.3\nh\n8 4\nh\n20\n2.0\n-0.5\n0.756\n");
     },
     1, " ERROR: fort.15 line 10: density must be a positive number, found -0.5"},
    // Text after the values (a comment) is ignored, without a warning.
    {"comment_after_the_values",
     [] {
       test::write_parameters(short_run(), ModelParameters{});
       write_file("fort.25", "h\nT F   ! tail, no shift\nh\n1 1 1 2.5, rc in sigma\n");
     },
     0, ""},
    {"step_longer_than_the_box",
     [] {
       run_with([](RunParameters& p) {
         p.particle_count = 100;
         p.max_displacement = "12";
       });
     },
     1, " ERROR: fort.15 line 4: max_displacement must not exceed the box edge 5.84804, found 12"},
    // A negative expected number of attempts has no meaning; taken as given,
    // -5 exchanges beside 375 displacements silently made a run without
    // exchanges that still printed a chemical potential.
    {"exchanges_per_cycle_negative",
     [] { run_with([](RunParameters& p) { p.exch_per_cycle = -5; }); }, 1,
     " ERROR: fort.15 line 6: exch_per_cycle must not be negative, found -5"},
    {"displacements_per_cycle_negative",
     [] { run_with([](RunParameters& p) { p.displ_per_cycle = -1; }); }, 1,
     " ERROR: fort.15 line 6: displ_per_cycle must not be negative, found -1"},
    {"no_attempts_at_all",
     [] {
       run_with([](RunParameters& p) {
         p.displ_per_cycle = 0;
         p.exch_per_cycle = 0;
       });
     },
     0, ""},
    {"step_negative", [] { run_with([](RunParameters& p) { p.max_displacement = "-0.3"; }); }, 1,
     " ERROR: fort.15 line 4: max_displacement must not be negative, found -0.3"},
    {"sigma_zero", [] { model_with([](ModelParameters& m) { m.sigma = "0"; }); }, 1,
     " ERROR: fort.25 line 4: sigma must be a positive number, found 0"},
    {"sigma_negative", [] { model_with([](ModelParameters& m) { m.sigma = "-1"; }); }, 1,
     " ERROR: fort.25 line 4: sigma must be a positive number, found -1"},
    {"sigma_cube_not_finite", [] { model_with([](ModelParameters& m) { m.sigma = "1e150"; }); }, 1,
     " ERROR: fort.25 line 4: sigma too large: sigma^3 is not finite, found 1e+150"},
    {"epsilon_not_finite_when_scaled",
     [] { model_with([](ModelParameters& m) { m.epsilon = "1e308"; }); }, 1,
     " ERROR: fort.25 line 4: epsilon too large: 48 epsilon is not finite, found 1e+308"},
    // A negative epsilon turns the repulsive core into a well without a
    // bottom: the particles fall into one another, the energy runs off to
    // -1e28 and the run ended with a PROBLEMS line (status 2) or a full box.
    {"epsilon_negative", [] { model_with([](ModelParameters& m) { m.epsilon = "-1.0"; }); }, 1,
     " ERROR: fort.25 line 4: epsilon must not be negative (the pair energy would fall without "
     "bound as two particles meet), found -1"},
    {"epsilon_zero_is_the_ideal_gas",
     [] { model_with([](ModelParameters& m) { m.epsilon = "0.0"; }); }, 0, ""},
    {"cutoff_zero", [] { model_with([](ModelParameters& m) { m.cutoff = "0"; }); }, 1,
     " ERROR: fort.25 line 4: cut-off must be a positive number, found 0"},
    {"cutoff_negative", [] { model_with([](ModelParameters& m) { m.cutoff = "-2.5"; }); }, 1,
     " ERROR: fort.25 line 4: cut-off must be a positive number, found -2.5"},
    {"cutoff_tail_not_finite", [] { model_with([](ModelParameters& m) { m.cutoff = "1e-300"; }); },
     1, " ERROR: fort.25 line 4: cut-off too small: the tail correction is not finite, found 1e-300"},
    {"cutoff_without_tail_tiny",
     [] {
       model_with([](ModelParameters& m) {
         m.cutoff = "1e-300";
         m.use_tail = "F";
       });
     },
     0, ""},
    // A cut-off so short beside sigma that (sigma/rc)^12 is beyond the
    // doubles: the shift was NaN, printed as such, and the run went on to
    // status 0 with every pair inside the cut-off worth NaN.
    {"shift_not_finite_for_a_tiny_cutoff",
     [] {
       model_with([](ModelParameters& m) {
         m.use_tail = "F";
         m.use_shift = "T";
         m.cutoff = "1e-100";
       });
     },
     1,
     " ERROR: fort.25 line 4: cut-off too small beside sigma: the energy shift is not finite, "
     "found 1e-100"},
    {"shift_not_finite_for_a_huge_sigma",
     [] {
       model_with([](ModelParameters& m) {
         m.use_tail = "F";
         m.use_shift = "T";
         m.sigma = "1e60";
         m.cutoff = "1.5";
       });
     },
     1,
     " ERROR: fort.25 line 4: cut-off too small beside sigma: the energy shift is not finite, "
     "found 1.5"},
    // A flat-histogram run at activity 0 collects nothing and wrote ln_z
    // -inf into lnpi.csv (which kalvitro-analyze then refuses), with status 0.
    {"window_with_an_empty_reservoir",
     [] {
       RunParameters p = short_run();
       p.start_from_file = 1;
       p.reservoir_pressure = "0";
       test::write_parameters(p, ModelParameters{});
       write_file("fort.11", "6\n0\n0.3\n");
       write_file("fort.16", "n_min n_max\n0 5\nbias_interval\n1\n");
     },
     1,
     " ERROR: fort.15 line 8: reservoir pressure must be positive for a flat-histogram run "
     "(fort.16): the activity pressure/temperature is 0, found 0"},
    {"window_with_an_activity_below_the_doubles",
     [] {
       run_with([](RunParameters& p) {
         p.temperature = "1e10";
         p.reservoir_pressure = "1e-320";
       });
       write_file("fort.16", "n_min n_max\n0 40\nbias_interval\n0\n");
     },
     1,
     " ERROR: fort.15 line 8: reservoir pressure must be positive for a flat-histogram run "
     "(fort.16): the activity pressure/temperature is 0, found 1e-320"},
    // Stored configurations.
    {"stored_box_zero", [] { stored_start("0\n0\n0.3\n"); }, 1,
     " ERROR: fort.11 line 1: box edge must be a positive number, found 0"},
    {"stored_box_negative", [] { stored_start("-6\n1\n0.3\n1 1 1\n"); }, 1,
     " ERROR: fort.11 line 1: box edge must be a positive number, found -6"},
    {"stored_box_without_finite_density", [] { stored_start("1e-200\n0\n0\n"); }, 1,
     " ERROR: fort.11 line 1: box edge too small: the number density is not finite, found 1e-200"},
    {"stored_box_without_finite_volume", [] { stored_start("1e300\n1\n0.3\n1 1 1\n"); }, 1,
     " ERROR: fort.11 line 1: box edge too large: the box volume is not finite, found 1e+300"},
    {"stored_step_longer_than_the_box", [] { stored_start("6\n0\n6.5\n"); }, 1,
     " ERROR: fort.11 line 3: max_displacement must not exceed the box edge 6, found 6.5"},
    {"stored_particles_at_one_position", [] { stored_start("6.0\n3\n0.3\n1 1 1\n2 2 2\n1 1 1\n"); },
     1, coincident},
    {"stored_particles_at_one_periodic_image",
     [] { stored_start("6.0\n3\n0.3\n1 1 1\n2 2 2\n7 1 -5\n"); }, 1, coincident},
    // What may be intended is taken as given.
    {"negative_cycle_counts",
     [] {
       run_with([](RunParameters& p) {
         p.equil_cycles = -3;
         p.prod_cycles = -1;
       });
     },
     0, ""},
    {"negative_mass_only_reported", [] { model_with([](ModelParameters& m) { m.mass = "-1.0"; }); },
     0, ""},
    {"stored_start_without_particles", [] { stored_start("6\n0\n0.3\n"); }, 0, ""},
    {"step_as_long_as_the_box", [] { stored_start("6\n1\n6\n1 1 1\n"); }, 0, ""},
    // Coordinates far outside the box are taken as they stand; the first
    // accepted move folds one back, and the check at the end of the phase
    // finds that the running total no longer holds.
    {"running_total_disagrees_with_fresh_total",
     [] {
       RunParameters p;
       p.start_from_file = 1;
       p.equil_cycles = 20;
       p.displ_per_cycle = 20;
       p.exch_per_cycle = 0;
       p.seed = 7;
       test::write_parameters(p, ModelParameters{"F", "F"});
       write_file("fort.11", "5\n3\n0.3\n0 0 0\n11.5 0 0\n2.5 2.5 2.5\n");
     },
     2, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(hostile_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A state point whose samples lie beyond single precision (an enormous
// temperature, or a cut-off so short that the tail correction explodes)
// stops at the first sample instead of writing inf as a result.
TEST(Samples, BeyondSinglePrecisionStopTheRun) {
  const std::function<void()> cases[] = {
      [] {
        run_with([](RunParameters& p) {
          p.temperature = "1e39";
          p.exch_per_cycle = 0;  // the box keeps its particles
        });
      },
      [] { model_with([](ModelParameters& m) { m.cutoff = "1e-9"; }); },
  };
  for (const auto& prepare : cases) {
    test::TempDir dir;
    prepare();
    const test::RunResult r = test::run_kalvitro();
    EXPECT_EQ(r.exit_status, 1) << r.output;
    const std::string& out = r.output;
    const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(
        last.rfind(" ERROR: the sample of cycle 1 is not a finite number in single precision", 0),
        0u)
        << out;
    EXPECT_EQ(out.find("inf"), std::string::npos) << out;
    EXPECT_FALSE(test::file_exists("fort.66") && !test::read_file("fort.66").empty());
  }
}

// ---- The start check on its own ------------------------------------------

// Totals that are not finite without two particles at one position: the
// message still names the file (and, for a lattice, the line of the count).
TEST(CheckStart, NamesTheSourceWhenNoPairCoincides) {
  test::reset_state();
  start_source.stored = 0;
  start_source.count_line = 8;
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FATAL(check_start(inf, 0.0),
               "^ ERROR: fort.15 line 8: the initial energy or virial of the lattice start is not "
               "finite\n$");
  start_source.stored = 1;
  conf1.particle_count = 2;
  sys1.box_length = 10.0;
  sys1.half_box = 5.0;
  test::place(1, 1.0, 1.0, 1.0);
  test::place(2, 1.0, 1.0, 1.0 + 1e-15);  // close, not at one position
  EXPECT_FATAL(check_start(0.0, std::nan("")),
               "^ ERROR: fort.11: the initial energy or virial of the stored configuration is not "
               "finite \\(energy 0, virial nan\\)\n$");
  check_start(-1.5, 3.0);  // finite totals pass
}

// ---- Killed runs -----------------------------------------------------------

// Starts kalvitro in the current folder with its report in report.out.
pid_t start_kalvitro() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "report.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char program[] = KALVITRO_BINARY;
  char* argv[] = {program, nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// The number of blank-separated values on a line that all read as numbers;
// -1 when one does not.
int numbers_on(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  int n = 0;
  while (in >> word) {
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end != '\0') return -1;
    ++n;
  }
  return n;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A configuration file as the program writes it: box edge, count, step,
// then one line of three coordinates per particle, and nothing else.
void expect_whole_configuration(const char* name, const std::string& when) {
  if (!test::file_exists(name)) return;
  const std::string text = test::read_file(name);
  ASSERT_TRUE(text.ends_with("\n")) << name << " " << when;
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_GE(lines.size(), 3u) << name << " " << when;
  EXPECT_EQ(numbers_on(lines[0]), 1) << name << " " << when;
  EXPECT_EQ(numbers_on(lines[1]), 1) << name << " " << when;
  EXPECT_EQ(numbers_on(lines[2]), 1) << name << " " << when;
  const long count = std::strtol(lines[1].c_str(), nullptr, 10);
  ASSERT_EQ(static_cast<long>(lines.size()), 3 + count) << name << " " << when;
  for (size_t k = 3; k < lines.size(); ++k)
    EXPECT_EQ(numbers_on(lines[k]), 3) << name << " " << when;
}

// The sample file: whole lines of four numbers, the last one ended.
void expect_whole_samples(const std::string& when) {
  if (!test::file_exists("fort.66")) return;
  const std::string text = test::read_file("fort.66");
  if (text.empty()) return;
  ASSERT_TRUE(text.ends_with("\n")) << "fort.66 torn " << when;
  for (const std::string& l : lines_of(text)) ASSERT_EQ(numbers_on(l), 4) << l << " " << when;
}

TEST(KilledRun, LeavesEveryFileWholeAtAnyMoment) {
  // Samples every cycle, a snapshot at every fifth of a phase.
  RunParameters p;
  p.particle_count = 60;
  p.equil_cycles = 200;
  p.prod_cycles = 2000;
  p.sample_interval = 1;
  p.displ_per_cycle = 20;
  p.exch_per_cycle = 5;
  test::TempDir dir;
  test::write_parameters(p, ModelParameters{});
  // One whole run first, for its length.
  const auto begin = std::chrono::steady_clock::now();
  const pid_t whole = start_kalvitro();
  ASSERT_GT(whole, 0);
  int status = 0;
  waitpid(whole, &status, 0);
  const auto length = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(lines_of(test::read_file("fort.66")).size(), 2000u);
  const std::string whole_log = test::read_file(log_file_name);

  // Then kills spread evenly over that length, each in a fresh folder. A
  // run that ends before its kill shows the whole run was slower than the
  // others (the machine was busier): its kill time becomes the length, so
  // the later kills still fall inside a run.
  constexpr int kills = 24;
  int killed_while_running = 0;
  std::chrono::steady_clock::duration run_length = length;
  for (int k = 0; k < kills; ++k) {
    test::TempDir run_dir;
    test::write_parameters(p, ModelParameters{});
    const pid_t pid = start_kalvitro();
    ASSERT_GT(pid, 0);
    const auto wait = run_length * (k + 0.5) / kills;
    std::this_thread::sleep_for(wait);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
      ++killed_while_running;
    else
      run_length = std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
    const std::string when = "(kill " + std::to_string(k) + ")";
    expect_whole_samples(when);
    expect_whole_configuration("fort.8", when);
    expect_whole_configuration("fort.21", when);
    // The report file, where there is one, is the start of the whole run's,
    // cut at a line end.
    if (test::file_exists(log_file_name)) {
      const std::string log = test::read_file(log_file_name);
      EXPECT_TRUE(log.empty() || log.ends_with("\n")) << "kalvitro.log torn " << when;
      EXPECT_EQ(whole_log.compare(0, log.size(), log), 0) << "kalvitro.log " << when;
    }
  }
  // Most kills must have met a running program (the machine may be busier
  // during some runs than others, so not all).
  EXPECT_GT(killed_while_running, kills / 4);
}

}  // namespace
}  // namespace kalvitro
