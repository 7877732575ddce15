// kalvitro-analyze: blocking errors on data whose errors are known, the
// chemical potential, the figure, the XYZ file and bad input.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "tests/helpers.h"
#include "tools/analyze/analysis.h"

namespace kalvitro {
namespace {

using namespace analysis;

// Normal deviates from a fixed stream (Box-Muller on a 64-bit LCG).
struct Normal {
  std::uint64_t s;
  double uniform() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(s >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  }
  double next() {
    return std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * 3.141592653589793 * uniform());
  }
};

// AR(1) series x(t) = phi x(t-1) + noise: integrated correlation time
// (1 + phi) / (1 - phi), variance 1 / (1 - phi^2).
std::vector<double> ar1(double phi, int n, std::uint64_t seed) {
  Normal g{seed};
  std::vector<double> x(static_cast<size_t>(n));
  double v = g.next() / std::sqrt(1.0 - phi * phi);
  for (double& xi : x) {
    v = phi * v + g.next();
    xi = v;
  }
  return x;
}

TEST(Blocking, UncorrelatedDataGiveSigmaOverRootN) {
  const int n = 1 << 14;
  std::vector<double> x = ar1(0.0, n, 11);
  blocking b = block_average(x);
  EXPECT_TRUE(b.plateau);
  EXPECT_NEAR(b.error, 1.0 / std::sqrt(n), 0.15 / std::sqrt(n));
  EXPECT_NEAR(b.inefficiency, 1.0, 0.35);
  EXPECT_NEAR(b.mean, 0.0, 4.0 / std::sqrt(n));
}

TEST(Blocking, CorrelatedDataGiveTheLargerTrueError) {
  const int n = 1 << 17;
  const double phi = 0.9;
  std::vector<double> x = ar1(phi, n, 12);
  blocking b = block_average(x);
  const double tau = (1.0 + phi) / (1.0 - phi);  // 19 samples per independent sample
  const double sigma = 1.0 / std::sqrt(1.0 - phi * phi);
  EXPECT_TRUE(b.plateau);
  EXPECT_NEAR(b.error, sigma * std::sqrt(tau / n), 0.2 * sigma * std::sqrt(tau / n));
  EXPECT_NEAR(b.inefficiency, tau, 0.35 * tau);
  EXPECT_GT(b.error, 3.0 * b.levels.front().error);  // the naive error is far too small
}

TEST(Blocking, TooShortARunHasNoPlateau) {
  std::vector<double> x = ar1(0.999, 256, 13);
  blocking b = block_average(x);
  EXPECT_FALSE(b.plateau);
  EXPECT_GT(b.error, b.levels.front().error);
}

TEST(Blocking, HandMadeLevels) {
  // 1, 3, 1, 3, ...: at level 0 the naive error is s / sqrt(n) with
  // s^2 = n / (n - 1); pairs average to exactly 2, so level 1 has no spread.
  std::vector<double> x;
  for (int i = 0; i < 16; ++i) x.push_back(i % 2 == 0 ? 1.0 : 3.0);
  blocking b = block_average(x);
  EXPECT_EQ(b.mean, 2.0);
  ASSERT_GE(b.levels.size(), 2u);
  EXPECT_DOUBLE_EQ(b.levels[0].error, std::sqrt(1.0 / 15.0));
  EXPECT_EQ(b.levels[1].error, 0.0);
  EXPECT_EQ(b.levels[1].blocks, 8);
  blocking constant = block_average(std::vector<double>(10, 0.5));
  EXPECT_EQ(constant.error, 0.0);
  EXPECT_TRUE(constant.plateau);
}

// Data that never change (the density of a run without exchanges) have their
// value as the mean, to the bit, no error and a plateau at once, whatever the
// rounding of their sum: 1000 times 0.3 summed and divided gave
// 0.300000000000006 and a "spread" of rounding noise, and three times 0.1 a
// run "too short" for a plateau.
TEST(Blocking, ConstantDataHaveTheirValueAsMeanAndNoError) {
  const struct {
    double value;
    int n;
  } cases[] = {{0.3, 1000}, {0.1, 3}, {0.7, 37}, {-2.9, 2}, {0.5, 10}};
  for (const auto& c : cases) {
    const blocking b = block_average(std::vector<double>(static_cast<size_t>(c.n), c.value));
    EXPECT_EQ(b.mean, c.value) << c.value << " x " << c.n;
    EXPECT_EQ(b.error, 0.0) << c.value << " x " << c.n;
    EXPECT_TRUE(b.plateau) << c.value << " x " << c.n;
    EXPECT_EQ(b.inefficiency, 1.0) << c.value << " x " << c.n;
    EXPECT_EQ(b.block_size, 1) << c.value << " x " << c.n;
    for (const block_level& level : b.levels) EXPECT_EQ(level.error, 0.0) << c.value;
  }
}

// A plateau is found only at a level of at least 8 blocks. An error from 4
// blocks is itself uncertain by 41 %, and the criterion passes on a low
// fluctuation as readily as on a plateau. Here the samples hold their value
// for 8 samples, in the order 0 1 1 0 0 1 1 0 (a correlation as long as the
// blocks): the 4 blocks of 16 all average 1/2, so that level has no spread
// and passed the criterion, a "plateau" with an error of 0. The honest
// estimate is the 8 blocks of 8: 0 and 1 in equal numbers, an error of
// sqrt(1/4 * 8/7 / 8), and no plateau (the run is too short to tell).
TEST(Blocking, APlateauNeedsEightBlocks) {
  std::vector<double> slow;
  for (const double v : {0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 0.0}) slow.insert(slow.end(), 8, v);
  const blocking b = block_average(slow);
  EXPECT_EQ(b.mean, 0.5);
  ASSERT_EQ(b.levels.size(), 6u);
  EXPECT_EQ(b.levels[4].blocks, 4);
  EXPECT_EQ(b.levels[4].error, 0.0);  // the level that passed
  EXPECT_FALSE(b.plateau);
  EXPECT_DOUBLE_EQ(b.error, std::sqrt(0.25 * 8.0 / 7.0 / 8.0));
  EXPECT_EQ(b.block_size, 8);
  EXPECT_GT(b.inefficiency, 1.0);

  // Samples alternating 1 3 1 3 ...: every pair averages 2, so the level of
  // pairs (128 blocks) has no spread, a true plateau (the mean of an even
  // count of them is exact), found as before.
  std::vector<double> fast;
  for (int i = 0; i < 256; ++i) fast.push_back(i % 2 == 0 ? 1.0 : 3.0);
  const blocking f = block_average(fast);
  EXPECT_TRUE(f.plateau);
  EXPECT_EQ(f.block_size, 2);
  EXPECT_EQ(f.error, 0.0);
}

TEST(Summary, ExcessChemicalPotentialFromTheMeanDensity) {
  samples s;
  for (int i = 1; i <= 64; ++i) {
    s.cycle.push_back(i);
    s.values[sampled_energy].push_back(-3.0);
    s.values[sampled_pressure].push_back(1.0);
    s.values[sampled_density].push_back(i % 2 == 0 ? 0.49 : 0.51);
  }
  state_point p{2.0, 0.756};
  summary sum = summarize(s, &p);
  ASSERT_TRUE(sum.has_mu);
  EXPECT_DOUBLE_EQ(sum.beta_mu_ex, std::log(0.756 / 2.0) - std::log(0.5));
  EXPECT_DOUBLE_EQ(sum.mu_ex, 2.0 * sum.beta_mu_ex);
  EXPECT_DOUBLE_EQ(sum.beta_mu_ex_error, sum.quantity[sampled_density].error / 0.5);
  EXPECT_FALSE(summarize(s, nullptr).has_mu);
}

TEST(Summary, ValueWithErrorKeepsTwoSignificantDigitsOfTheError) {
  EXPECT_EQ(value_with_error(-3.13657, 0.014548), "-3.137 +- 0.015");
  EXPECT_EQ(value_with_error(0.497467, 0.0020235), "0.4975 +- 0.0020");
  EXPECT_EQ(value_with_error(1234.5, 56.0), "1234 +- 56");
}

// ---- the command itself ---------------------------------------------------

test::RunResult analyze(const std::string& arguments) {
  return test::run_program(KALVITRO_ANALYZE, arguments);
}

const std::string example = std::string(KALVITRO_SOURCE_DIR) + "/tests/golden/example";

TEST(AnalyzeCommand, StatsOfTheExampleRun) {
  test::TempDir dir;
  test::RunResult r = analyze("stats '" + example + "/fort.66'");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  EXPECT_NE(r.output.find("Samples in "), std::string::npos);
  EXPECT_NE(r.output.find("density [1/sigma^3]"), std::string::npos);
  EXPECT_NE(r.output.find("beta mu_ex = "), std::string::npos);  // fort.15 lies beside it
  test::RunResult j = analyze("stats --json '" + example + "/fort.66'");
  ASSERT_EQ(j.exit_status, 0);
  EXPECT_NE(j.output.find("\"samples\": 300"), std::string::npos);
  EXPECT_NE(j.output.find("\"excess_chemical_potential\""), std::string::npos);
}

// Values may be parted by blanks, tabs, carriage returns or commas, and
// blank lines are passed over: the same samples give the same numbers.
TEST(AnalyzeCommand, SampleSeparatorsAndBlankLinesGiveTheSameNumbers) {
  test::TempDir dir;
  test::write_file("plain.66", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.52\n 30 -3.15 0.9 0.49\n");
  test::write_file("mixed.66",
                   "\n10,-3.1,1.0,0.5\r\n \t\n\t20\t-3.2 ,1.1\t0.52\n30 -3.15 0.9 0.49,\n");
  const test::RunResult plain = analyze("stats --csv plain.66");
  const test::RunResult mixed = analyze("stats --csv mixed.66");
  ASSERT_EQ(plain.exit_status, 0) << plain.error;
  EXPECT_EQ(mixed.exit_status, 0) << mixed.error;
  EXPECT_EQ(mixed.output, plain.output);
  EXPECT_EQ(plain.output.substr(plain.output.find('\n') + 1, 2), "3,");  // three samples
}

TEST(AnalyzeCommand, FigureIsWellFormedAndShowsTheTableNumbers) {
  test::TempDir dir;
  test::RunResult r = analyze("plot '" + example + "/fort.66' -o run.svg");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  const std::string svg = test::read_file("run.svg");
  if (std::system("command -v xmllint > /dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system("xmllint --noout run.svg"), 0);
  }
  EXPECT_EQ(svg.substr(0, 5), "<?xml");
  EXPECT_NE(svg.find("energy per particle / \u03b5"), std::string::npos);
  EXPECT_NE(svg.find("pressure / (\u03b5 \u03c3\u207b\u00b3)"), std::string::npos);
  EXPECT_NE(svg.find("density / \u03c3\u207b\u00b3"), std::string::npos);
  // The panel titles carry the numbers of the stats table.
  samples s = read_samples(example + "/fort.66");
  state_point p = read_state_point(example + "/fort.15");
  summary sum = summarize(s, &p);
  for (const blocking& b : sum.quantity) {
    std::string shown = value_with_error(b.mean, b.error);
    shown.replace(shown.find(" +- "), 4, " \u00b1 ");
    EXPECT_NE(svg.find(shown), std::string::npos) << shown;
  }
  test::RunResult table = analyze("stats '" + example + "/fort.66'");
  EXPECT_NE(table.output.find(" 0.4975       0.0024 "), std::string::npos) << table.output;
  EXPECT_NE(svg.find("0.4975 \u00b1 0.0024"), std::string::npos);
}

TEST(AnalyzeCommand, ExtendedXyzOfAConfiguration) {
  test::TempDir dir;
  test::write_file("fort.21", " 10\n 2\n 0.3\n 1 2 3\n 4.5 5.5 6.5\n");
  test::RunResult r = analyze("xyz fort.21");
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.output,
            "2\nLattice=\"10 0 0 0 10 0 0 0 10\" Properties=species:S:1:pos:R:3 pbc=\"T T T\"\n"
            "LJ 1 2 3\nLJ 4.5 5.5 6.5\n");
}

struct BadFile {
  const char* name;
  const char* command;
  const char* file;
  const char* text;
  const char* message;
  friend void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }
};

class AnalyzeErrors : public ::testing::TestWithParam<BadFile> {};

TEST_P(AnalyzeErrors, OneLineAndExitStatusOne) {
  test::TempDir dir;
  const BadFile& b = GetParam();
  if (b.text != nullptr) test::write_file(b.file, b.text);
  // Under a time limit: a figure whose axis never ended would hang the suite.
  test::RunResult r = test::run_program("timeout", "60 '" + std::string(KALVITRO_ANALYZE) + "' " +
                                                       b.command + " " + b.file);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error, std::string("kalvitro-analyze: ") + b.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnalyzeErrors,
    ::testing::Values(
        BadFile{"missing", "stats", "fort.66", nullptr,
                "cannot open fort.66: No such file or directory"},
        BadFile{"empty", "stats", "fort.66", "",
                "fort.66: no samples (the run took none, or the file is empty)"},
        BadFile{"malformed", "stats", "fort.66", " 10 -3.1 1.0 0.5\n 20 -3.2 oops 0.5\n",
                "fort.66 line 2: expected 4 numbers (cycle, energy per particle, pressure, "
                "density), found ' 20 -3.2 oops 0.5'"},
        BadFile{"short_line", "plot -o x.svg", "fort.66", " 10 -3.1 1.0\n",
                "fort.66 line 1: expected 4 numbers (cycle, energy per particle, pressure, "
                "density), found ' 10 -3.1 1.0'"},
        BadFile{"configuration", "xyz", "fort.21", " 10\n 2\n 0.3\n 1 2 3\n",
                "fort.21 line 5: expected a number (x coordinate), found end of file"},
        BadFile{"temperature_zero", "stats --temperature 0 --reservoir-pressure 1", "fort.66",
                " 10 -3.1 1.0 0.5\n", "--temperature needs a number above 0, not '0'"},
        BadFile{"reservoir_negative", "stats --temperature 2 --reservoir-pressure -1", "fort.66",
                " 10 -3.1 1.0 0.5\n", "--reservoir-pressure needs a number above 0, not '-1'"},
        BadFile{"box_zero", "xyz", "fort.21", " 0\n 1\n 0.3\n 1 2 3\n",
                "fort.21 line 1: expected a box edge above 0, found 0"},
        BadFile{"box_negative", "xyz", "fort.21", " -3\n 0\n 0.3\n",
                "fort.21 line 1: expected a box edge above 0, found -3"},
        BadFile{"count", "xyz", "fort.21", " 10\n -2\n 0.3\n",
                "fort.21 line 2: expected a particle count of 0 or more, found -2"},
        BadFile{"count_below_lines", "xyz", "fort.21", " 10\n 1\n 0.3\n 1 2 3\n 4 5 6\n",
                "fort.21 line 5: more coordinate lines than the particle count 1, found ' 4 5 6'"},
        BadFile{"five_values", "stats", "fort.66", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.5 7\n",
                "fort.66 line 2: expected 4 numbers (cycle, energy per particle, pressure, "
                "density), found ' 20 -3.2 1.1 0.5 7'"},
        BadFile{"torn_sample", "stats", "fort.66", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.4",
                "fort.66 line 2: torn sample line (the file ends inside it), found ' 20 -3.2 1.1 "
                "0.4'"},
        BadFile{"torn_number", "stats", "fort.66", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.4\n 30 -3.",
                "fort.66 line 3: torn sample line (the file ends inside it), found ' 30 -3.'"},
        BadFile{"full_figure", "plot -o /dev/full", "fort.66", " 10 -3.1 1.0 0.5\n",
                "cannot write /dev/full: No space left on device"},
        // An option of another command is refused, not ignored (stats wrote
        // no file for -o and exited 0).
        BadFile{"option_of_another_command", "stats -o out.svg", "fort.66", " 10 -3.1 1.0 0.5\n",
                "stats: unknown option -o (see kalvitro-analyze --help)"},
        // The figure shows no chemical potential: a state point was taken,
        // checked and drawn nowhere.
        BadFile{"state_point_for_plot", "plot -o out.svg --temperature 2 --reservoir-pressure 0.756",
                "fort.66", " 10 -3.1 1.0 0.5\n",
                "plot: unknown option --temperature (see kalvitro-analyze --help)"},
        BadFile{"option_of_no_command", "xyz --json", "fort.21", " 10\n 1\n 0.3\n 1 2 3\n",
                "xyz: unknown option --json (see kalvitro-analyze --help)"},
        BadFile{"two_formats", "stats --json --csv", "fort.66", " 10 -3.1 1.0 0.5\n",
                "give --json or --csv, not both"},
        // A state point with no finite chemical potential is the options'
        // fault, not the samples'.
        BadFile{"temperature_denormal", "stats --temperature 1e-320 --reservoir-pressure 1",
                "fort.66", " 10 -3.1 1.0 0.5\n",
                "--temperature 1e-320 is too small: 1/temperature is not finite"},
        BadFile{"activity_underflow", "stats --temperature 1e300 --reservoir-pressure 1e-300",
                "fort.66", " 10 -3.1 1.0 0.5\n",
                "--reservoir-pressure 1e-300 over --temperature 1e300 gives the activity 0: its "
                "logarithm must be a finite number"},
        // Values near the largest double leave no axis: stepping its ticks
        // never ended (the figure grew until memory ran out).
        BadFile{"figure_of_huge_cycles", "plot -o x.svg", "fort.66",
                " 10 -3.1 1.0 0.5\n 1.7e308 -3.2 1.1 0.5\n",
                "fort.66: the cycles reach 1.7e+308, beyond what the axis of a figure can show"},
        BadFile{"figure_of_a_huge_sample", "plot -o x.svg", "fort.66", " 10 1.7e308 1.0 0.5\n",
                "fort.66: the samples of the energy per particle reach 1.7e+308, beyond what the "
                "axis of a figure can show"}),
    [](const auto& info) { return std::string(info.param.name); });

// Output that cannot be written ends the command with status 1 and says so.
TEST(AnalyzeCommand, AFullDiskOnStandardOutputIsAnError) {
  test::TempDir dir;
  test::write_file("fort.66", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.5\n");
  test::write_file("fort.21", " 10\n 1\n 0.3\n 1 2 3\n");
  for (const char* command :
       {"stats fort.66", "stats --json fort.66", "stats --csv fort.66", "xyz fort.21", "--help"}) {
    const std::string line =
        "'" + std::string(KALVITRO_ANALYZE) + "' " + command + " > /dev/full 2> err.txt";
    const int status = std::system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << command;
    EXPECT_EQ(test::read_file("err.txt"),
              "kalvitro-analyze: cannot write standard output: No space left on device\n")
        << command;
  }
}

// A figure that cannot be written whole leaves the old one as it was: here
// the file size limit stops the write part-way (the tool ignores SIGXFSZ, so
// the write fails instead of killing it).
TEST(AnalyzeCommand, AFailedFigureWriteLeavesTheOldFigure) {
  test::TempDir dir;
  test::write_file("old.svg", "old figure\n");
  const std::string line = "ulimit -f 1; '" + std::string(KALVITRO_ANALYZE) +
                           "' plot '" + example + "/fort.66' -o old.svg 2> err.txt";
  const int status = std::system(("bash -c \"" + line + "\"").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(test::read_file("err.txt"),
            "kalvitro-analyze: cannot write old.svg.tmp: File too large\n");
  EXPECT_EQ(test::read_file("old.svg"), "old figure\n");
  EXPECT_FALSE(std::filesystem::exists("old.svg.tmp"));
}

// A folder where a file should be says so, not "end of file".
TEST(AnalyzeCommand, AFolderInPlaceOfAFileIsNamed) {
  test::TempDir dir;
  for (const char* command : {"stats", "xyz"}) {
    const std::string name = std::string(command) == "stats" ? "fort.66" : "fort.21";
    std::filesystem::create_directory(name);
    test::RunResult r = analyze(std::string(command) + " " + name);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.error,
              "kalvitro-analyze: cannot read " + name + ": it is a directory, not a file\n");
  }
}

// Consumers find the CSV columns by name: the header names every cell.
TEST(AnalyzeCommand, CsvColumnsAreNamedAndTheStatePointMayBeGiven) {
  test::TempDir dir;
  test::RunResult r = analyze("stats --csv '" + example + "/fort.66'");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  const std::string head = r.output.substr(0, r.output.find('\n'));
  EXPECT_EQ(head,
            "samples,rho,rho_err,rho_inefficiency,rho_plateau,energy,energy_err,"
            "energy_inefficiency,energy_plateau,pressure,pressure_err,pressure_inefficiency,"
            "pressure_plateau,beta_mu_ex,beta_mu_ex_err");
  const std::string row = r.output.substr(head.size() + 1);
  EXPECT_EQ(std::count(row.begin(), row.end(), ','), std::count(head.begin(), head.end(), ','));
  // The state point as options gives what fort.15 beside the samples gives;
  // without either there is no chemical potential.
  test::write_file("fort.66", test::read_file(example + "/fort.66"));
  const state_point p = read_state_point(example + "/fort.15");
  char options[128];
  std::snprintf(options, sizeof options, "--temperature %.17g --reservoir-pressure %.17g",
                p.temperature, p.reservoir_pressure);
  test::RunResult given = analyze("stats --csv " + std::string(options) + " fort.66");
  EXPECT_EQ(given.output, r.output);
  test::RunResult none = analyze("stats --csv fort.66");
  EXPECT_EQ(none.output.substr(none.output.size() - 3), ",,\n");
  EXPECT_EQ(analyze("stats --temperature 2 fort.66").exit_status, 1);
}

// A run without exchanges (exch_per_cycle 0) kept its particle count: ln(z)
// - ln(<rho>) from its fort.15 means nothing, so no form prints it and the
// table and JSON say why. With exchanges the same samples give it.
TEST(AnalyzeCommand, ARunWithoutExchangesGivesNoChemicalPotential) {
  test::TempDir dir;
  test::write_file("fort.66", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.52\n 30 -3.0 1.0 0.49\n");
  test::RunParameters run;
  run.exch_per_cycle = 0;
  test::write_parameters(run, test::ModelParameters{});
  test::RunResult table = analyze("stats fort.66");
  ASSERT_EQ(table.exit_status, 0) << table.error;
  EXPECT_EQ(table.output.find("mu_ex"), std::string::npos) << table.output;
  EXPECT_NE(table.output.find("\nNo excess chemical potential: the run's fort.15 has "
                              "exch_per_cycle 0, so the particle\ncount stayed fixed"),
            std::string::npos)
      << table.output;
  test::RunResult json = analyze("stats --json fort.66");
  ASSERT_EQ(json.exit_status, 0) << json.error;
  EXPECT_EQ(json.output.find("excess_chemical_potential"), std::string::npos) << json.output;
  EXPECT_NE(json.output.find(",\n  \"exchanges\": false\n}\n"), std::string::npos) << json.output;
  test::RunResult csv = analyze("stats --csv fort.66");
  ASSERT_EQ(csv.exit_status, 0) << csv.error;
  EXPECT_EQ(csv.output.substr(csv.output.size() - 3), ",,\n") << csv.output;

  run.exch_per_cycle = 1;
  test::write_parameters(run, test::ModelParameters{});
  for (const char* form : {"", "--json ", "--csv "}) {
    test::RunResult r = analyze(std::string("stats ") + form + "fort.66");
    ASSERT_EQ(r.exit_status, 0) << r.error;
    EXPECT_EQ(r.output.find("exchanges"), std::string::npos) << r.output;
    EXPECT_NE(r.output.substr(r.output.size() - 3), ",,\n") << r.output;
    if (std::string(form) != "--csv ") {
      EXPECT_NE(r.output.find("mu_ex"), std::string::npos) << form;
    }
  }
}

// A density that never changed (a run without exchanges) is shown as the
// value it had, with an error of 0 and a plateau; three samples of 0.1 were
// shown as 0.100000000000000 "NO: run too short" (their rounded sum over 3).
TEST(AnalyzeCommand, AConstantDensityIsExact) {
  test::TempDir dir;
  test::write_file("fort.66", " 10 -3.1 1.0 0.1\n 20 -3.3 1.2 0.1\n 30 -3.0 0.9 0.1\n");
  test::RunResult table = analyze("stats fort.66");
  ASSERT_EQ(table.exit_status, 0) << table.error;
  EXPECT_NE(table.output.find("\ndensity [1/sigma^3]                0.100000     0.000000"
                              "           1.0  yes (blocks of 1)\n"),
            std::string::npos)
      << table.output;
  test::RunResult csv = analyze("stats --csv fort.66");
  ASSERT_EQ(csv.exit_status, 0) << csv.error;
  EXPECT_EQ(csv.output.substr(csv.output.find('\n') + 1, 14), "3,0.1,0,1,yes,") << csv.output;
}

TEST(AnalyzeCommand, OneSampleHasAMeanButNoErrorBar) {
  // A run that took one sample: its means stand, and every form says that no
  // error can be estimated instead of printing nan.
  test::TempDir dir;
  test::write_file("fort.66", " 10 -3.1 1.0 0.5\n");
  test::RunResult table = analyze("stats --temperature 2 --reservoir-pressure 0.7 fort.66");
  ASSERT_EQ(table.exit_status, 0) << table.error;
  EXPECT_EQ(table.output.find("nan"), std::string::npos) << table.output;
  EXPECT_NE(table.output.find("density [1/sigma^3]                0.500000            -             - "
                              " NO: one sample\n"),
            std::string::npos)
      << table.output;
  EXPECT_NE(table.output.find("beta mu_ex = -0.356675\n"), std::string::npos) << table.output;
  EXPECT_NE(table.output.find("One sample: no error bar can be estimated."), std::string::npos);
  EXPECT_EQ(table.output.find("lower bound"), std::string::npos);
  test::RunResult csv = analyze("stats --csv --temperature 2 --reservoir-pressure 0.7 fort.66");
  ASSERT_EQ(csv.exit_status, 0) << csv.error;
  const std::string row = csv.output.substr(csv.output.find('\n') + 1);
  EXPECT_EQ(row, "1,0.5,,,no,-3.1,,,no,1,,,no,-0.3566749439,\n");
  test::RunResult figure = analyze("plot fort.66 -o one.svg");
  ASSERT_EQ(figure.exit_status, 0) << figure.error;
  const std::string svg = test::read_file("one.svg");
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
}

TEST(AnalyzeCommand, UnreadableRunParametersBesideTheSamples) {
  test::TempDir dir;
  test::write_file("fort.66", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.5\n");
  test::write_file("fort.15", "h\n0 10 10\n");
  test::RunResult r = analyze("stats fort.66");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error,
            "kalvitro-analyze: ./fort.15 line 3: expected an integer (sample_interval), found end "
            "of file\n");
  // A FIFO there is refused at once (opening it would wait for a writer).
  std::filesystem::remove("fort.15");
  ASSERT_EQ(mkfifo("fort.15", 0600), 0);
  r = test::run_program("timeout", "10 '" + std::string(KALVITRO_ANALYZE) + "' stats fort.66");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error,
            "kalvitro-analyze: cannot read ./fort.15: it is a FIFO (named pipe), not a file\n");
}

TEST(AnalyzeCommand, HelpExplainsEachCommand) {
  test::TempDir dir;
  test::RunResult r = analyze("--help");
  EXPECT_EQ(r.exit_status, 0);
  for (const char* word : {"stats", "plot", "xyz", "blocking", "plateau"})
    EXPECT_NE(r.output.find(word), std::string::npos) << word;
  EXPECT_EQ(analyze("frobnicate").exit_status, 1);
}

// Every reader of the tool has the line bound of the file layer: a file
// that never ends a line, or one line of 2 MB of commas, ends the command
// with a line instead of growing memory without bound.
TEST(AnalyzeCommand, EveryReaderHasTheLineBound) {
  test::TempDir dir;
  test::write_file("commas.csv", std::string(2 << 20, ',') + "\n");
  const std::string bound = "expected a line of at most 1048576 characters, found a longer one";
  struct bound_case {
    const char* command;
    const char* file;
  };
  for (const bound_case& c :
       {bound_case{"stats", "/dev/zero"}, bound_case{"xyz", "/dev/zero"},
        bound_case{"table-check", "/dev/zero"}, bound_case{"table-check", "commas.csv"},
        bound_case{"stats", "commas.csv"}}) {
    test::RunResult r = analyze(std::string(c.command) + " " + c.file);
    EXPECT_EQ(r.exit_status, 1) << c.command << " " << c.file;
    EXPECT_EQ(r.error, std::string("kalvitro-analyze: ") + c.file + " line 1: " + bound + "\n");
  }
  // The sample file is read a line at a time; a line over the bound is still
  // named before a malformed line above it, as when the file was read whole.
  test::write_file("late.66", " 10 -3.1 1.0 0.5\n 20 oops\n" + std::string(2 << 20, ',') + "\n");
  const test::RunResult late = analyze("stats late.66");
  EXPECT_EQ(late.exit_status, 1);
  EXPECT_EQ(late.error, "kalvitro-analyze: late.66 line 3: " + bound + "\n");
  // A pipe named on purpose is still read.
  const std::string line = "cat '" + example + "/fort.66' | '" + std::string(KALVITRO_ANALYZE) +
                           "' stats /dev/stdin > out.txt";
  EXPECT_EQ(std::system(line.c_str()), 0);
  EXPECT_NE(test::read_file("out.txt").find("Samples in /dev/stdin: "), std::string::npos);
}

// Samples whose mean, error or chemical potential is no finite number end
// the command with status 1 and a line naming the quantity, in every format.
TEST(AnalyzeCommand, NonFiniteResultsAreRefusedNamingTheQuantity) {
  struct extreme_case {
    const char* samples;
    const char* options;
    const char* message;
  };
  const extreme_case cases[] = {
      // (Samples of one value have it as their mean, 1e308 too: these differ.)
      {" 1 1e308 1 0.5\n 2 1.5e308 1 0.5\n", "",
       "fort.66: the mean energy per particle is not a finite number (inf)"},
      {" 1 -1 1e200 0.5\n 2 -1 -1e200 0.5\n 3 -1 1e200 0.5\n", "--json",
       "fort.66: the error of the pressure is not a finite number (inf)"},
      // ln(<rho>) / beta = -690.8 * 1e306 (an activity past the largest
      // double is the options' fault: AnalyzeErrors).
      {" 1 -1 1 1e-300\n 2 -1 1 1e-300\n", "--csv --temperature 1e306 --reservoir-pressure 1e306",
       "fort.66: the excess chemical potential is not a finite number (inf)"},
  };
  for (const extreme_case& c : cases) {
    test::TempDir dir;
    test::write_file("fort.66", c.samples);
    test::RunResult r = analyze(std::string("stats ") + c.options + " fort.66");
    EXPECT_EQ(r.exit_status, 1) << c.samples;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error.rfind(std::string("kalvitro-analyze: ") + c.message, 0), 0u) << r.error;
  }
}

// A file name that is not UTF-8 still gives valid JSON and SVG: its bad
// bytes become U+FFFD.
TEST(AnalyzeCommand, NonUtf8FileNamesGiveValidJsonAndSvg) {
  test::TempDir dir;
  const std::string name = "run\xff\xc3.66";
  std::filesystem::copy_file(example + "/fort.66", name);
  test::RunResult json = analyze("stats --json '" + name + "'");
  ASSERT_EQ(json.exit_status, 0) << json.error;
  EXPECT_NE(json.output.find("\"source\": \"run\xef\xbf\xbd\xef\xbf\xbd.66\""), std::string::npos)
      << json.output;
  test::RunResult plot = analyze("plot -o run.svg '" + name + "'");
  ASSERT_EQ(plot.exit_status, 0) << plot.error;
  const std::string svg = test::read_file("run.svg");
  EXPECT_EQ(svg.find('\xff'), std::string::npos);
  EXPECT_NE(svg.find("kalvitro run: run\xef\xbf\xbd\xef\xbf\xbd.66"), std::string::npos);
  EXPECT_EQ(valid_utf8("\xce\xb5 \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82"),
            "\xce\xb5 \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd "
            "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd "
            "\xef\xbf\xbd\xef\xbf\xbd");
}

// `validate` compares a sweep summary with reference values by column name.
const char* const reference_header =
    "id,rho,rho_unc,energy_per_particle,energy_unc,pressure,pressure_unc,beta_mu_ex,beta_mu_ex_unc\n";
std::string summary_text(const std::string& rows) {
  return "name,status,replicas,samples,rho,rho_err,rho_spread,rho_plateau,energy,energy_err,"
         "energy_spread,energy_plateau,pressure,pressure_err,pressure_spread,pressure_plateau,"
         "beta_mu_ex,beta_mu_ex_err,beta_mu_ex_spread,replicas_agree,reason\n" +
         rows;
}

TEST(AnalyzeCommand, ValidateComparesWithinThreeCombinedErrors) {
  struct validate_case {
    const char* name;
    const char* reference_row;
    const char* summary_row;
    int status;
    const char* verdicts;  // the verdict of each quantity in order, or a line to find
  };
  const validate_case cases[] = {
      // rho: |0.529 - 0.5| = 0.029 <= 3 sqrt(0.006^2 + 0.008^2) = 0.03 agrees;
      // energy: 0.31 > 3 * 0.1 does not.
      {"edges", "A,0.5,0.006,-3,0.1,1,0,-1,0\n",
       "A,done,1,10,0.529,0.008,,yes,-3.31,0,,yes,1.5,0.2,,no,-1,,,,\n", 1,
       "PASS,FAIL,PASS (no plateau),PASS"},
      // No uncertainty on either side: only the exact value agrees.
      {"exact", "A,0.5,0,-3,,1,0,-1,0\n",
       "A,done,1,10,0.5,0,,yes,-3.0000001,,,yes,1,0,,yes,-1,0,,,\n", 1, "PASS,FAIL,PASS,PASS"},
      // beta mu_ex has its error from the density's: no plateau there, none
      // for beta mu_ex either.
      {"mu_without_plateau", "A,0.5,0.01,-3,0.1,1,0.1,-1,0.1\n",
       "A,done,1,10,0.5,0.01,,no,-3,0.1,,yes,1,0.1,,yes,-1,0.02,,,\n", 0,
       "PASS (no plateau),PASS,PASS,PASS (no plateau)"},
      {"all_agree", "A,0.5,0.01,-3,0.1,1,0.1,-1,0.1\n",
       "A,done,1,10,0.5,0.01,,yes,-3,0.1,,yes,1,0.1,,yes,-1,0.1,,,\n", 0, "PASS,PASS,PASS,PASS"},
      // No chemical potential in the summary: that quantity fails.
      {"no_mu", "A,0.5,0.01,-3,0.1,1,0.1,-1,0.1\n",
       "A,done,1,10,0.5,0.01,,yes,-3,0.1,,yes,1,0.1,,yes,,,,,\n", 1, "PASS,PASS,PASS,FAIL"},
      {"missing_run", "B,0.5,0.01,-3,0.1,1,0.1,-1,0.1\n",
       "A,done,1,10,0.5,0.01,,yes,-3,0.1,,yes,1,0.1,,yes,-1,0.1,,,\n", 1, "| B   | missing run |"},
      {"failed_run", "A,0.5,0.01,-3,0.1,1,0.1,-1,0.1\n",
       "A,failed,1,,,,,,,,,,,,,,,,,,kalvitro ended with status 1\n", 1,
       "| A | run failed: kalvitro ended with status 1 |"},
  };
  for (const validate_case& c : cases) {
    test::TempDir dir;
    test::write_file("reference.csv", std::string(reference_header) + c.reference_row);
    test::write_file("summary.csv", summary_text(c.summary_row));
    test::RunResult r = analyze("validate summary.csv reference.csv -o report.md");
    EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.output << r.error;
    EXPECT_EQ(test::read_file("report.md"), r.output) << c.name;
    std::string verdicts;
    for (size_t at = r.output.find("\n| A "); at != std::string::npos;
         at = r.output.find("\n| A ", at + 1)) {
      const size_t end = r.output.find('\n', at + 1);
      const std::string line = r.output.substr(at + 1, end - at - 1);
      const size_t last = line.rfind("| ", line.size() - 3);
      std::string v = line.substr(last + 2);
      v = v.substr(0, v.find_last_not_of(" |") + 1);
      if (line.find("run ") == std::string::npos) verdicts += (verdicts.empty() ? "" : ",") + v;
    }
    if (std::string(c.verdicts).rfind("|", 0) == 0)
      EXPECT_NE(r.output.find(c.verdicts), std::string::npos) << c.name << "\n" << r.output;
    else
      EXPECT_EQ(verdicts, c.verdicts) << c.name << "\n" << r.output;
  }
}

// The closing line counts the state points without a finished run apart
// from the quantities that failed: a missing run is no failed quantity.
TEST(AnalyzeCommand, ValidateCountsMissingRunsApartFromFailedQuantities) {
  test::TempDir dir;
  test::write_file("reference.csv", std::string(reference_header) +
                                        "A,0.5,0.01,-3,0.1,1,0.1,-1,0.1\n"
                                        "B,0.5,0.01,-3,0.1,1,0.1,-1,0.1\n"
                                        "C,0.5,0.01,-3,0.1,1,0.1,-1,0.1\n");
  test::write_file("summary.csv",
                   summary_text("A,done,1,10,0.5,0.01,,yes,-9,0.1,,yes,1,0.1,,yes,-1,0.1,,,\n"
                                "C,failed,1,,,,,,,,,,,,,,,,,,kalvitro ended with status 1\n"));
  const test::RunResult r = analyze("validate summary.csv reference.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(r.output.ends_with(
      "\n1 quantity FAILS; 2 state points have no finished run (B missing, C failed)\n"))
      << r.output;
}

