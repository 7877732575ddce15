// End to end: the real kalvitro binary in temporary folders.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include <ostream>

#include "platform/names.h"
#include "tests/helpers.h"

namespace kalvitro {
namespace {

using test::file_exists;
using test::ModelParameters;
using test::read_file;
using test::RunParameters;
using test::TempDir;

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Line k (from 1) of a text, without its end.
std::string line_of(const std::string& text, int k) {
  size_t start = 0;
  for (int i = 1; i < k; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// The cycle numbers of the progress lines " ======>> Done  c  out of  n N".
std::vector<std::string> progress_cycles(const std::string& report) {
  std::vector<std::string> cycles;
  const std::string head = " ======>> Done  ";
  for (size_t p = report.find(head); p != std::string::npos; p = report.find(head, p + 1)) {
    size_t start = p + head.size();
    cycles.push_back(report.substr(start, report.find(' ', start) - start));
  }
  return cycles;
}

// The last `n` lines of a text, each with its end.
std::string last_lines(const std::string& text, int n) {
  size_t p = text.size() - 1;
  for (int k = 0; k < n; ++k) p = text.rfind('\n', p - 1);
  return text.substr(p + 1);
}

struct RunFolder {
  TempDir dir;
  test::RunResult result;
  void go(const RunParameters& run, const ModelParameters& model = ModelParameters{}) {
    test::write_parameters(run, model);
    result = test::run_kalvitro();
  }
};

TEST(EndToEnd, NoCyclesReportsOnlyTheStartAndWritesTheFinalConfiguration) {
  RunFolder r;
  RunParameters p;
  p.particle_count = 27;
  r.go(p);
  ASSERT_EQ(r.result.exit_status, 0) << r.result.output;
  const std::string& out = r.result.output;
  EXPECT_EQ(out.substr(0, 43), " **************** KALVITRO ***************\n");
  EXPECT_EQ(out.find("Start"), std::string::npos);
  EXPECT_EQ(out.find("end of simulation"), std::string::npos);
  // The report ends with the initial energy lines.
  const std::string end = last_lines(out, 2);
  EXPECT_EQ(end.substr(0, 37), " Total energy initial configuration: ") << out;
  EXPECT_EQ(line_of(end, 2).substr(0, 37), " Total virial initial configuration: ");
  EXPECT_EQ(line_of(end, 2).size(), 37u + 12u);
  EXPECT_TRUE(file_exists("fort.21"));
  EXPECT_FALSE(file_exists("fort.8"));
  EXPECT_TRUE(file_exists("fort.66"));
  EXPECT_EQ(read_file("fort.66"), "");
  EXPECT_EQ(read_file("fort.21").substr(0, 8), " 3.77976");
  EXPECT_EQ(read_file(log_file_name), out);
}

TEST(EndToEnd, CompleteStartUpReport) {
  RunFolder r;
  RunParameters p;
  p.particle_count = 500;
  p.displ_per_cycle = 375;
  p.exch_per_cycle = 125;
  p.sample_interval = 10;
  r.go(p);
  ASSERT_EQ(r.result.exit_status, 0);
  EXPECT_EQ(r.result.output,
            " **************** KALVITRO ***************\n"
            " Initialisation on lattice: \n"
            "       500 particles placed on a lattice\n"
            "  Number of equilibration cycles             :         0\n"
            "  Number of production cycles                :         0\n"
            "  Sample frequency                           :        10\n"
            "\n"
            "  Number of att. to displ. a part. per cycle :       375\n"
            "  Maximum displacement                       :     0.300\n"
            "  Number of att. to exchange part. per cycle :       125\n"
            "\n"
            "\n"
            "  Number of particles                        :       500\n"
            "  Temperature                                :     2.000\n"
            "  Ideal gas pressure reservoir               :     0.756\n"
            "  Density                                    :     0.500\n"
            "  Box length                                 :    10.000\n"
            "\n"
            "  Model parameters: \n"
            "     epsilon: 1.000\n"
            "     sigma  : 1.000\n"
            "     mass   : 1.000\n"
            " Simulations with tail correction: \n"
            " Potential truncated at  Rc =:     2.500\n"
            " Tail corrections:   energy =     -0.268 pressure     -0.267\n"
            "\n"
            "\n"
            "  ******** test random numbers ***********\n"
            "  i,ranf()  1 0.9407527747627884\n"
            "  i,ranf()  2 0.7481264065555038\n"
            "  i,ranf()  3 0.3365652463149049\n"
            "  i,ranf()  4 0.552222961380904\n"
            "  i,ranf()  5 0.2412534575119918\n"
            " Total energy initial configuration:  -1749.49836\n"
            " Total virial initial configuration:  -7173.90415\n");
}

TEST(EndToEnd, NegativeCycleCountClosesThePhaseWithoutCycles) {
  RunFolder r;
  RunParameters p;
  p.equil_cycles = -3;
  r.go(p);
  ASSERT_EQ(r.result.exit_status, 0);
  const std::string& out = r.result.output;
  EXPECT_EQ(count(out, "  Start equilibration \n"), 1);
  EXPECT_EQ(count(out, "Start production"), 0);
  EXPECT_EQ(count(out, " Number of att. to displ. a part.  :"), 0);
  EXPECT_EQ(count(out, " Number of att. to exch. part      :"), 0);
  EXPECT_EQ(count(out, " Total energy end of simulation    : "), 1);
  EXPECT_EQ(count(out, "       difference                  :   0.00000E+00\n"), 2);
  EXPECT_EQ(count(out, "Done"), 0);
}

struct ProgressCase {
  int cycles;
  std::vector<std::string> points;
  friend void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.cycles << " cycles"; }
};

class Progress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, PointsFallOnMultiplesOfAFifth) {
  RunFolder r;
  RunParameters p;
  p.equil_cycles = GetParam().cycles;
  p.prod_cycles = GetParam().cycles;
  r.go(p);
  ASSERT_EQ(r.result.exit_status, 0);
  std::vector<std::string> expected = GetParam().points;
  expected.insert(expected.end(), GetParam().points.begin(), GetParam().points.end());
  EXPECT_EQ(progress_cycles(r.result.output), expected);
  EXPECT_EQ(count(r.result.output, " Max. displ. set to : "), static_cast<int>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Progress,
    ::testing::Values(ProgressCase{5, {"1", "2", "3", "4", "5"}},
                      ProgressCase{10, {"2", "4", "6", "8", "10"}},
                      ProgressCase{12, {"2", "4", "6", "8", "10", "12"}},
                      ProgressCase{13, {"2", "4", "6", "8", "10", "12"}},
                      ProgressCase{9, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
                      ProgressCase{4, {}}),
    [](const auto& info) { return "cycles" + std::to_string(info.param.cycles); });

// Runs that differ in their moves or samples: how often each report line
// appears, the number of lines of the sample file (every run leaves one,
// empty when it takes no samples) and whether the report ends with the
// chemical potential.
struct MixCase {
  const char* name;
  int equil_cycles, prod_cycles, sample_interval, displ_per_cycle, exch_per_cycle;
  std::vector<std::pair<std::string, int>> report_counts;
  int sample_lines;
  bool ends_with_chemical_potential;
  friend void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }
};

class MovesAndSamples : public ::testing::TestWithParam<MixCase> {};

TEST_P(MovesAndSamples, ReportAndSampleFile) {
  const MixCase& c = GetParam();
  RunFolder r;
  RunParameters p;
  p.equil_cycles = c.equil_cycles;
  p.prod_cycles = c.prod_cycles;
  p.sample_interval = c.sample_interval;
  p.displ_per_cycle = c.displ_per_cycle;
  p.exch_per_cycle = c.exch_per_cycle;
  r.go(p);
  ASSERT_EQ(r.result.exit_status, 0) << r.result.output;
  const std::string& out = r.result.output;
  for (const auto& [text, n] : c.report_counts) EXPECT_EQ(count(out, text), n) << text;
  EXPECT_TRUE(file_exists("fort.66"));
  EXPECT_EQ(count(read_file("fort.66"), "\n"), c.sample_lines);
  if (c.ends_with_chemical_potential) {
    const std::string mu = last_lines(out, 2);
    EXPECT_EQ(mu.substr(0, 37), " Excess chemical potential (res.)  : ") << out;
    EXPECT_EQ(line_of(mu, 2).substr(0, 37), " Chemical potential        (res.)  : ");
    EXPECT_EQ(line_of(mu, 2).size(), 37u + 12u);
  }
  if (c.displ_per_cycle == 0) {
    EXPECT_EQ(line_of(read_file("fort.21"), 3), " 0.3");  // the step never changed
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovesAndSamples,
    ::testing::Values(MixCase{"only_exchanges",
                              10,
                              0,
                              1,
                              0,
                              20,
                              {{" Number of att. to displ. a part.  :", 0},
                               {" Number of att. to exch. part      :        200\n", 1},
                               {"Max. displ.", 0}},
                              0,
                              false},
                      MixCase{"only_displacements",
                              10,
                              0,
                              1,
                              10,
                              0,
                              {{" Number of att. to displ. a part.  :        100\n", 1},
                               {"exch. part      :", 0}},
                              0,
                              false},
                      MixCase{"no_moves_at_all",
                              5,
                              5,
                              1,
                              0,
                              0,
                              {{" ======>> Done ", 10}, {"Number of att. to", 2}},
                              5,
                              false},
                      MixCase{"samples_give_the_chemical_potential_after_production",
                              5,
                              10,
                              2,
                              10,
                              5,
                              {{"chemical potential", 1}},
                              5,
                              true},
                      MixCase{"interval_longer_than_the_phase",
                              0,
                              10,
                              11,
                              10,
                              5,
                              {{"chemical potential", 0}},
                              0,
                              false},
                      MixCase{"interval_zero_takes_no_sample",
                              0,
                              10,
                              0,
                              10,
                              5,
                              {{"chemical potential", 0}},
                              0,
                              false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndToEnd, FullAcceptanceOverflowsItsField) {
  RunFolder r;
  RunParameters p;
  p.equil_cycles = 5;
  p.max_displacement = "0.0";
  p.exch_per_cycle = 0;
  r.go(p);
  ASSERT_EQ(r.result.exit_status, 0);
  EXPECT_EQ(count(r.result.output, " success:         50(= *****%)\n"), 1);
}

TEST(EndToEnd, LowActivityEmptiesTheBoxAndGoesOn) {
  RunFolder r;
  RunParameters p;
  p.particle_count = 20;
  p.reservoir_pressure = "1e-12";
  p.equil_cycles = 50;
  p.prod_cycles = 10;
  p.displ_per_cycle = 5;
  p.exch_per_cycle = 20;
  r.go(p);
  ASSERT_EQ(r.result.exit_status, 0) << r.result.output;
  const std::string& out = r.result.output;
  EXPECT_NE(out.find(" ======>> Done  10  out of  10 0\n"), std::string::npos);
  EXPECT_EQ(count(read_file("fort.66"), " 0 0 0\n"), 10);
  EXPECT_EQ(out.find("chemical potential"), std::string::npos);
  EXPECT_EQ(out.find("PROBLEMS"), std::string::npos);
  EXPECT_EQ(line_of(read_file("fort.21"), 2), " 0");
  EXPECT_EQ(count(read_file("fort.21"), "\n"), 3);
}

TEST(EndToEnd, CapacityErrorEndsTheRunWithoutAFinalConfiguration) {
  RunFolder r;
  RunParameters p;
  p.particle_count = 10000;
  p.density = "0.0001";
  p.temperature = "1.0";
  p.reservoir_pressure = "1.0";
  p.equil_cycles = 5;
  p.displ_per_cycle = 0;
  p.exch_per_cycle = 5;
  r.go(p);
  EXPECT_EQ(r.result.exit_status, 1);
  const std::string& out = r.result.output;
  EXPECT_TRUE(out.ends_with("\n  ERROR: array npmax too small\n")) << out;
  EXPECT_FALSE(file_exists("fort.21"));
}

TEST(EndToEnd, RestartReadsTheFinalConfigurationBackBitForBit) {
  RunFolder r;
  RunParameters p;
  p.equil_cycles = 10;
  p.prod_cycles = 10;
  r.go(p);
  ASSERT_EQ(r.result.exit_status, 0);
  const std::string final_configuration = read_file("fort.21");
  std::filesystem::copy_file("fort.21", "fort.11");
  RunParameters again;
  again.start_from_file = 1;
  r.go(again);
  ASSERT_EQ(r.result.exit_status, 0);
  EXPECT_NE(r.result.output.find("  read conf from disk \n Requested density:  0.50"),
            std::string::npos);
  EXPECT_EQ(read_file("fort.21"), final_configuration);
}

TEST(EndToEnd, SameInputsGiveIdenticalOutputs) {
  RunParameters p;
  p.equil_cycles = 10;
  p.prod_cycles = 15;
  p.sample_interval = 3;
  std::string outputs[2][4];
  for (auto& o : outputs) {
    RunFolder r;
    r.go(p);
    ASSERT_EQ(r.result.exit_status, 0);
    o[0] = r.result.output;
    o[1] = read_file("fort.8");
    o[2] = read_file("fort.21");
    o[3] = read_file("fort.66");
    EXPECT_EQ(r.result.output.find("PROBLEMS"), std::string::npos);
  }
  for (int k = 0; k < 4; ++k) EXPECT_EQ(outputs[0][k], outputs[1][k]) << k;
}

TEST(EndToEnd, BadInputStopsWithOneLineAndLeavesEarlierFilesIntact) {
  RunFolder r;
  test::write_file("fort.21", " earlier\n");
  test::write_file("fort.15", "header\n0 10 10 1\n");
  test::write_file("fort.25", "h\nT F\nh\n1 1 1 2.5\n");
  r.result = test::run_kalvitro();
  EXPECT_EQ(r.result.exit_status, 1);
  EXPECT_EQ(r.result.output,
            " **************** KALVITRO ***************\n"
            " ERROR: fort.15 line 3: expected an integer (seed), found end of file\n");
  EXPECT_EQ(read_file("fort.21"), " earlier\n");
}

// A report that cannot be written on standard output (a full disk behind a
// redirection, or a pipe whose reader has gone, as in `kalvitro | head`)
// stops the run at its first flush, not at its end: a run of no cycles at
// its end, a long one at its first progress point, with the line on
// standard error and at the end of kalvitro.log, and status 1 (never a
// death by SIGPIPE).
TEST(EndToEnd, ReportThatCannotBeWrittenIsAFailure) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // A pipe whose read end is closed before the run starts: every write fails.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  struct Destination {
    std::string redirect;
    std::string why;
  };
  const Destination destinations[] = {
      {"> /dev/full", "No space left on device"},
      {">&" + std::to_string(ends[1]), "Broken pipe"},
  };
  for (const Destination& d : destinations) {
    const std::string line =
        " ERROR: cannot write the report on standard output: " + d.why + "\n";
    for (const int cycles : {0, 5000}) {
      RunFolder r;
      RunParameters p;
      p.equil_cycles = cycles;
      p.prod_cycles = cycles;
      p.displ_per_cycle = 200;
      p.exch_per_cycle = 50;
      test::write_parameters(p, ModelParameters{});
      const std::string command = "cd '" + r.dir.path() + "' && '" KALVITRO_BINARY "' " +
                                  d.redirect + " 2> err.txt < /dev/null";
      const int status = std::system(command.c_str());
      ASSERT_TRUE(WIFEXITED(status)) << d.redirect;
      EXPECT_EQ(WEXITSTATUS(status), status_error) << d.redirect << " " << cycles;
      EXPECT_EQ(read_file("err.txt"), line) << cycles;
      const std::string log = read_file(log_file_name);
      EXPECT_TRUE(log.ends_with("\n" + line)) << log;
      if (cycles != 0) {
        // Stopped at the first progress point of equilibration.
        EXPECT_EQ(count(log, " ======>> Done "), 1) << log;
        EXPECT_FALSE(file_exists("fort.21"));
      }
    }
  }
  close(ends[1]);
}

// A sample file that grows past the file size limit (`ulimit -f`, as a batch
// system may set it) is a full disk, not a death by SIGXFSZ in the middle of
// a line: the file keeps its whole lines, the report file ends with the
// error line, and the status is 1.
TEST(EndToEnd, FileSizeLimitIsAFailureWithWholeLines) {
  RunFolder r;
  RunParameters p;
  p.equil_cycles = 0;
  p.prod_cycles = 2000;  // about 70 KB of samples
  test::write_parameters(p, ModelParameters{});
  const std::string command = "cd '" + r.dir.path() + "' && bash -c \"ulimit -f 16 && exec '" +
                              KALVITRO_BINARY + "'\" > /dev/null 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), status_error);
  const std::string samples = read_file("fort.66");
  EXPECT_GT(samples.size(), 16000u);
  EXPECT_LE(samples.size(), 16384u);
  EXPECT_TRUE(samples.ends_with("\n")) << last_lines(samples, 1);
  EXPECT_TRUE(read_file(log_file_name).ends_with("\n ERROR: cannot write fort.66: File too large\n"))
      << last_lines(read_file(log_file_name), 2);
  EXPECT_FALSE(file_exists("fort.21"));
}

// fort.21 tells a finished run, so it is the last file a run writes: a run
// whose last samples (held to the end: a phase of 4 cycles has no progress
// point) cannot be written ends with status 1 and without fort.21.
TEST(EndToEnd, FinalConfigurationComesAfterTheLastSamples) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  RunFolder r;
  std::filesystem::create_symlink("/dev/full", "fort.66");
  RunParameters p;
  p.equil_cycles = 0;
  p.prod_cycles = 4;
  r.go(p);
  EXPECT_EQ(r.result.exit_status, status_error);
  EXPECT_TRUE(r.result.output.ends_with(" ERROR: cannot write fort.66: No space left on device\n"))
      << last_lines(r.result.output, 1);
  EXPECT_FALSE(file_exists("fort.21"));
}

// ---- Nothing stale ----------------------------------------------------------

// A run that takes no samples in a folder where an earlier run took some:
// once its set-up is accepted the sample file starts empty, and the
// earlier run's snapshot and final configuration are gone (this run writes
// its own, or none), so nothing of the earlier run passes for this one's.
struct StaleCase {
  const char* name;
  int equil_cycles, prod_cycles, sample_interval;
  bool snapshot;  // this run writes fort.8 itself
  friend void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }
};

class NothingStale : public ::testing::TestWithParam<StaleCase> {};

TEST_P(NothingStale, RunWithoutSamplesLeavesAnEmptySampleFile) {
  const StaleCase& c = GetParam();
  RunFolder r;
  RunParameters earlier;
  earlier.equil_cycles = 5;
  earlier.prod_cycles = 10;
  r.go(earlier);
  ASSERT_EQ(r.result.exit_status, 0);
  ASSERT_EQ(count(read_file("fort.66"), "\n"), 10);
  RunParameters p;
  p.equil_cycles = c.equil_cycles;
  p.prod_cycles = c.prod_cycles;
  p.sample_interval = c.sample_interval;
  p.temperature = "5.0";
  r.go(p);
  ASSERT_EQ(r.result.exit_status, 0) << r.result.output;
  EXPECT_TRUE(file_exists("fort.66"));
  EXPECT_EQ(read_file("fort.66"), "");
  EXPECT_EQ(file_exists("fort.8"), c.snapshot);
  EXPECT_TRUE(file_exists("fort.21"));
  EXPECT_EQ(read_file(log_file_name), r.result.output);
  EXPECT_NE(r.result.output.find("5.000"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, NothingStale,
                         ::testing::Values(StaleCase{"no_production", 10, 0, 1, true},
                                           StaleCase{"interval_zero", 0, 10, 0, true},
                                           StaleCase{"interval_beyond_production", 0, 3, 4,
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused start changes nothing in the folder, kalvitro.log included.
TEST(NothingStale, RefusedStartLeavesTheEarlierRunsFiles) {
  RunFolder r;
  RunParameters earlier;
  earlier.equil_cycles = 5;
  earlier.prod_cycles = 10;
  r.go(earlier);
  ASSERT_EQ(r.result.exit_status, 0);
  const std::string files[] = {"fort.8", "fort.21", "fort.66", log_file_name};
  std::vector<std::string> before;
  for (const std::string& name : files) before.push_back(read_file(name));
  RunParameters refused = earlier;
  refused.temperature = "-1";
  r.go(refused);
  ASSERT_EQ(r.result.exit_status, status_error);
  for (std::size_t k = 0; k < before.size(); ++k) EXPECT_EQ(read_file(files[k]), before[k]) << files[k];
}

// ---- Results that are not finite numbers -----------------------------------

// A state point whose chemical potential is not a finite number finishes its
// report and files, and then ends with status 1 and a last line that names
// the quantity, never with status 0.
struct NonFiniteCase {
  const char* name;
  RunParameters run;
  ModelParameters model;
  const char* last_line;
  friend void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.name; }
};

class NonFiniteResult : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteResult, EndsWithStatusOneAndNamesTheQuantity) {
  const NonFiniteCase& c = GetParam();
  RunFolder r;
  r.go(c.run, c.model);
  EXPECT_EQ(r.result.exit_status, status_error) << r.result.output;
  const std::string& out = r.result.output;
  EXPECT_EQ(last_lines(out, 1), std::string(c.last_line) + "\n") << out;
  EXPECT_NE(out.find(" Chemical potential        (res.)  : "), std::string::npos);
  EXPECT_EQ(read_file(log_file_name), out);
  EXPECT_TRUE(file_exists("fort.21"));
  EXPECT_EQ(count(read_file("fort.66"), "\n"), c.run.prod_cycles);
}

RunParameters short_production(const char* temperature, const char* density,
                               const char* reservoir_pressure, int particles) {
  RunParameters p;
  p.equil_cycles = 5;
  p.prod_cycles = 5;
  p.particle_count = particles;
  p.temperature = temperature;
  p.density = density;
  p.reservoir_pressure = reservoir_pressure;
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NonFiniteResult,
    ::testing::Values(
        // ln(z)/beta and ln<rho>/beta both overflow to -infinity.
        NonFiniteCase{"extreme_state_point", short_production("1e306", "1e-270", "1e36", 1),
                      ModelParameters{"F", "F"},
                      " ERROR: the excess chemical potential is not a finite number: NaN"},
        // An empty reservoir: ln(0) = -infinity.
        NonFiniteCase{"empty_reservoir", short_production("2.0", "0.5", "0", 20), ModelParameters{},
                      " ERROR: the excess chemical potential is not a finite number: -Infinity"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndToEnd, NegativeSeedStopsAtTheGeneratorCheck) {
  RunFolder r;
  RunParameters p;
  p.seed = -111;
  r.go(p);
  EXPECT_EQ(r.result.exit_status, 1);
  const std::string& out = r.result.output;
  EXPECT_EQ(out.find("test random numbers"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 34), "*** Random number is negative ***\n");
}

// Short fixed-seed runs whose whole report and files are kept in
// tests/golden: any change of a bit in the results shows here.
class Golden : public ::testing::TestWithParam<const char*> {};

TEST_P(Golden, ReportAndFilesAreUnchanged) {
  const std::string source = std::string(KALVITRO_SOURCE_DIR) + "/tests/golden/" + GetParam();
  RunFolder r;
  for (const char* name : {"fort.15", "fort.25", "fort.11"})
    if (file_exists(source + "/" + name)) std::filesystem::copy_file(source + "/" + name, name);
  r.result = test::run_kalvitro();
  EXPECT_EQ(r.result.exit_status, 0);
  EXPECT_EQ(r.result.output, read_file(source + "/report.txt"));
  EXPECT_EQ(read_file(log_file_name), r.result.output);
  for (const char* name : {"fort.8", "fort.21", "fort.66"}) {
    if (file_exists(source + "/" + name)) {
      EXPECT_EQ(read_file(name), read_file(source + "/" + name)) << name;
    } else {
      EXPECT_FALSE(file_exists(name)) << name;
    }
  }
}

#ifdef KALVITRO_SANITIZED
const char* const golden_runs[] = {"lattice_tail", "stored_shift"};
#else
// The shipped example too (a few seconds; the plain build only).
const char* const golden_runs[] = {"lattice_tail", "stored_shift", "example"};
#endif
INSTANTIATE_TEST_SUITE_P(Runs, Golden, ::testing::ValuesIn(golden_runs),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kalvitro