// A column missing from either table is an error, not a pass.
TEST(AnalyzeCommand, ValidateRefusesAMissingColumn) {
  test::TempDir dir;
  test::write_file("reference.csv",
                   "id,rho,rho_unc,energy_per_particle,energy_unc,pressure,pressure_unc,beta_mu_ex\n"
                   "A,0.5,0.01,-3,0.1,1,0.1,-1\n");
  test::write_file("summary.csv",
                   summary_text("A,done,1,10,0.5,0.01,,yes,-3,0.1,,yes,1,0.1,,yes,-1,0.1,,,\n"));
  test::RunResult r = analyze("validate summary.csv reference.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error, "kalvitro-analyze: reference.csv line 1: no column 'beta_mu_ex_unc'\n");
}

// A reference with no state point compares nothing: an error, not a pass.
TEST(AnalyzeCommand, ValidateRefusesAReferenceWithoutRows) {
  test::TempDir dir;
  test::write_file("reference.csv", reference_header);
  test::write_file("summary.csv",
                   summary_text("A,done,1,10,0.5,0.01,,yes,-3,0.1,,yes,1,0.1,,yes,-1,0.1,,,\n"));
  const test::RunResult r = analyze("validate summary.csv reference.csv -o report.md");
  EXPECT_EQ(r.exit_status, 1) << r.output;
  EXPECT_EQ(r.error, "kalvitro-analyze: reference.csv: no rows (only a header)\n");
  EXPECT_EQ(r.output, "");
  EXPECT_FALSE(test::file_exists("report.md"));
}

// The validation's sweep table joins the reference and the run lengths by id.
TEST(AnalyzeCommand, ValidationTableJoinsReferenceAndLengthsById) {
  test::TempDir dir;
  test::write_file(
      "ref.csv",
      "id,temperature,reservoir_pressure,cutoff,use_tail,use_shift,start_particles,"
      "start_density\nG1,0.9,0.0072,2.5,T,F,500,0.009\nS2,2.0,0.756,2.5,T,F,500,0.5\n");
  test::write_file("len.csv",
                   "seed,id,equil_cycles,prod_cycles,sample_interval,displ_per_cycle,"
                   "exch_per_cycle,max_displacement\n7,S2,1,2,3,4,5,0.2\n8,G1,9,8,7,6,5,0.3\n");
  test::RunResult r = analyze("validation-table ref.csv len.csv");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  EXPECT_EQ(r.output,
            "name,temperature,reservoir_pressure,particle_count,density,cutoff,tail,shift,"
            "equil_cycles,prod_cycles,sample_interval,seed,displ_per_cycle,exch_per_cycle,"
            "max_displacement\n"
            "G1,0.9,0.0072,500,0.009,2.5,T,F,9,8,7,8,6,5,0.3\n"
            "S2,2.0,0.756,500,0.5,2.5,T,F,1,2,3,7,4,5,0.2\n");
  test::write_file("len.csv", "id,equil_cycles\nG1,1\n");
  r = analyze("validation-table ref.csv len.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error, "kalvitro-analyze: len.csv line 1: no column 'prod_cycles'\n");
  // An id without run lengths is named with its line of the reference.
  test::write_file("len.csv",
                   "seed,id,equil_cycles,prod_cycles,sample_interval,displ_per_cycle,"
                   "exch_per_cycle,max_displacement\n8,G1,9,8,7,6,5,0.3\n");
  r = analyze("validation-table ref.csv len.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error, "kalvitro-analyze: ref.csv line 3: no row of len.csv has the id 'S2'\n");
}

// Every cell the validation's sweep table copies is checked as its column
// needs where it is read: a fault is named with its own file, line and
// column (table-check named the table written from it), and nothing is
// written.
TEST(AnalyzeCommand, ValidationTableRefusesACellNamingItsOwnFileLineAndColumn) {
  const std::string ref =
      "id,temperature,reservoir_pressure,cutoff,use_tail,use_shift,start_particles,"
      "start_density\nG1,0.9,0.0072,2.5,T,F,500,0.009\nS2,2.0,0.756,2.5,T,F,500,0.5\n";
  const std::string len =
      "seed,id,equil_cycles,prod_cycles,sample_interval,displ_per_cycle,exch_per_cycle,"
      "max_displacement\n7,S2,1,2,3,4,5,0.2\n8,G1,9,8,7,6,5,0.3\n";
  enum in { reference, lengths, both };  // the files changed
  struct refusal {
    const char* name;
    in file;
    const char *from, *to;  // the first `from` of each file changed becomes `to`
    const char* error;
  };
  const refusal cases[] = {
      {"count with a nan", reference, ",500,0.5", ",1 nan,0.5",
       "ref.csv line 3: expected a whole number for 'start_particles', found '1 nan'"},
      {"temperature nan", reference, "G1,0.9", "G1,nan",
       "ref.csv line 2: expected a number for 'temperature', found 'nan'"},
      {"empty pressure", reference, "0.756", "",
       "ref.csv line 3: no value for 'reservoir_pressure'"},
      {"density two numbers", reference, "0.009", "0.009 0.01",
       "ref.csv line 2: expected a number for 'start_density', found '0.009 0.01'"},
      {"tail yes", reference, ",T,F,500,0.5", ",yes,F,500,0.5",
       "ref.csv line 3: expected T or F for 'use_tail', found 'yes'"},
      // An id changed in both files, so that the lengths have its row.
      {"id with a blank", both, "S2,", "S 2,",
       "ref.csv line 3: expected a folder name (a letter or digit, then letters, digits, '_', "
       "'-', '.'; no blanks) for 'id', found 'S 2'"},
      {"reserved id", both, "S2,", "runs.csv,",
       "ref.csv line 3: the name 'runs.csv' is reserved for the sweep's own files"},
      {"id twice in another case", both, "S2,", "g1,",
       "ref.csv line 3: name 'g1' is used twice ('G1' differs only in case: where case is "
       "ignored, they share a folder)"},
      {"no rows", reference, "G1,0.9,0.0072,2.5,T,F,500,0.009\nS2,2.0,0.756,2.5,T,F,500,0.5\n", "",
       "ref.csv: no rows (only a header)"},
      {"seed 1e3", lengths, "8,G1", "1e3,G1",
       "len.csv line 3: expected a whole number for 'seed', found '1e3'"},
      {"empty cycles", lengths, "G1,9,", "G1,,", "len.csv line 3: no value for 'equil_cycles'"},
      {"displacement with a nan", lengths, "0.2", "0.2 nan",
       "len.csv line 2: expected a number for 'max_displacement', found '0.2 nan'"},
      // The second row of an id was never read: which lengths were meant?
      {"lengths of an id twice", lengths, "8,G1,9,8,7,6,5,0.3\n",
       "8,G1,9,8,7,6,5,0.3\n9,S2,1,2,3,4,5,0.2\n",
       "len.csv line 4: the id 'S2' has lengths on line 2 already"},
  };
  for (const refusal& c : cases) {
    test::TempDir dir;
    auto changed = [&](std::string text, bool change) {
      if (!change) return text;
      const size_t at = text.find(c.from);
      EXPECT_NE(at, std::string::npos) << c.name;
      return at == std::string::npos ? text : text.replace(at, std::string(c.from).size(), c.to);
    };
    test::write_file("ref.csv", changed(ref, c.file != lengths));
    test::write_file("len.csv", changed(len, c.file != reference));
    const test::RunResult r = analyze("validation-table ref.csv len.csv -o table.csv");
    EXPECT_EQ(r.exit_status, 1) << c.name;
    EXPECT_EQ(r.error, "kalvitro-analyze: " + std::string(c.error) + "\n") << c.name;
    EXPECT_EQ(r.output, "") << c.name;
    EXPECT_FALSE(test::file_exists("table.csv")) << c.name;
  }
  // An optional run length left empty takes the sweep's default, as in
  // any sweep table.
  test::TempDir dir;
  test::write_file("ref.csv", ref);
  test::write_file("len.csv",
                   "seed,id,equil_cycles,prod_cycles,sample_interval,displ_per_cycle,"
                   "exch_per_cycle,max_displacement\n7,S2,1,2,,,,\n8,G1,9,8,7,6,5,"
                   "0.3\n");
  const test::RunResult r = analyze("validation-table ref.csv len.csv -o table.csv");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  EXPECT_EQ(analyze("table-check table.csv").exit_status, 0);
}

// No number or name is cut to fit a column: a mean of 1e100 has 108
// characters in the table's fixed form (it was cut to 63, a number 1e38 times
// too small, with status 0), and a report line with a long id keeps its end.
TEST(AnalyzeCommand, NoNumberOrNameIsCutToFitAColumn) {
  test::TempDir dir;
  test::write_file("fort.66", " 10 1e100 1.0 0.5\n 20 1e100 1.1 0.5\n");
  test::RunResult r = analyze("stats fort.66");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  char mean[512];
  std::snprintf(mean, sizeof mean, "%.6f", 1e100);
  ASSERT_EQ(std::string(mean).size(), 108u);
  EXPECT_NE(r.output.find(std::string(" ") + mean + "     0.000000 "), std::string::npos)
      << r.output;

  const std::string id(300, 'A');
  test::write_file("reference.csv",
                   std::string(reference_header) + id + ",0.5,0.01,-3,0.1,1,0.1,-1,0.1\n");
  test::write_file("summary.csv",
                   summary_text("B,done,1,10,0.5,0.01,,yes,-3,0.1,,yes,1,0.1,,yes,-1,0.1,,,\n"));
  r = analyze("validate summary.csv reference.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.output.find("\n| " + id + " | missing run |\n"), std::string::npos) << r.output;
}

// The tools read a run's parameter files with the program's own walk of
// their layout: a file the program refuses is refused by the tool with the
// same line and words, including the optional fields of fort.16 and the
// fields after the ones the tool needs.
struct SameReadingCase {
  const char* name;
  const char* file;
  const char* text;  // the file's text; for fort.15, the temperature's
  friend void PrintTo(const SameReadingCase& c, std::ostream* os) { *os << c.name; }
};
class SameReading : public ::testing::TestWithParam<SameReadingCase> {};

TEST_P(SameReading, TheToolRefusesWhatTheProgramRefusesWithItsWords) {
  const SameReadingCase& c = GetParam();
  test::TempDir dir;
  test::write_parameters(test::RunParameters{}, test::ModelParameters{});
  // A flat-histogram run that updates its bias: the tool reads fort.16 and
  // then, for the run's length, fort.15.
  test::write_file("fort.16", "n_min n_max\n0 100\nbias_interval\n1\n");
  test::write_file("fort.66", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.5\n");
  std::string text = c.text;
  if (std::string(c.file) == "fort.15") {
    // The valid file with one value replaced.
    text = test::read_file("fort.15");
    const std::size_t at = text.find("2.0");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 3, c.text);
  }
  test::write_file(c.file, text);
  const test::RunResult program = test::run_kalvitro();
  ASSERT_EQ(program.exit_status, 1) << program.output;
  const std::string mark = " ERROR: ";
  const std::size_t at = program.output.find(mark);
  ASSERT_NE(at, std::string::npos) << program.output;
  const std::string said = program.output.substr(at + mark.size());
  ASSERT_EQ(said.rfind(c.file, 0), 0u) << said;
  const test::RunResult tool = analyze("stats fort.66");
  EXPECT_EQ(tool.exit_status, 1) << tool.output;
  EXPECT_EQ(tool.error, "kalvitro-analyze: ./" + said);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameReading,
    ::testing::Values(SameReadingCase{"luxury_not_a_number", "fort.16",
                                      "n_min n_max\n0 100\nbias_interval\n1\nluxury\nmany\n"},
                      SameReadingCase{"luxury_header_without_its_value", "fort.16",
                                      "n_min n_max\n0 100\nbias_interval\n1\nluxury\n"},
                      SameReadingCase{"window_without_n_max", "fort.16", "n_min n_max\n0\n"},
                      SameReadingCase{"temperature_not_a_number", "fort.15", "hot"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvitro
