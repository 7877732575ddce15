// kalvitro-sweep and the sweep commands of kalvitro-analyze: run folders from
// a table, hostile tables, verification of finished runs, the summary,
// replicas, reruns, and a sweep stopped in every way.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/names.h"
#include "platform/platform.h"
#include "random/random.h"
#include "tests/helpers.h"
#include "tools/analyze/sweep.h"

extern char** environ;

namespace kalvitro {
namespace {

test::RunResult sweep(const std::string& arguments) {
  return test::run_program(KALVITRO_SWEEP, arguments);
}

test::RunResult analyze(const std::string& arguments) {
  return test::run_program(KALVITRO_ANALYZE, arguments);
}

bool have_parallel() {
  return std::system("command -v parallel > /dev/null 2>&1") == 0;
}

const char* const header =
    "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,prod_cycles,"
    "sample_interval,seed,cutoff,tail,shift\n";

// table.csv of one small row, "a".
// Stand-ins for Slurm's sbatch and squeue (shell script bodies) in
// DIR/bin; returns that folder, to be put first on PATH.
std::string stand_in_slurm(const test::TempDir& dir, const std::string& squeue,
                           const std::string& sbatch = "echo 42") {
  const std::string bin = dir.path() + "/bin";
  std::filesystem::create_directory(bin);
  test::write_file("bin/squeue", "#!/bin/sh\n" + squeue + "\n");
  test::write_file("bin/sbatch", "#!/bin/sh\n" + sbatch + "\n");
  EXPECT_EQ(std::system("chmod +x bin/squeue bin/sbatch"), 0);
  return bin;
}

void write_one_row_table() {
  test::write_file("table.csv", std::string(header) + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n");
}

// Two samples of a finished run, as the tests of marked runs use them.
const char* const two_samples = " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.5\n";

// Marks the run in `folder` done as a finished run that left `samples`:
// its report and sample file, then run-check; whether run-check marked it.
bool mark_done(const std::string& folder, const std::string& samples = two_samples) {
  test::write_file(folder + "/report.txt", " report\n");
  test::write_file(folder + "/fort.66", samples);
  return analyze("run-check " + folder + " 0").exit_status == 0;
}

const char* const summary_header =
    "name,status,replicas,samples,rho,rho_err,rho_spread,rho_plateau,energy,energy_err,"
    "energy_spread,energy_plateau,pressure,pressure_err,pressure_spread,pressure_plateau,"
    "beta_mu_ex,beta_mu_ex_err,beta_mu_ex_spread,replicas_agree,reason";

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The line of `text` that starts with `start`, or "".
std::string line_starting(const std::string& text, const std::string& start) {
  size_t at = text.rfind("\n" + start, std::string::npos);
  if (text.compare(0, start.size(), start) == 0)
    at = 0;
  else if (at == std::string::npos)
    return "";
  else
    ++at;
  return text.substr(at, text.find('\n', at) - at);
}

TEST(Sweep, RunsEveryRowSummarisesAndSkipsFinishedRowsOnARerun) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (make setup)";
  test::TempDir dir;
  // Leading zeros are decimal: 040 particles, seed 011.
  test::write_file("table.csv", std::string(header) +
                                    "dilute,2.0,0.1,040,0.05,20,100,5,011,2.5,T,F\n"
                                    "dense,2.0,0.756,60,0.5,20,100,5,12,2.5,.true.,t\n");
  test::RunResult r = sweep("--jobs 2 table.csv");
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error;
  EXPECT_TRUE(test::file_exists("sweep/dilute/fort.66"));
  EXPECT_EQ(test::read_file("sweep/dense/fort.25"),
            "use_tail use_shift\nT T\nepsilon sigma mass cutoff\n1.0 1.0 1.0 2.5\n");
  // 3/4 and 1/4 of the particle count per cycle unless the table says otherwise.
  EXPECT_EQ(test::read_file("sweep/dilute/fort.15"),
            "start_from_file equil_cycles prod_cycles sample_interval seed\n0 20 100 5 11\n"
            "max_displacement\n0.3\ndispl_per_cycle exch_per_cycle\n30 10\n"
            "particle_count temperature density reservoir_pressure\n40 2.0 0.05 0.1\n");
  const std::string summary = test::read_file("sweep/summary.csv");
  EXPECT_EQ(first_line(summary), summary_header);
  EXPECT_EQ(line_starting(summary, "dilute,").substr(0, 19), "dilute,done,1,20,0.") << summary;
  EXPECT_EQ(line_starting(summary, "dense,").substr(0, 18), "dense,done,1,20,0.") << summary;
  EXPECT_NE(r.output.find("beta mu_ex"), std::string::npos);
  // The marker holds the checksum of the inputs and the sample count.
  EXPECT_EQ(test::read_file("sweep/dense/.done").substr(0, 7), "inputs ");
  EXPECT_NE(test::read_file("sweep/dense/.done").find("\nsamples 20\n"), std::string::npos);

  const std::string first = test::read_file("sweep/dense/report.txt");
  test::RunResult again = sweep("table.csv");
  ASSERT_EQ(again.exit_status, 0);
  EXPECT_NE(again.output.find("dense: finished earlier, skipped"), std::string::npos);
  EXPECT_NE(again.output.find("dilute: finished earlier, skipped"), std::string::npos);
  EXPECT_EQ(test::read_file("sweep/summary.csv"), summary);
  // A changed row runs again from its start (a checkpoint of its old inputs
  // is never continued); the other stays.
  test::write_file("sweep/dense/kalvitro.checkpoint", "of the old inputs");
  test::write_file("table.csv", std::string(header) +
                                    "dilute,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"
                                    "dense,2.0,0.756,60,0.5,20,100,5,99,2.5,T,T\n");
  test::RunResult changed = sweep("table.csv");
  ASSERT_EQ(changed.exit_status, 0);
  EXPECT_NE(changed.output.find("dilute: finished earlier, skipped"), std::string::npos);
  EXPECT_NE(changed.output.find("1 of 2 runs to do"), std::string::npos);
  EXPECT_NE(test::read_file("sweep/dense/report.txt"), first);
  EXPECT_EQ(changed.error.find("continuing from its checkpoint"), std::string::npos);
  EXPECT_NE(line_starting(test::read_file("sweep/summary.csv"), "dense,"),
            line_starting(summary, "dense,"));
}

struct HostileTable {
  const char* name;
  std::string table;  // the whole file
  std::string message;
  friend void PrintTo(const HostileTable& h, std::ostream* os) { *os << h.name; }
};

class SweepRefuses : public ::testing::TestWithParam<HostileTable> {};

// A table with any fault is refused whole, with the line and the column, and
// nothing is made: no sweep folder, no run, no file from a cell.
TEST_P(SweepRefuses, BeforeWritingAnything) {
  test::TempDir dir;
  const HostileTable& h = GetParam();
  test::write_file("table.csv", h.table);
  test::RunResult r = sweep("table.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error, "kalvitro-analyze: table.csv line " + h.message + "\n");
  EXPECT_FALSE(test::file_exists("sweep"));
  EXPECT_FALSE(test::file_exists("pwned"));
}

const std::string row = "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n";
const std::string windowed =
    "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,prod_cycles,"
    "sample_interval,seed,cutoff,tail,shift,n_min,n_max,windows\n";
const std::string windowed_options =
    "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,prod_cycles,"
    "sample_interval,seed,cutoff,tail,shift,n_min,n_max,bias_interval,luxury\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepRefuses,
    ::testing::Values(
        HostileTable{"escape",
                     header + std::string("../escape,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: expected a folder name (a letter or digit, then letters, digits, '_', "
                     "'-', '.'; no blanks) for 'name', found '../escape'"},
        // '-' and '.' go after the first character only (an option, a hidden
        // folder): the message said they were letters like any other.
        HostileTable{"dash_first",
                     header + std::string("-x,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: expected a folder name (a letter or digit, then letters, digits, '_', "
                     "'-', '.'; no blanks) for 'name', found '-x'"},
        HostileTable{"blank_in_name",
                     header + std::string("a b,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: expected a folder name (a letter or digit, then letters, digits, '_', "
                     "'-', '.'; no blanks) for 'name', found 'a b'"},
        HostileTable{"reserved_name",
                     header + std::string("summary.csv,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: the name 'summary.csv' is reserved for the sweep's own files"},
        HostileTable{"not_a_number",
                     header + std::string("a,2.0,0.1,4x,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: expected a whole number for 'particle_count', found '4x'"},
        // Cells that echo would have eaten.
        HostileTable{"dash_n", header + std::string("a,2.0,0.1,-n,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: expected a whole number for 'particle_count', found '-n'"},
        HostileTable{"dash_e", header + std::string("a,-e,0.1,40,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: expected a number for 'temperature', found '-e'"},
        HostileTable{"dash_E", header + std::string("a,2.0,0.1,40,0.05,20,100,5,11,2.5,-E,F\n"),
                     "2: expected T or F for 'tail', found '-E'"},
        HostileTable{"command",
                     header + std::string("a,2.0,$(touch pwned),40,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: expected a number for 'reservoir_pressure', found '$(touch pwned)'"},
        HostileTable{"out_of_range",
                     header + std::string("a,2.0,0.1,40,0.05,20,100,5,2147483648,2.5,T,F\n"),
                     "2: expected a whole number for 'seed', found '2147483648'"},
        HostileTable{"missing_required",
                     header + std::string("a,2.0,0.1,40,0.05,20,100,5,,2.5,T,F\n"),
                     "2: no value for 'seed'"},
        HostileTable{"twice", header + row + row, "3: name 'a' is used twice"},
        HostileTable{"twice_in_case", header + row + "A" + row.substr(1),
                     "3: name 'A' is used twice ('a' differs only in case: where case is "
                     "ignored, they share a folder)"},
        HostileTable{"own_file_in_case",
                     header + std::string("Summary.CSV") + row.substr(1),
                     "2: the name 'Summary.CSV' is reserved for the sweep's own files"},
        HostileTable{"long_name", header + std::string(101, 'x') + row.substr(1),
                     "2: the name in 'name' has 101 characters; a run folder's name has at most "
                     "100"},
        HostileTable{"extra_cell", header + row + "b,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,7\n",
                     "3: cell 13 '7' has no column (the header names 12)"},
        HostileTable{"misspelt_column",
                     "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,"
                     "prod_cycles,sample_intervall,seed,cutoff,tail,shift\n" +
                         row,
                     "1: unknown column 'sample_intervall' (column 8; known columns: name, "
                     "temperature, reservoir_pressure, particle_count, density, equil_cycles, "
                     "prod_cycles, seed, cutoff, tail, shift, sample_interval, max_displacement, "
                     "displ_per_cycle, exch_per_cycle, epsilon, sigma, mass, n_min, n_max, "
                     "windows, bias_interval, luxury)"},
        HostileTable{"missing_column", "name,temperature\nx,2.0\n",
                     "1: missing column 'reservoir_pressure'"},
        HostileTable{"nul_bytes", std::string(header) + std::string(8, '\0') + "\n",
                     "2: a NUL byte (this is not a text table)"},
        // Names of the files the sweep writes beside the run folders, and the
        // files they are written to before the rename.
        HostileTable{"summary_tmp",
                     header + std::string("summary.csv.tmp,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: the name 'summary.csv.tmp' is reserved for the sweep's own files"},
        HostileTable{"runs_tmp",
                     header + std::string("runs.csv.tmp,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: the name 'runs.csv.tmp' is reserved for the sweep's own files"},
        HostileTable{"todo_tmp",
                     header + std::string("todo.txt.tmp,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: the name 'todo.txt.tmp' is reserved for the sweep's own files"},
        HostileTable{"todo", header + std::string("todo.txt,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: the name 'todo.txt' is reserved for the sweep's own files"},
        HostileTable{"slurm", header + std::string("slurm,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: the name 'slurm' is reserved for the sweep's own files"},
        // A range cut into windows: a count of windows, with a range that holds them.
        HostileTable{"windows_zero", windowed + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,0,40,0\n",
                     "2: expected a whole number from 1 to 1000 for 'windows', found '0'"},
        HostileTable{"windows_too_many",
                     windowed + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,0,40,1001\n",
                     "2: expected a whole number from 1 to 1000 for 'windows', found '1001'"},
        HostileTable{"windows_not_whole",
                     windowed + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,0,40,2.5\n",
                     "2: expected a whole number for 'windows', found '2.5'"},
        HostileTable{"windows_without_range",
                     windowed + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,,,3\n",
                     "2: 'windows' cuts the window n_min..n_max: give 'n_min' and 'n_max'"},
        HostileTable{"windows_too_narrow",
                     windowed + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,10,14,3\n",
                     "2: the window 10..14 cannot be cut into 3 windows of at least 2 counts each "
                     "(n_min >= 0, n_max - n_min + 1 >= 2 * windows)"},
        HostileTable{"windows_reversed",
                     windowed + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,30,10,2\n",
                     "2: the window 30..10 cannot be cut into 2 windows of at least 2 counts each "
                     "(n_min >= 0, n_max - n_min + 1 >= 2 * windows)"},
        HostileTable{"windows_without_box",
                     windowed + "a,2.0,0.1,0,0.05,20,100,5,11,2.5,T,F,0,40,2\n",
                     "2: a row cut into windows needs a box: particle_count >= 1 and density > 0"},
        // A window's bias interval and the generator's luxury, as fort.16 takes them.
        HostileTable{"luxury_below_24",
                     windowed_options + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,0,40,1,23\n",
                     "2: expected a whole number from 24 to 10000 for 'luxury', found '23'"},
        HostileTable{"bias_interval_negative",
                     windowed_options + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,0,40,-1,223\n",
                     "2: expected a whole number of 0 or more for 'bias_interval', found '-1'"},
        HostileTable{"luxury_without_window",
                     windowed_options + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,,,,389\n",
                     "2: 'luxury' belongs to a window: give 'n_min' and 'n_max'"},
        // Window k takes seed + k - 1: the last seed must fit.
        HostileTable{"windows_seed_room",
                     windowed + "a,2.0,0.1,40,0.05,20,100,5,2147483646,2.5,T,F,0,40,3\n",
                     "2: seed 2147483646 leaves no room for 3 x 1 runs (windows x replicas)"},
        // Seeds kalvitro stops on ("Random number is negative"): 1366 s + 150889
        // wraps below 0 in 32 bits, for a large seed or one below -110.
        HostileTable{"seed_refused_large",
                     header + std::string("a,2.0,0.1,40,0.05,20,100,5,2000000,2.5,T,F\n"),
                     "2: seed 2000000 is one the generator refuses (its first congruential step "
                     "is negative)"},
        HostileTable{"seed_refused_negative",
                     header + std::string("a,2.0,0.1,40,0.05,20,100,5,-111,2.5,T,F\n"),
                     "2: seed -111 is one the generator refuses (its first congruential step "
                     "is negative)"},
        // 1571985 is the largest seed taken from 0 up; window 2 would get 1571986.
        HostileTable{"windows_seed_refused",
                     windowed + "a,2.0,0.1,40,0.05,20,100,5,1571985,2.5,T,F,0,40,3\n",
                     "2: seed 1571985 gives run 2 of 3 (windows x replicas) the seed 1571986, "
                     "one the generator refuses (its first congruential step is negative)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The run folders are handed to GNU parallel one a line, not as arguments:
// a sweep whose list of folders passes the kernel's bound on a command line
// (2 MB by default; here the smallest the kernel allows, 128 kB, under a
// 512 kB stack, with 48 folders of 3400 characters) had every run left
// undone ("setpriv: Argument list too long").
TEST(Sweep, AListOfFoldersBeyondTheCommandLineBoundStillRuns) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (make setup)";
  test::TempDir dir;
  std::string deep;
  for (int level = 0; level < 14; ++level) deep += (level > 0 ? "/" : "") + std::string(240, 'd');
  std::filesystem::create_directories(deep);
  std::string table = header;
  for (int k = 1; k <= 48; ++k)
    table += "p" + std::to_string(k) + ",2.0,0.1,40,0.05,20,100,5," + std::to_string(k) +
             ",2.5,T,F\n";
  test::write_file("table.csv", table);
  const test::RunResult r = test::run_program(
      "bash", "-c 'ulimit -s 512 && exec \"$0\" --jobs 2 table.csv --out " + deep + "/sw' '" +
                  KALVITRO_SWEEP + "'");
  EXPECT_EQ(r.exit_status, 0) << r.error.substr(0, 2000);
  EXPECT_EQ(r.error.find("Argument list too long"), std::string::npos);
  for (int k = 1; k <= 48; ++k)
    EXPECT_TRUE(test::file_exists(deep + "/sw/p" + std::to_string(k) + "/.done")) << k;
}

// Replicas take the seeds seed .. seed + N - 1: a row without room for them
// is a fault of the table, refused before anything is made.
TEST(Sweep, ASeedWithoutRoomForTheReplicasIsRefusedBeforeWritingAnything) {
  test::TempDir dir;
  test::write_file("table.csv",
                   header + std::string("a,2.0,0.1,40,0.05,20,100,5,2147483646,2.5,T,F\n"));
  test::RunResult r = sweep("--replicas 3 table.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error,
            "kalvitro-analyze: table.csv line 2: seed 2147483646 leaves no room for 3 replicas\n");
  EXPECT_FALSE(test::file_exists("sweep"));
}

// ---- verification of a finished run ---------------------------------------

struct Finished {
  const char* name;
  int status;           // kalvitro's exit status
  const char* report;   // report.txt
  std::string samples;  // fort.66; "none" for no file
  const char* reason;   // "" when the run is sound
  friend void PrintTo(const Finished& f, std::ostream* os) { *os << f.name; }
};

class RunCheck : public ::testing::TestWithParam<Finished> {};

TEST_P(RunCheck, MarksDoneOnlyASoundRun) {
  test::TempDir dir;
  const Finished& f = GetParam();
  test::write_parameters(test::RunParameters{}, test::ModelParameters{});
  test::write_file("report.txt", f.report);
  if (f.samples != "none") test::write_file("fort.66", f.samples);
  test::write_file(".done", "inputs 0000\nsamples 1\n");  // left by an earlier run
  test::RunResult r = analyze("run-check . " + std::to_string(f.status));
  if (std::string(f.reason).empty()) {
    EXPECT_EQ(r.exit_status, 0) << r.error;
    EXPECT_FALSE(test::file_exists(".failed"));
    const std::string mark = test::read_file(".done");
    EXPECT_EQ(mark.substr(0, 7), "inputs ");
    EXPECT_EQ(mark.size(), 7u + 16u + 1u + std::string("samples 2\n").size()) << mark;
  } else {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_FALSE(test::file_exists(".done"));
    EXPECT_EQ(test::read_file(".failed"), std::string(f.reason) + "\n");
    EXPECT_EQ(r.error, "kalvitro-analyze: .: " + std::string(f.reason) + "\n");
  }
}

const char* const two = " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.5\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RunCheck,
    ::testing::Values(
        Finished{"sound", 0, " report\n", two, ""},
        Finished{"error", 1, " report\n  ERROR: fort.15 line 2: expected an integer\n", two,
                 "kalvitro ended with status 1: ERROR: fort.15 line 2: expected an integer"},
        Finished{"problems_status", 2, " report\n PROBLEMS ENERGY   1.0 2.0\n", two,
                 "kalvitro ended with status 2: PROBLEMS ENERGY   1.0 2.0"},
        Finished{"problems_line", 0, " report\n PROBLEMS ENERGY   NaN\n", two,
                 "the run printed PROBLEMS ENERGY   NaN"},
        Finished{"killed", 137, " report\n", two, "kalvitro was stopped by signal 9"},
        Finished{"no_samples", 0, " report\n", "",
                 "./fort.66: no samples (the run took none, or "
                 "the file is empty)"},
        Finished{"no_sample_file", 0, " report\n", "none",
                 "cannot open ./fort.66: No such file or directory"},
        Finished{"torn", 0, " report\n", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.4",
                 "./fort.66 line 2: torn sample line (the file ends inside it), found ' 20 -3.2 "
                 "1.1 0.4'"},
        Finished{"nul_bytes", 0, " report\n", std::string(" 10 -3.1 1.0 0.5\n\0\0\0\0\n", 22),
                 "./fort.66 line 2: expected 4 numbers (cycle, energy per particle, pressure, "
                 "density), found '?\?\?\?'"},
        // One sound sample has no error bar: the reason says so, not that a
        // number is not finite.
        Finished{"one_sample", 0, " report\n", " 10 -3.1 1.0 0.5\n",
                 "one sample: no error bar can be estimated (a run needs at least two: more "
                 "production cycles or a shorter sample_interval)"},
        // Samples each finite whose sum is not: the reason names the quantity.
        // (Samples of one value have it as their mean, 1e308 too: these differ.)
        Finished{"mean_overflows", 0, " report\n", " 10 -3.1 1e308 0.5\n 20 -3.2 1.5e308 0.5\n",
                 "non-finite results: the mean or error of the pressure is not a finite number"},
        Finished{"not_finite", 0, " report\n", " 10 -3.1 1.0 0.5\n 20 nan 1.1 0.5\n",
                 "./fort.66 line 2: expected 4 numbers (cycle, energy per particle, pressure, "
                 "density), found ' 20 nan 1.1 0.5'"}),
    [](const auto& info) { return std::string(info.param.name); });

// run-check refuses what is no run folder, or no exit status, before it
// touches a mark: a folder without parameter files (an empty name would be
// the root folder) got a .failed of its own, and a status past 255 was taken
// for another (4294967427 for 131: "stopped by signal 3").
struct NoRunCheck {
  const char* name;
  // After run-check, in a folder holding a run in "run", a run's report and
  // samples without parameter files in "samples", and with fort.15 alone in "half".
  const char* arguments;
  const char* message;
  friend void PrintTo(const NoRunCheck& c, std::ostream* os) { *os << c.name; }
};

class RunCheckRefuses : public ::testing::TestWithParam<NoRunCheck> {};

TEST_P(RunCheckRefuses, WithNothingMarked) {
  test::TempDir dir;
  const NoRunCheck& c = GetParam();
  for (const char* folder : {"run", "samples", "half"}) {
    std::filesystem::create_directory(folder);
    test::write_file(std::string(folder) + "/report.txt", " report\n");
    test::write_file(std::string(folder) + "/fort.66", two_samples);
  }
  test::write_file("run/fort.15", "h\n");
  test::write_file("run/fort.25", "h\n");
  test::write_file("half/fort.15", "h\n");
  test::write_file("run/.done", "inputs 0000\nsamples 2\n");
  const test::RunResult r = analyze(std::string("run-check ") + c.arguments);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error, std::string("kalvitro-analyze: ") + c.message + "\n");
  EXPECT_EQ(test::read_file("run/.done"), "inputs 0000\nsamples 2\n");
  for (const char* mark : {"run/.failed", "samples/.done", "samples/.failed", "half/.done",
                           "half/.failed", ".done", ".failed"})
    EXPECT_FALSE(test::file_exists(mark)) << mark;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunCheckRefuses,
    ::testing::Values(
        NoRunCheck{"empty_name", "'' 0",
                   "the run folder '' has a newline or another control character in its name "
                   "(or none at all)"},
        NoRunCheck{"no_parameter_files", "samples 0", "samples is not a run folder (no fort.15)"},
        NoRunCheck{"no_model_file", "half 0", "half is not a run folder (no fort.25)"},
        NoRunCheck{"a_file", "run/report.txt 0",
                   "run/report.txt is not a run folder (no such directory)"},
        NoRunCheck{"the_working_folder", ". 0", ". is not a run folder (no fort.15)"},
        NoRunCheck{"status_256", "run 256",
                   "run-check needs an exit status from 0 to 255, not '256'"},
        NoRunCheck{"status_wrapping_to_a_signal", "run 4294967427",
                   "run-check needs an exit status from 0 to 255, not '4294967427'"},
        NoRunCheck{"status_huge", "run 99999999999999999999",
                   "run-check needs an exit status from 0 to 255, not '99999999999999999999'"},
        NoRunCheck{"status_hex", "run 0x10",
                   "run-check needs an exit status from 0 to 255, not '0x10'"},
        NoRunCheck{"status_empty", "run ''",
                   "run-check needs an exit status from 0 to 255, not ''"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file the tools find in a sweep or run folder is read only when it is a
// regular file: a FIFO there (runs.csv, a run's fort.66, the lnpi.csv beside
// the samples) made the summary, the progress report, run-check and stats
// wait for a writer that never came. Files named on the command line may
// still be pipes.
struct FoundFifo {
  const char* name;
  const char* fifo;       // made in place of this file of the done run sweep/a
  const char* arguments;  // of kalvitro-analyze
  int status;
  const char* said;  // a line of standard error or output
  friend void PrintTo(const FoundFifo& f, std::ostream* os) { *os << f.name; }
};

class FoundFifoIsRefused : public ::testing::TestWithParam<FoundFifo> {};

TEST_P(FoundFifoIsRefused, NotWaitedOn) {
  test::TempDir dir;
  const FoundFifo& f = GetParam();
  write_one_row_table();
  ASSERT_EQ(analyze("sweep-prepare table.csv sweep").exit_status, 0);
  ASSERT_TRUE(mark_done("sweep/a"));
  if (std::string(f.fifo) == "sweep/a/lnpi.csv")  // a flat-histogram run whose bias stayed 0
    test::write_file("sweep/a/fort.16", "n_min n_max\n0 80\nbias_interval\n0\n");
  std::filesystem::remove(f.fifo);
  ASSERT_EQ(mkfifo(f.fifo, 0600), 0);
  // Under a time limit, so that a wait fails the test instead of hanging it.
  const test::RunResult r = test::run_program(
      "timeout", "60 '" + std::string(KALVITRO_ANALYZE) + "' " + f.arguments);
  EXPECT_EQ(r.exit_status, f.status) << r.error;
  EXPECT_NE((r.error + r.output).find(f.said), std::string::npos) << r.error << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FoundFifoIsRefused,
    ::testing::Values(
        FoundFifo{"summary_runs", "sweep/runs.csv", "sweep-summary sweep", 1,
                  "kalvitro-analyze: cannot read sweep/runs.csv: it is a FIFO (named pipe), not a "
                  "file\n"},
        FoundFifo{"status_runs", "sweep/runs.csv", "sweep-status sweep", 1,
                  "kalvitro-analyze: cannot read sweep/runs.csv: it is a FIFO (named pipe), not a "
                  "file\n"},
        FoundFifo{"summary_samples", "sweep/a/fort.66", "sweep-summary sweep", 1,
                  "a: failed: cannot read sweep/a/fort.66: it is a FIFO (named pipe), not a "
                  "file\n"},
        FoundFifo{"status_samples", "sweep/a/fort.66", "sweep-status sweep", 0,
                  "cannot read sweep/a/fort.66: it is a FIFO (named pipe), not a file\n"},
        FoundFifo{"run_check_samples", "sweep/a/fort.66", "run-check sweep/a 0", 1,
                  "kalvitro-analyze: sweep/a: cannot read sweep/a/fort.66: it is a FIFO (named "
                  "pipe), not a file\n"},
        FoundFifo{"stats_walk_file", "sweep/a/lnpi.csv", "stats sweep/a/fort.66", 1,
                  "kalvitro-analyze: cannot read sweep/a/lnpi.csv: it is a FIFO (named pipe), "
                  "not a file\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line of the summary's and the progress report's tables holds its whole
// reason, however long the sweep folder's path in it: a line was cut at 511
// characters, without its line end, and the next row ran on after it.
TEST(Sweep, ATableLineKeepsItsWholeReason) {
  test::TempDir dir;
  write_one_row_table();
  const std::string deep = "d/" + std::string(200, 'x') + "/" + std::string(200, 'y');
  ASSERT_EQ(analyze("sweep-prepare table.csv " + deep).exit_status, 0);
  ASSERT_TRUE(mark_done(deep + "/a"));
  test::write_file(deep + "/a/fort.66", " 10 -3.1 1.0 0.5\n");
  const std::string reason = deep +
                             "/a/fort.66 holds 1 samples, but the run was marked done with 2 (the "
                             "file changed after the run); run the sweep again\n";
  const test::RunResult summary = analyze("sweep-summary " + deep);
  EXPECT_EQ(summary.exit_status, 1);
  EXPECT_NE(summary.output.find("failed               " + reason), std::string::npos)
      << summary.output;
  const test::RunResult status = analyze("sweep-status " + deep);
  EXPECT_EQ(status.exit_status, 0);
  EXPECT_NE(status.output.find("failed              1  " + reason), std::string::npos)
      << status.output;
}

// ---- a marked run whose sample file changed afterwards ----------------------

struct ChangedSamples {
  const char* name;
  std::string samples;  // fort.66 after the mark; "none" for no file
  const char* reason;   // "" when the run is still done
  friend void PrintTo(const ChangedSamples& c, std::ostream* os) { *os << c.name; }
};

class MarkedRun : public ::testing::TestWithParam<ChangedSamples> {};

// The summary, the progress report and a rerun take a marked run as done
// only while its sample file is the whole file the mark counted: one cut
// short, torn, grown or removed is not the run's, and the run is done again.
TEST_P(MarkedRun, IsDoneOnlyWithTheSamplesItWasMarkedWith) {
  test::TempDir dir;
  const ChangedSamples& c = GetParam();
  const std::string table = std::string(header) + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n";
  test::write_file("table.csv", table);
  ASSERT_EQ(analyze("sweep-prepare table.csv sweep").exit_status, 0);
  ASSERT_TRUE(mark_done("sweep/a"));
  if (c.samples == "none")
    std::filesystem::remove("sweep/a/fort.66");
  else
    test::write_file("sweep/a/fort.66", c.samples);

  const test::RunResult summary = analyze("sweep-summary sweep");
  // As the summary wrote it: the rerun removes it (its rows may change).
  const std::string summary_csv = test::read_file("sweep/summary.csv");
  const test::RunResult status = analyze("sweep-status sweep");
  const test::RunResult rerun = analyze("sweep-prepare table.csv sweep");
  ASSERT_EQ(rerun.exit_status, 0) << rerun.error;
  EXPECT_FALSE(test::file_exists("sweep/summary.csv"));
  if (std::string(c.reason).empty()) {
    EXPECT_EQ(summary.exit_status, 0) << summary.error;
    EXPECT_EQ(line_starting(summary_csv, "a,").substr(0, 13), "a,done,1,2,0.");
    EXPECT_NE(status.output.find("1 done, 0 running"), std::string::npos) << status.output;
    EXPECT_NE(rerun.output.find("a: finished earlier, skipped"), std::string::npos);
    return;
  }
  EXPECT_EQ(summary.exit_status, 1);
  std::string cell = c.reason;  // in summary.csv, its commas are semicolons
  for (char& ch : cell)
    if (ch == ',') ch = ';';
  EXPECT_EQ(line_starting(summary_csv, "a,"), "a,failed,1,,,,,,,,,,,,,,,,,," + cell);
  EXPECT_NE(summary.error.find("a: failed: " + std::string(c.reason) + "\n"), std::string::npos)
      << summary.error;
  EXPECT_NE(status.output.find("0 done, 0 running, 0 interrupted, 1 failed"), std::string::npos)
      << status.output;
  EXPECT_NE(rerun.output.find("1 of 1 runs to do"), std::string::npos) << rerun.output;
  EXPECT_FALSE(test::file_exists("sweep/a/.done"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkedRun,
    ::testing::Values(
        ChangedSamples{"untouched", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.5\n", ""},
        ChangedSamples{"cut_at_a_line", " 10 -3.1 1.0 0.5\n",
                       "sweep/a/fort.66 holds 1 samples, but the run was marked done with 2 (the "
                       "file changed after the run); run the sweep again"},
        ChangedSamples{"grown", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.5\n 30 -3.0 1.0 0.5\n",
                       "sweep/a/fort.66 holds 3 samples, but the run was marked done with 2 (the "
                       "file changed after the run); run the sweep again"},
        ChangedSamples{"torn", " 10 -3.1 1.0 0.5\n 20 -3.2",
                       "sweep/a/fort.66 line 2: torn sample line (the file ends inside it), found "
                       "' 20 -3.2'"},
        ChangedSamples{"removed", "none",
                       "cannot open sweep/a/fort.66: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The report is checked when the mark is made; the summary reads fort.66
// alone, so a report removed afterwards leaves the results and the mark as
// they were: the run is not run again for a lost transcript.
TEST(Sweep, AMarkedRunWhoseReportIsRemovedStaysDone) {
  test::TempDir dir;
  write_one_row_table();
  ASSERT_EQ(analyze("sweep-prepare table.csv sweep").exit_status, 0);
  ASSERT_TRUE(mark_done("sweep/a"));
  ASSERT_EQ(analyze("sweep-summary sweep").exit_status, 0);
  const std::string before = test::read_file("sweep/summary.csv");
  std::filesystem::remove("sweep/a/report.txt");
  const test::RunResult summary = analyze("sweep-summary sweep");
  EXPECT_EQ(summary.exit_status, 0) << summary.error;
  EXPECT_EQ(test::read_file("sweep/summary.csv"), before);
  const test::RunResult rerun = analyze("sweep-prepare table.csv sweep");
  EXPECT_NE(rerun.output.find("a: finished earlier, skipped"), std::string::npos) << rerun.output;
}

// A row without exchanges (exch_per_cycle 0) kept its particle count: its
// beta mu_ex would be ln(z) - ln(<rho>) of a density the reservoir never set,
// so the summary leaves it out ("-", empty cells), as for a row without a
// state point; the row with exchanges beside it keeps its own.
TEST(Sweep, ARowWithoutExchangesHasNoChemicalPotential) {
  test::TempDir dir;
  std::string table = header;
  table.insert(table.size() - 1, ",exch_per_cycle");
  test::write_file("table.csv", table + "fixed,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,0\n" +
                                    "open,2.0,0.1,40,0.05,20,100,5,12,2.5,T,F,10\n");
  ASSERT_EQ(analyze("sweep-prepare table.csv sweep").exit_status, 0);
  for (const char* name : {"fixed", "open"}) {
    const std::string folder = std::string("sweep/") + name;
    ASSERT_TRUE(mark_done(folder, " 10 -3.1 1.0 0.05\n 20 -3.3 1.2 0.06\n"));
  }
  const test::RunResult r = analyze("sweep-summary sweep");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  const std::string fixed = line_starting(r.output, "fixed ");
  const std::string open = line_starting(r.output, "open ");
  EXPECT_EQ(fixed.substr(fixed.size() - 2), " -") << r.output;
  EXPECT_NE(open.substr(open.size() - 2), " -") << r.output;
  const std::string csv = test::read_file("sweep/summary.csv");
  EXPECT_NE(line_starting(csv, "fixed,").find(",,,,,"), std::string::npos) << csv;
  EXPECT_EQ(line_starting(csv, "open,").find(",,,,,"), std::string::npos) << csv;
}

// ---- the size of the files a sweep reads ----------------------------------

// A parameter file of a run folder is a few hundred bytes the sweep wrote;
// one over 1 MiB is refused by every command that reads it, with one line
// naming it, and nothing is changed (it was read whole, however large).
TEST(Sweep, AnOversizedParameterFileIsRefusedNamingIt) {
  test::TempDir dir;
  // A flat-histogram row, whose run folder holds all three.
  std::string table = header;
  table.insert(table.size() - 1, ",n_min,n_max");
  test::write_file("table.csv", table + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,30,50\n");
  for (const char* file : {"fort.15", "fort.25", "fort.16"}) {
    std::filesystem::remove_all("sweep");
    ASSERT_EQ(analyze("sweep-prepare table.csv sweep").exit_status, 0);
    ASSERT_TRUE(mark_done("sweep/a"));
    ASSERT_EQ(analyze("sweep-summary sweep").exit_status, 0);
    const std::string summary = test::read_file("sweep/summary.csv");
    const std::string path = std::string("sweep/a/") + file;
    // One byte over the bound, the file's own start kept.
    std::filesystem::resize_file(path, (std::uintmax_t{1} << 20) + 1);
    const std::string big = test::read_file(path);
    // sweep-run refuses before its run: the marked run's samples and
    // report stay those of the run that was marked.
    for (const char* command :
         {"sweep-summary sweep", "sweep-status sweep", "sweep-prepare table.csv sweep",
          "run-check sweep/a 0", "sweep-run sweep/a"}) {
      const test::RunResult r = analyze(command);
      EXPECT_EQ(r.exit_status, 1) << file << ": " << command;
      const std::string real = std::filesystem::canonical("sweep").string() + "/a/" + file;
      const std::string said = "kalvitro-analyze: " +
                               (std::string(command).find("prepare") != std::string::npos
                                    ? real
                                    : path) +
                               " is larger than 1048576 bytes: not a parameter file the sweep "
                               "wrote (remove it, or its run folder, and run the sweep again)\n";
      EXPECT_EQ(r.error, said) << file << ": " << command;
      EXPECT_EQ(test::read_file("sweep/summary.csv"), summary) << file << ": " << command;
      EXPECT_TRUE(test::file_exists("sweep/a/.done")) << file << ": " << command;
      EXPECT_EQ(test::read_file(path), big) << file << ": " << command;
      EXPECT_EQ(test::read_file("sweep/a/fort.66"), two_samples) << file << ": " << command;
      EXPECT_EQ(test::read_file("sweep/a/report.txt"), " report\n") << file << ": " << command;
    }
  }
}

// sweep-prepare reads every run folder's parameter files before it changes
// any: an oversized file in the folder of a later row stops it before the
// new inputs of an earlier row replace that row's files and marks.
TEST(Sweep, AnOversizedParameterFileStopsThePreparationBeforeAnyChange) {
  test::TempDir dir;
  const std::string b_row = "b,2.0,0.1,40,0.05,20,100,5,12,2.5,T,F\n";
  test::write_file("table.csv",
                   std::string(header) + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n" + b_row);
  ASSERT_EQ(analyze("sweep-prepare table.csv sweep").exit_status, 0);
  for (const char* name : {"a", "b"}) {
    const std::string folder = std::string("sweep/") + name;
    ASSERT_TRUE(mark_done(folder));
  }
  const std::string fort15 = test::read_file("sweep/a/fort.15");
  const std::string runs = test::read_file("sweep/runs.csv");
  // Row a changed (200 production cycles), row b's fort.25 grown past the bound.
  test::write_file("table.csv",
                   std::string(header) + "a,2.0,0.1,40,0.05,20,200,5,11,2.5,T,F\n" + b_row);
  std::filesystem::resize_file("sweep/b/fort.25", (std::uintmax_t{1} << 20) + 1);
  const test::RunResult r = analyze("sweep-prepare table.csv sweep");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error, "kalvitro-analyze: " + std::filesystem::canonical("sweep").string() +
                         "/b/fort.25 is larger than 1048576 bytes: not a parameter file the "
                         "sweep wrote (remove it, or its run folder, and run the sweep again)\n");
  EXPECT_EQ(test::read_file("sweep/a/fort.15"), fort15);
  EXPECT_TRUE(test::file_exists("sweep/a/.done"));
  EXPECT_EQ(test::read_file("sweep/runs.csv"), runs);
}

// A one-row sweep prepared in the current folder, with the file `name` of
// its run folder starting with `start` and made 256 MiB long, the rest a
// hole that takes no disk. Whether sweep-prepare succeeded.
bool one_row_sweep_with_256_mib(const std::string& name, const std::string& start) {
  write_one_row_table();
  if (analyze("sweep-prepare table.csv sweep").exit_status != 0) return false;
  const std::string path = "sweep/a/" + name;
  test::write_file(path, start);
  std::filesystem::resize_file(path, std::uintmax_t{1} << 28);
  return true;
}

// kalvitro-analyze with ARGS under a 96 MiB bound of address space.
test::RunResult analyze_in_96_mib(const std::string& args) {
  return test::run_program("/bin/sh", "-c \"ulimit -v 98304 && exec '" +
                                          std::string(KALVITRO_ANALYZE) + "' " + args + "\"");
}

// sweep-status counts the samples of a run not yet done by reading its
// fort.66 piece by piece: a sample file far larger than the memory the
// command may use (here 256 MiB of it, under a 96 MiB bound) is counted, not
// read whole.
TEST(Sweep, StatusCountsALargeSampleFileWithoutReadingItWhole) {
#ifdef KALVITRO_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the bound allows";
#endif
  test::TempDir dir;
  ASSERT_TRUE(one_row_sweep_with_256_mib(
      "fort.66", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.5\n 30 -3.0 1.0 0.5\n"));
  const test::RunResult r = analyze_in_96_mib("sweep-status sweep");
  EXPECT_EQ(r.exit_status, 0) << r.error;
  EXPECT_NE(r.output.find("\na                        not run             3  "),
            std::string::npos)
      << r.output;
}

// run-check searches a failed run's report for its error a piece at a time,
// each line kept up to the bound of every reader: a report whose first line
// is far larger than the memory the command may use (256 MiB that never end
// a line, under a 96 MiB bound) still gives the error line after it.
TEST(Sweep, RunCheckFindsTheErrorBeyondAHugeLineOfTheReport) {
#ifdef KALVITRO_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the bound allows";
#endif
  test::TempDir dir;
  ASSERT_TRUE(one_row_sweep_with_256_mib("report.txt", " report"));
  {
    std::ofstream report("sweep/a/report.txt", std::ios::app);
    report << "\n ERROR: fort.25 line 4: cut-off must be a positive number, found 0\n";
  }
  const test::RunResult r = analyze_in_96_mib("run-check sweep/a 1");
  EXPECT_EQ(r.exit_status, 1) << r.error;
  EXPECT_EQ(test::read_file("sweep/a/.failed"),
            "kalvitro ended with status 1: ERROR: fort.25 line 4: cut-off must be a positive "
            "number, found 0\n");
}

// ---- an error bar that is only a lower bound ---------------------------------

// The printed summary marks an error from blocking that reached no plateau
// (summary.csv's NAME_plateau no) and says what the mark means: without
// it, a too-short run's error bar reads as sound as any other.
TEST(Sweep, AnErrorWithoutAPlateauIsMarkedInThePrintedSummary) {
  test::TempDir dir;
  test::write_file("table.csv", std::string(header) + "flat,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n" +
                                    "short,2.0,0.1,40,0.05,20,100,5,12,2.5,T,F\n");
  ASSERT_EQ(analyze("sweep-prepare table.csv sweep").exit_status, 0);
  // Constant samples: the mean is exact. Three varying samples: too few for blocking.
  const std::string samples[2] = {" 10 -3.1 1.0 0.5\n 20 -3.1 1.0 0.5\n",
                                  " 10 -3.1 1.0 0.5\n 20 -3.3 1.2 0.6\n 30 -3.0 0.9 0.4\n"};
  const char* names[2] = {"flat", "short"};
  for (int k = 0; k < 2; ++k) {
    const std::string folder = std::string("sweep/") + names[k];
    ASSERT_TRUE(mark_done(folder, samples[k]));
  }
  const test::RunResult r = analyze("sweep-summary sweep");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  const std::string flat = line_starting(r.output, "flat ");
  const std::string short_row = line_starting(r.output, "short ");
  EXPECT_EQ(flat.find('*'), std::string::npos) << r.output;
  EXPECT_EQ(std::count(short_row.begin(), short_row.end(), '*'), 4) << r.output;  // and beta mu_ex
  EXPECT_NE(r.output.find("\n* too few samples for blocking to reach a plateau"), std::string::npos)
      << r.output;
  EXPECT_NE(line_starting(test::read_file("sweep/summary.csv"), "short,").find(",no,"),
            std::string::npos);
}

// ---- rows that fail, replicas, status -------------------------------------

TEST(Sweep, AFailedRowIsNamedWithItsReasonAndTheOthersFinish) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (make setup)";
  test::TempDir dir;
  test::write_file("table.csv", std::string(header) +
                                    "big,2.0,0.1,20000,0.05,20,100,5,11,2.5,T,F\n"
                                    "fine,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n");
  test::RunResult r = sweep("table.csv");
  EXPECT_EQ(r.exit_status, 1);
  const std::string summary = test::read_file("sweep/summary.csv");
  EXPECT_EQ(line_starting(summary, "big,"),
            "big,failed,1,,,,,,,,,,,,,,,,,,kalvitro ended with status 1: ERROR: fort.15 line 8: "
            "particle_count must be at most 10000 (the capacity of this build); found 20000");
  EXPECT_EQ(line_starting(summary, "fine,").substr(0, 15), "fine,done,1,20,");
  EXPECT_NE(r.error.find("big: failed: kalvitro ended with status 1"), std::string::npos)
      << r.error;
  EXPECT_NE(r.error.find("1 of 2 rows not done"), std::string::npos) << r.error;

  test::RunResult again = sweep("--summary sweep");
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(test::read_file("sweep/summary.csv"), summary);
  test::RunResult status = sweep("--status sweep");
  EXPECT_EQ(status.exit_status, 0);
  EXPECT_NE(status.output.find("1 done, 0 running, 0 interrupted, 1 failed, 0 not run"),
            std::string::npos)
      << status.output;
}

TEST(Sweep, ReplicasRunWithTheirOwnSeedsAndTheSummaryGivesTheirSpread) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (make setup)";
  test::TempDir dir;
  test::write_file("table.csv", std::string(header) + "gas,2.0,0.1,40,0.05,20,200,5,11,2.5,T,F\n");
  test::RunResult r = sweep("--replicas 3 table.csv");
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error;
  EXPECT_NE(test::read_file("sweep/gas/r1/fort.15").find("\n0 20 200 5 11\n"), std::string::npos);
  EXPECT_NE(test::read_file("sweep/gas/r3/fort.15").find("\n0 20 200 5 13\n"), std::string::npos);
  EXPECT_NE(test::read_file("sweep/gas/r1/fort.66"), test::read_file("sweep/gas/r2/fort.66"));
  const std::string line = line_starting(test::read_file("sweep/summary.csv"), "gas,");
  EXPECT_EQ(line.substr(0, 15), "gas,done,3,120,") << line;
  // 21 cells, the spreads filled in.
  std::vector<std::string> cells;
  size_t start = 0;
  for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
    cells.push_back(line.substr(start, comma - start));
  cells.push_back(line.substr(start));
  ASSERT_EQ(cells.size(), 21u);
  for (size_t i : {6u, 10u, 14u, 18u}) EXPECT_GT(std::atof(cells[i].c_str()), 0.0) << i;
  EXPECT_TRUE(cells[19] == "yes" || cells[19] == "no");
}

// ---- a sweep stopped from outside -----------------------------------------

// Starts `program` with `arguments` in the background, its output in
// NAME.out and NAME.err; its pid, or -1.
// With `sigint_ignored`, it starts with SIGINT ignored, as a shell script
// starts every command it puts in the background with `&`.
pid_t start_in_background(const std::string& program, const std::string& arguments,
                          const std::string& name, bool sigint_ignored = false) {
  const std::string command = std::string(sigint_ignored ? "trap '' INT; " : "") + "exec '" +
                              program + "' " + arguments + " > " + name + ".out 2> " + name +
                              ".err < /dev/null";
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return -1;
  return pid;
}

pid_t start_sweep(const std::string& arguments, bool sigint_ignored = false) {
  return start_in_background(KALVITRO_SWEEP, arguments, "sweep", sigint_ignored);
}

// Processes whose working folder lies inside `folder`: the runs of a sweep.
int processes_in(const std::string& folder) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec).string();
    if (!ec && cwd.compare(0, folder.size(), folder) == 0) ++n;
  }
  return n;
}

struct Stop {
  const char* name;
  int signal;
  bool caught;          // the sweep stops its runs itself: status 1 and its stop message
  bool sigint_ignored;  // started as `kalvitro-sweep ... &` in a script
  bool to_parallel;     // the signal goes to the sweep's GNU parallel, not to the sweep
  friend void PrintTo(const Stop& s, std::ostream* os) { *os << s.name; }
};

class SweepStopped : public ::testing::TestWithParam<Stop> {};

pid_t child_running(pid_t parent, const std::string& word);

// Whatever stops the sweep, its runs stop with it, nothing unfinished is
// marked done, a second sweep meanwhile is refused, and running the same
// command again finishes every row.
TEST_P(SweepStopped, StopsItsRunsAndResumes) {
#ifdef KALVITRO_SANITIZED
  GTEST_SKIP() << "timing of the stopped sweep is checked in the plain build";
#endif
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (make setup)";
  test::TempDir dir;
  test::write_file("table.csv", std::string(header) +
                                    "long,2.0,0.756,200,0.5,0,15000,1,5,2.5,T,F\n"
                                    "short,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n");
  // The summary of an earlier sweep of the folder, whose row long was done
  // with other inputs: it stayed, stale, after the sweep was stopped.
  std::filesystem::create_directory("sweep");
  test::write_file("sweep/summary.csv", std::string(summary_header) + "\nlong,done,1,15000,\n");
  const pid_t pid = start_sweep("--jobs 2 table.csv", GetParam().sigint_ignored);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(test::wait_until(
      [] {
        return test::file_exists("sweep/long/fort.66") &&
               test::count_lines("sweep/long/fort.66") > 200;
      },
      30));
  // The run is held while a second sweep tries the folder: on a quiet
  // machine it ends in about two seconds, which a second sweep started
  // beside other tests can take to reach the folder's lock.
  const pid_t long_run = test::run_in(dir.path() + "/sweep/long");
  ASSERT_GT(long_run, 0);
  kill(long_run, SIGSTOP);
  test::RunResult second = sweep("table.csv");
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(second.error.find("is in use by another sweep"), std::string::npos) << second.error;
  kill(long_run, SIGCONT);

  // A GNU parallel killed alone left the sweep to report its stopping runs
  // as running, with no word that the sweep had stopped.
  pid_t target = pid;
  if (GetParam().to_parallel) {
    target = child_running(pid, "parallel");
    ASSERT_GT(target, 0);
  }
  kill(target, GetParam().signal);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (GetParam().caught) {
    // It waited for its runs' checkpoints and said so (a SIGINT ignored at
    // its start once ended it at once with status 130 and no word).
    const std::string said = test::read_file("sweep.err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << said;
    EXPECT_NE(said.find("kalvitro-sweep: stopped; run the same command again to continue\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(processes_in(dir.path() + "/sweep"), 0) << "the sweep ended before its runs";
    // In the sweep's own words only (not bash's "line N: PID Killed ...").
    EXPECT_EQ(said.find("Killed"), std::string::npos) << said;
    EXPECT_NE(line_starting(test::read_file("sweep/summary.csv"), "long,unfinished,"), "")
        << test::read_file("sweep/summary.csv");
  }
  EXPECT_EQ(line_starting(test::read_file("sweep/summary.csv"), "long,done,"), "");
  EXPECT_TRUE(test::wait_until([&dir] { return processes_in(dir.path() + "/sweep") == 0; }, 30))
      << "runs outlived their sweep";
  EXPECT_FALSE(test::file_exists("sweep/long/.done"));
  EXPECT_FALSE(test::file_exists("sweep/long/.failed"));
  EXPECT_TRUE(test::file_exists("sweep/long/kalvitro.checkpoint"));
  EXPECT_LT(test::count_lines("sweep/long/fort.66"), 15000u);
  test::RunResult progress = sweep("--status sweep");
  EXPECT_NE(progress.output.find("\nlong                     interrupted"), std::string::npos)
      << progress.output;

  test::RunResult again = sweep("table.csv");
  EXPECT_EQ(again.exit_status, 0) << again.output << again.error;
  EXPECT_NE(again.error.find("long: continuing from its checkpoint"), std::string::npos)
      << again.error;
  EXPECT_EQ(test::count_lines("sweep/long/fort.66"), 15000u);
  EXPECT_EQ(line_starting(test::read_file("sweep/summary.csv"), "long,").substr(0, 19),
            "long,done,1,15000,0");
}

// A folder whose run is still going (its lock held) is left alone: no second
// run, no report overwritten, no marker.
TEST(Sweep, AFolderInUseByAnotherRunIsLeftAlone) {
  test::TempDir dir;
  write_one_row_table();
  ASSERT_EQ(analyze("sweep-prepare table.csv sweep").exit_status, 0);
  test::write_file("sweep/a/report.txt", "the other run's report\n");
  // The lock as a run holds it: flock on the folder's kalvitro.lock.
  const int fd = ::open("sweep/a/kalvitro.lock", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  test::RunResult r = sweep("--run-folder \"$PWD/sweep/a\"");
  ::close(fd);
  EXPECT_EQ(r.exit_status, 75);
  EXPECT_NE(r.error.find("another run is using this folder, left alone"), std::string::npos)
      << r.error;
  EXPECT_EQ(test::read_file("sweep/a/report.txt"), "the other run's report\n");
  EXPECT_FALSE(test::file_exists("sweep/a/.done"));
  EXPECT_FALSE(test::file_exists("sweep/a/.failed"));
}

// Slurm's commands as a cluster whose controller does not answer: squeue
// fails `fails` times as it does then, and after that says `after` (an
// array that ended, or one Slurm has forgotten). An array is never taken to
// be gone only because Slurm did not answer: a local sweep does not start
// beside it, --status says so, and --wait waits on.
struct SilentSlurm {
  const char* name;
  bool earlier_array;  // sweep/slurm/job names array 42 before the command
  int fails;
  const char* after;  // squeue's answer once the controller answers
  const char* arguments;
  int exit_status;
  const char* said;  // on standard output or error
  int squeue_calls;  // 0: not counted
  bool runs;         // whether the row ran here
};

class SweepBesideSlurm : public ::testing::TestWithParam<SilentSlurm> {};

TEST_P(SweepBesideSlurm, NeverTakesASilentSlurmForAnEndedArray) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (make setup)";
  const SilentSlurm& p = GetParam();
  test::TempDir dir;
  const std::string bin =
      stand_in_slurm(dir, "n=$(cat '" + dir.path() + "/calls' 2>/dev/null || echo 0)\n"
                          "n=$((n + 1)); echo $n > '" + dir.path() + "/calls'\n"
                          "if [ $n -le " + std::to_string(p.fails) + " ]; then\n"
                          "  echo 'slurm_load_jobs error: Unable to contact slurm "
                          "controller (connect failure)' >&2; exit 1\n"
                          "fi\n" + p.after);
  write_one_row_table();
  ASSERT_EQ(analyze("sweep-prepare table.csv sweep").exit_status, 0);
  if (p.earlier_array) {
    std::filesystem::create_directory("sweep/slurm");
    test::write_file("sweep/slurm/job", "42\n");
  }
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin + ":" + path).c_str(), 1);
  const test::RunResult r = sweep(p.arguments);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.exit_status, p.exit_status) << r.output << r.error;
  EXPECT_NE((r.output + r.error).find(p.said), std::string::npos) << r.output << r.error;
  if (p.squeue_calls > 0) {
    EXPECT_EQ(test::read_file("calls"), std::to_string(p.squeue_calls) + "\n");
  }
  EXPECT_EQ(test::file_exists("sweep/a/.done"), p.runs) << r.output << r.error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepBesideSlurm,
    ::testing::Values(
        SilentSlurm{"local_sweep_while_slurm_is_silent", true, 1000, "", "table.csv", 1,
                    "kalvitro-sweep: cannot tell whether Slurm job array 42 still uses ", 0,
                    false},
        // squeue's answer once an array has left the controller's memory.
        SilentSlurm{"local_sweep_after_slurm_forgot_the_array", true, 0,
                    "echo 'slurm_load_jobs error: Invalid job id specified' >&2; exit 1",
                    "table.csv", 0, "1 of 1 runs to do", 1, true},
        SilentSlurm{"status_while_slurm_is_silent", true, 1000, "", "--status sweep", 0,
                    "Slurm job array 42: Slurm does not answer (", 0, false},
        SilentSlurm{"wait_while_slurm_is_silent", false, 2, "exit 0", "--slurm --wait table.csv",
                    1, "still waiting for job array 42", 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What Slurm says of each task of the array that runs a sweep, through
// stand-ins of sbatch (it says 42) and squeue. Row a is done before the
// array is submitted, so task 1 runs row b (stopped at a checkpoint: the
// stand-in of one) and task 2 row c (never started): the tasks map to rows
// through the array's task list, not through the table's order. A task
// Slurm requeued waits in its queue and continues by itself, and while the
// array is there a new sweep is refused: the advice to run the sweep again
// ("; run the sweep again") is given only once the array has ended.
struct TaskWord {
  const char* name;
  const char* squeue;  // the stand-in's commands; the real one is asked -o '%i %K %T %r'
  bool task_list;      // false: a folder of an older sweep, without sweep/slurm/array-42.txt
  const char* b_state;
  const char* b_note;
  const char* c_state;
  const char* c_note;
  bool advice;
};

class SweepSlurmTasks : public ::testing::TestWithParam<TaskWord> {};

TEST_P(SweepSlurmTasks, SayWhatBecomesOfEachRow) {
  const TaskWord& p = GetParam();
  test::TempDir dir;
  const std::string bin = stand_in_slurm(dir, "exit 0");
  test::write_file("table.csv", std::string(header) +
                                    "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"
                                    "b,2.0,0.2,40,0.05,20,100,5,12,2.5,T,F\n"
                                    "c,2.0,0.3,40,0.05,20,100,5,13,2.5,T,F\n");
  ASSERT_EQ(analyze("sweep-prepare table.csv sweep").exit_status, 0);
  ASSERT_TRUE(mark_done("sweep/a"));
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin + ":" + path).c_str(), 1);
  const test::RunResult submitted = sweep("--slurm table.csv");
  EXPECT_EQ(submitted.exit_status, 0) << submitted.output << submitted.error;
  EXPECT_NE(submitted.output.find("submitted job array 42: 2 tasks"), std::string::npos)
      << submitted.output;
  test::write_file("sweep/b/kalvitro.checkpoint", "a checkpoint\n");
  if (!p.task_list) std::filesystem::remove("sweep/slurm/array-42.txt");
  test::write_file("bin/squeue", std::string("#!/bin/sh\n") + p.squeue + "\n");
  const test::RunResult status = sweep("--status sweep");
  const test::RunResult summary = sweep("--summary sweep");
  ::setenv("PATH", path.c_str(), 1);

  EXPECT_EQ(status.exit_status, 0) << status.output << status.error;
  for (const auto& [row, state, note] :
       {std::tuple{"b", p.b_state, p.b_note}, std::tuple{"c", p.c_state, p.c_note}}) {
    char start[64];
    std::snprintf(start, sizeof start, "%-24s %-12s", row, state);
    const std::string line = line_starting(status.output, start);
    EXPECT_FALSE(line.empty()) << start << "\n" << status.output;
    EXPECT_NE(line.find(note), std::string::npos) << line;
    // The summary gives the same note as the row's reason.
    const std::string reason = std::string(row) + ": unfinished: " +
                               (std::string(state) == "running" ? "running now" : note);
    EXPECT_NE(summary.error.find(reason), std::string::npos) << reason << "\n" << summary.error;
  }
  EXPECT_EQ(summary.exit_status, 1);
  EXPECT_NE(line_starting(test::read_file("sweep/summary.csv"), "a,done,1,2,"), "");
  for (const test::RunResult* r : {&status, &summary})
    EXPECT_EQ((r->output + r->error).find("; run the sweep again") != std::string::npos, p.advice)
        << r->output << r->error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepSlurmTasks,
    ::testing::Values(
        // Requeued (by the warning before the time limit, or by scontrol
        // requeue): pending; task 2 has ended.
        TaskWord{"requeued_task_waits_in_the_queue", "echo '42_1 1 PENDING BeginTime'", true,
                 "queued",
                 "waiting in Slurm's queue to continue from its checkpoint (task 42_1: BeginTime)",
                 "not run",
                 "has not run to its end; its Slurm task 42_2 has ended: once job array 42 has "
                 "ended, run the sweep again to run it",
                 false},
        TaskWord{"task_runs_before_its_run_holds_the_folder",
                 "printf '42_1 1 RUNNING None\\n42_2 2 PENDING Priority\\n'", true, "running", "",
                 "queued", "waiting in Slurm's queue to start (task 42_2: Priority)", false},
        TaskWord{"requeued_held",
                 "printf '42_2 2 PENDING JobArrayTaskLimit\\n42_1 1 PENDING job requeued in "
                 "held state\\n'",
                 true, "held",
                 "held in Slurm's queue (task 42_1: job requeued in held state); it will "
                 "continue from its checkpoint once released (scontrol release 42_1)",
                 "queued", "waiting in Slurm's queue to start (task 42_2: JobArrayTaskLimit)",
                 false},
        TaskWord{"task_ending", "echo '42_1 1 COMPLETING None'", true, "interrupted",
                 "stopped before its end; its Slurm task 42_1 is COMPLETING (job array 42 holds "
                 "the folder until it ends)",
                 "not run",
                 "has not run to its end; its Slurm task 42_2 has ended: once job array 42 has "
                 "ended, run the sweep again to run it",
                 false},
        // Only squeue's "Invalid job id" (or no line of the array) ends it.
        TaskWord{"array_ended",
                 "echo 'slurm_load_jobs error: Invalid job id specified' >&2; exit 1", true,
                 "interrupted", "stopped before its end; run the sweep again to continue it",
                 "not run", "has not run to its end", true},
        TaskWord{"slurm_silent",
                 "echo 'slurm_load_jobs error: Unable to contact slurm controller (connect "
                 "failure)' >&2; exit 1",
                 true, "interrupted",
                 "stopped before its end; Slurm does not answer: job array 42 may still continue "
                 "it",
                 "not run",
                 "has not run to its end; Slurm does not answer: job array 42 may "
                 "still run it",
                 false},
        TaskWord{"older_sweep_without_the_task_list", "echo '42_1 1 PENDING BeginTime'", false,
                 "interrupted",
                 "stopped before its end; job array 42 may still continue it (squeue -j 42); if "
                 "not, run the sweep again once the array has ended",
                 "not run",
                 "has not run to its end; job array 42 may still run it (squeue -j 42); if not, "
                 "run the sweep again once the array has ended",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// The lnpi commands on a sweep whose array still holds it say what becomes
// of a run that is not done as the sweep's summary says it: they ask Slurm
// the same way (stand-ins of sbatch, which says 42, and squeue). Window 1 of
// row a, task 1 of the array, stopped at a checkpoint; the advice to run the
// sweep again comes only once the array has ended.
struct LnPiSlurmWord {
  const char* name;
  const char* squeue;  // the stand-in's commands
  const char* state;   // of window 1
  const char* note;    // its reason, in the summary and in the lnpi commands' refusal
};

class SweepLnPiBesideSlurm : public ::testing::TestWithParam<LnPiSlurmWord> {};

TEST_P(SweepLnPiBesideSlurm, RefuseAStoppedRunWithTheSummarysWord) {
  const LnPiSlurmWord& p = GetParam();
  test::TempDir dir;
  const std::string bin = stand_in_slurm(dir, "exit 0");
  test::write_file("table.csv", std::string(header, std::strlen(header) - 1) +
                                    ",n_min,n_max,windows\n"
                                    "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,0,20,2\n");
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin + ":" + path).c_str(), 1);
  const test::RunResult submitted = sweep("--slurm table.csv");
  EXPECT_NE(submitted.output.find("submitted job array 42: 2 tasks"), std::string::npos)
      << submitted.output << submitted.error;
  test::write_file("sweep/a/w1/lnpi.csv", "stopped before its end\n");
  test::write_file("sweep/a/w1/kalvitro.checkpoint", "a checkpoint\n");
  test::write_file("bin/squeue", std::string("#!/bin/sh\n") + p.squeue + "\n");
  const test::RunResult summary = sweep("--summary sweep");
  std::vector<test::RunResult> refused;
  for (const char* command : {"lnpi-stitch sweep -o out.csv", "coexistence sweep/a",
                              "lnpi-plot sweep/a -o out.svg"})
    refused.push_back(analyze(command));
  ::setenv("PATH", path.c_str(), 1);

  const std::string reason = std::string(p.state) == "running" ? "running now" : p.note;
  EXPECT_EQ(summary.exit_status, 1);
  EXPECT_NE(summary.error.find("a: unfinished: window 1: " + reason + "\n"), std::string::npos)
      << summary.error;
  for (const test::RunResult& r : refused) {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.error, "kalvitro-analyze: sweep/a/w1: the run is not done (" +
                           std::string(p.state) + ": " + reason +
                           "), its lnpi.csv is no result of the sweep\n");
  }
  EXPECT_FALSE(test::file_exists("out.csv"));
  EXPECT_FALSE(test::file_exists("out.svg"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepLnPiBesideSlurm,
    ::testing::Values(
        LnPiSlurmWord{"requeued", "echo '42_1 1 PENDING BeginTime'", "queued",
                      "waiting in Slurm's queue to continue from its checkpoint (task 42_1: "
                      "BeginTime)"},
        LnPiSlurmWord{"held", "printf '42_2 2 RUNNING None\\n42_1 1 PENDING JobHeldUser\\n'",
                      "held",
                      "held in Slurm's queue (task 42_1: JobHeldUser); it will continue from its "
                      "checkpoint once released (scontrol release 42_1)"},
        LnPiSlurmWord{"running", "echo '42_1 1 RUNNING None'", "running", ""},
        LnPiSlurmWord{"task_ended_before_the_array", "echo '42_2 2 RUNNING None'", "interrupted",
                      "stopped before its end; its Slurm task 42_1 has ended: once job array 42 "
                      "has ended, run the sweep again to continue it"},
        LnPiSlurmWord{"slurm_silent",
                      "echo 'slurm_load_jobs error: Unable to contact slurm controller "
                      "(connect failure)' >&2; exit 1",
                      "interrupted",
                      "stopped before its end; Slurm does not answer: job array 42 may still "
                      "continue it"},
        LnPiSlurmWord{"array_ended",
                      "echo 'slurm_load_jobs error: Invalid job id specified' >&2; exit 1",
                      "interrupted", "stopped before its end; run the sweep again to continue it"}),
    [](const auto& info) { return std::string(info.param.name); });

// A time-limit warning due as long before the limit as the task may run
// would come as each task starts: the task would checkpoint and requeue
// itself over and over. Such a pair is refused before anything is
// submitted; every other goes to sbatch (here a stand-in that says 42).
struct WarningBeforeLimit {
  const char* name;
  const char* options;
  bool refused;
};

class SweepTimeLimit : public ::testing::TestWithParam<WarningBeforeLimit> {};

TEST_P(SweepTimeLimit, LeavesTheRunTimeBeforeTheWarning) {
  const WarningBeforeLimit& p = GetParam();
  test::TempDir dir;
  const std::string bin =
      stand_in_slurm(dir, "exit 0", "echo submitted > '" + dir.path() + "/submitted'\necho 42");
  write_one_row_table();
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin + ":" + path).c_str(), 1);
  const test::RunResult r = sweep(std::string("--slurm ") + p.options + " table.csv");
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(test::file_exists("submitted"), !p.refused) << r.output << r.error;
  if (p.refused) {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.error.find("must be shorter than the time limit --time"), std::string::npos)
        << r.error;
    EXPECT_FALSE(test::file_exists("sweep"));
  } else {
    EXPECT_EQ(r.exit_status, 0) << r.output << r.error;
    // One row: one task, said in the singular.
    EXPECT_NE(r.output.find("submitted job array 42: 1 task (logs in "), std::string::npos)
        << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepTimeLimit,
    ::testing::Values(WarningBeforeLimit{"one_minute_default_warning", "--time 1", true},
                      WarningBeforeLimit{"two_minutes_default_warning", "--time 2", true},
                      WarningBeforeLimit{"minutes_seconds", "--time 1:30 --signal-before 90",
                                         true},
                      WarningBeforeLimit{"hours_minutes_seconds", "--time 0:02:01", false},
                      WarningBeforeLimit{"days_hours", "--time 1-0 --signal-before 600", false},
                      WarningBeforeLimit{"short_warning", "--time 1 --signal-before 30", false},
                      WarningBeforeLimit{"no_time_limit", "--signal-before 100000", false},
                      WarningBeforeLimit{"unlimited", "--time UNLIMITED", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A SIGINT sent to the sweep alone (kill -INT, or a batch system that
// signals only the script) while it still checks its table stops it before
// any run: bash takes a step in the foreground to have handled such a
// signal, and went on to run the whole table and end with status 0. The
// table comes through a FIFO, so the check is still waiting for it when
// the signal comes.
TEST(Sweep, AnInterruptWhileTheTableIsCheckedStopsItBeforeAnyRun) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (make setup)";
  test::TempDir dir;
  ASSERT_EQ(mkfifo("table.csv", 0600), 0);
  const pid_t pid = start_sweep("--jobs 1 table.csv");
  ASSERT_GT(pid, 0);
  // The FIFO opens for writing once the check has opened it for reading.
  int fifo = -1;
  EXPECT_TRUE(test::wait_until(
      [&fifo] { return (fifo = ::open("table.csv", O_WRONLY | O_NONBLOCK)) >= 0; }, 30));
  kill(pid, SIGINT);
  const std::string table = std::string(header) + row;
  if (fifo >= 0) {
    EXPECT_EQ(::write(fifo, table.data(), table.size()), static_cast<ssize_t>(table.size()));
    ::close(fifo);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << test::read_file("sweep.err");
  EXPECT_NE(test::read_file("sweep.err").find("stopped before any run began"), std::string::npos)
      << test::read_file("sweep.err");
  EXPECT_FALSE(test::file_exists("sweep/a/fort.66"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SweepStopped,
                         ::testing::Values(Stop{"SIGKILL", SIGKILL, false, false, false},
                                           Stop{"SIGTERM", SIGTERM, true, false, false},
                                           Stop{"SIGINT", SIGINT, true, false, false},
                                           Stop{"SIGINT_in_background", SIGINT, true, true, false},
                                           Stop{"SIGKILL_of_parallel", SIGKILL, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pid of a child of `parent` whose command line holds `word`, or 0.
pid_t child_running(pid_t parent, const std::string& word) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Field 4 of stat is the parent's pid; field 2, the command, is in parentheses.
    const std::string stat = test::read_file(entry.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    long ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid != parent) continue;
    std::string command = test::read_file(entry.path().string() + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find(word) != std::string::npos) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// Where /proc is missing, bash itself tells that SIGINT was ignored at the
// sweep's start: a copy of the sweep that finds no /proc/$$/status, started
// as `kalvitro-sweep t.csv &` in a script and sent SIGINT while it checks
// its table (read from a FIFO), stops before any run. It ran the whole table
// and ended with status 0 when only /proc could tell.
TEST(Sweep, StartedWithSigintIgnoredWithoutProcItStillStopsAtSigint) {
  test::TempDir dir;
  std::string script = test::read_file(KALVITRO_SWEEP);
  const std::string proc = "/proc/$$/status";
  const size_t at = script.find(proc);
  ASSERT_NE(at, std::string::npos) << "the sweep no longer reads " << proc;
  script.replace(at, proc.size(), dir.path() + "/no-proc/status");
  test::write_file("sweep-copy", script);
  ASSERT_EQ(chmod("sweep-copy", 0755), 0);
  ASSERT_EQ(mkfifo("table.csv", 0644), 0);
  // The copy lies apart from the tools: it is told where they are.
  ASSERT_EQ(setenv("KALVITRO", KALVITRO_BINARY, 1), 0);
  ASSERT_EQ(setenv("KALVITRO_ANALYZE", KALVITRO_ANALYZE, 1), 0);
  const pid_t pid = start_in_background(dir.path() + "/sweep-copy", "table.csv", "sweep", true);
  unsetenv("KALVITRO");
  unsetenv("KALVITRO_ANALYZE");
  ASSERT_GT(pid, 0);
  const bool checking =
      test::wait_until([pid] { return child_running(pid, "table-check") != 0; }, 30);
  if (checking) kill(pid, SIGINT);
  // The table, once the signal is sent; the check reads it and ends. The
  // check may be seen running before it opens the FIFO (a slow start under
  // the sanitizers): the writer waits for its reader.
  int fifo = -1;
  test::wait_until([&fifo] { return (fifo = open("table.csv", O_WRONLY | O_NONBLOCK)) >= 0; }, 30);
  if (fifo >= 0) {
    const std::string table = std::string(header) + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n";
    EXPECT_EQ(write(fifo, table.data(), table.size()), static_cast<ssize_t>(table.size()));
    close(fifo);
  }
  int status = 0;
  if (!test::wait_until([pid, &status] { return waitpid(pid, &status, WNOHANG) == pid; }, 60)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(checking) << test::read_file("sweep.err");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(test::read_file("sweep.err"),
            "kalvitro-sweep: stopped before any run began; run the same command again to start\n");
  EXPECT_FALSE(test::file_exists("sweep/a/fort.66"));
}

// ---- names of the sweep folder ---------------------------------------------

struct OutName {
  const char* name;
  const char* out;    // the --out argument as the shell reads it
  bool through_link;  // --out names a link to the folder (its real path is at fault)
  friend void PrintTo(const OutName& o, std::ostream* os) { *os << o.name; }
};

class SweepFolderName : public ::testing::TestWithParam<OutName> {};

// todo.txt and the task lists name one run folder per line: a sweep folder
// whose path holds a newline would name another existing folder (here the
// run folder victim/a of another sweep) and run there over its files. Such
// a folder is refused before anything is made.
TEST_P(SweepFolderName, WithAControlCharacterIsRefused) {
  test::TempDir dir;
  const OutName& o = GetParam();
  test::write_file("table.csv", header + row);
  std::filesystem::create_directories("victim/a");
  test::write_parameters(test::RunParameters{}, test::ModelParameters{});
  std::filesystem::rename("fort.15", "victim/a/fort.15");
  std::filesystem::rename("fort.25", "victim/a/fort.25");
  test::write_file("victim/a/report.txt", "the other sweep's report\n");
  std::string out = o.out;
  if (o.through_link) {
    ASSERT_EQ(std::system(("mkdir \"" + out + "\" && ln -s \"" + out + "\" link").c_str()), 0);
    out = "link";
  }
  test::RunResult r = sweep("--jobs 1 --out \"" + out + "\" table.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.error.find("has a newline or another control character in its name"),
            std::string::npos)
      << r.error;
  EXPECT_EQ(test::read_file("victim/a/report.txt"), "the other sweep's report\n");
  EXPECT_FALSE(test::file_exists("victim/a/.done"));
  EXPECT_FALSE(test::file_exists("victim/a/.failed"));
  // Nothing of the sweep was made: no sweep folder, no runs.csv, no todo.txt.
  std::set<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator("."))
    made.insert(e.path().filename().string());
  if (o.through_link) {
    EXPECT_FALSE(test::file_exists("link/runs.csv"));
    EXPECT_FALSE(test::file_exists("link/todo.txt"));
    made.erase("link");
    made.erase("p\nq");
  }
  EXPECT_EQ(made, (std::set<std::string>{"report.err", "report.out", "table.csv", "victim"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepFolderName,
    ::testing::Values(OutName{"newline", "$(printf 'x\\n%s/victim' \"$PWD\")", false},
                      OutName{"carriage_return", "x$(printf '\\r')y", false},
                      OutName{"escape", "x$(printf '\\033')y", false},
                      OutName{"newline_in_real_path", "$(printf 'p\\nq')", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct OddOut {
  const char* name;
  const char* out;    // --out
  const char* error;  // the one line of standard error; "" when the sweep runs
  friend void PrintTo(const OddOut& o, std::ostream* os) { *os << o.name; }
};

class SweepOut : public ::testing::TestWithParam<OddOut> {};

// --out naming something that cannot be the sweep folder is refused with one
// line of the sweep's own, exit status 1; a name that starts with '-' is a
// folder like any other.
TEST_P(SweepOut, IsTakenOrRefusedInOneLine) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (make setup)";
  test::TempDir dir;
  const OddOut& o = GetParam();
  test::write_file("table.csv", header + row);
  test::write_file("afile", "not a folder\n");
  std::filesystem::create_directories("locked/.lock");  // .lock cannot be opened for writing
  test::RunResult r = sweep("--jobs 1 --out '" + std::string(o.out) + "' table.csv");
  if (std::string(o.error).empty()) {
    EXPECT_EQ(r.exit_status, 0) << r.error;
    EXPECT_TRUE(test::file_exists(std::string(o.out) + "/a/.done"));
    return;
  }
  std::string error = o.error;  // $PWD: the test's folder
  if (const size_t at = error.find("$PWD"); at != std::string::npos)
    error.replace(at, 4, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error, "kalvitro-sweep: " + error + "\n");
  EXPECT_EQ(test::read_file("afile"), "not a folder\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepOut,
    ::testing::Values(OddOut{"a_file", "afile", "afile is not a folder"},
                      OddOut{"under_a_file", "afile/sub",
                             "cannot make afile/sub (Not a directory)"},
                      OddOut{"empty", "", "--out needs a folder name (see --help)"},
                      OddOut{"lock_not_writable", "locked", "cannot write $PWD/locked/.lock"},
                      OddOut{"leading_dash", "-x", ""}, OddOut{"with_blanks", "a b/c d", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct OddOption {
  const char* name;
  const char* options;  // before table.csv
  const char* error;    // the one line of standard error
  friend void PrintTo(const OddOption& o, std::ostream* os) { *os << o.name; }
};

class SweepOption : public ::testing::TestWithParam<OddOption> {};

// A number of an option is a whole number from 1 to 999999999: one with more
// digits wrapped around in the shell's arithmetic and ran as another
// (--jobs 18446744073709551617 as 1). Refused in one line before anything
// is made.
TEST_P(SweepOption, IsRefusedInOneLineBeforeAnythingIsMade) {
  test::TempDir dir;
  const OddOption& o = GetParam();
  test::write_file("table.csv", header + row);
  const test::RunResult r = sweep(std::string(o.options) + " table.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error, "kalvitro-sweep: " + std::string(o.error) + "\n");
  EXPECT_FALSE(test::file_exists("sweep"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepOption,
    ::testing::Values(
        OddOption{"jobs_wrapping_to_1", "--jobs 18446744073709551617",
                  "--jobs needs a whole number from 1 to 999999999, not '18446744073709551617'"},
        OddOption{"jobs_ten_digits", "--jobs 1000000000",
                  "--jobs needs a whole number from 1 to 999999999, not '1000000000'"},
        OddOption{"jobs_zero", "--jobs 000",
                  "--jobs needs a whole number from 1 to 999999999, not '000'"},
        OddOption{"jobs_exponent", "--jobs 1e3",
                  "--jobs needs a whole number from 1 to 999999999, not '1e3'"},
        OddOption{"jobs_hex", "--jobs 0x10",
                  "--jobs needs a whole number from 1 to 999999999, not '0x10'"},
        OddOption{"jobs_negative_zero", "--jobs -0",
                  "--jobs needs a whole number from 1 to 999999999, not '-0'"},
        OddOption{"jobs_given_no_number", "--jobs",
                  "--jobs needs a whole number from 1 to 999999999, not 'table.csv'"},
        OddOption{"signal_before_huge", "--signal-before 99999999999999999999",
                  "--signal-before needs a whole number from 1 to 999999999, not "
                  "'99999999999999999999'"},
        OddOption{"array_limit_huge", "--array-limit 18446744073709551617",
                  "--array-limit needs a whole number from 1 to 999999999, not "
                  "'18446744073709551617'"},
        OddOption{"replicas_over_1000", "--replicas 0001001", "--replicas goes up to 1000"},
        OddOption{"replicas_nan", "--replicas nan",
                  "--replicas needs a whole number from 1 to 999999999, not 'nan'"},
        OddOption{"status_empty", "--status ''", "--status needs a folder name (see --help)"},
        OddOption{"summary_empty", "--summary ''", "--summary needs a folder name (see --help)"},
        // The machines' file is checked before the table: GNU parallel's own
        // message came after the run folders were made, then a summary.
        OddOption{"sshloginfile_empty", "--sshloginfile ''",
                  "--sshloginfile needs a file name (see --help)"},
        OddOption{"sshloginfile_missing", "--sshloginfile nodes.txt",
                  "--sshloginfile nodes.txt: no such file"},
        OddOption{"sshloginfile_dangling_link", "--sshloginfile $(ln -s gone nodes && echo nodes)",
                  "--sshloginfile nodes: no such file"},
        OddOption{"sshloginfile_folder", "--sshloginfile $(mkdir nodes && echo nodes)",
                  "--sshloginfile nodes: not a regular file"},
        // Refused, not opened: a FIFO would be waited on.
        OddOption{"sshloginfile_fifo", "--sshloginfile $(mkfifo nodes && echo nodes)",
                  "--sshloginfile nodes: not a regular file"},
        // An option of the other way to run did nothing: a Slurm table with
        // --slurm forgotten ran here, its --partition and --time ignored.
        OddOption{"partition_without_slurm", "--partition long --time 10:00:00",
                  "--partition goes with --slurm (without it the table runs here, on this "
                  "machine)"},
        OddOption{"array_limit_without_slurm", "--array-limit 2",
                  "--array-limit goes with --slurm (without it the table runs here, on this "
                  "machine)"},
        OddOption{"jobs_with_slurm", "--slurm --jobs 4",
                  "--jobs goes without --slurm (Slurm places the tasks; --array-limit N bounds "
                  "how many run at once)"},
        OddOption{"sshloginfile_with_slurm", "--sshloginfile nodes.txt --slurm",
                  "--sshloginfile goes without --slurm (Slurm places the tasks; --array-limit N "
                  "bounds how many run at once)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A machines' file the sweep cannot read is refused in one line before
// anything is made. As root, the sweep runs without the capabilities that
// read any file, so the file's mode holds for it too.
TEST(Sweep, AnUnreadableMachinesFileIsRefusedBeforeAnythingIsMade) {
  test::TempDir dir;
  test::write_file("table.csv", header + row);
  test::write_file("nodes.txt", "1/:\n");
  ASSERT_EQ(::chmod("nodes.txt", 0), 0);
  const std::string prefix =
      geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search " : "";
  const test::RunResult r = test::run_program(
      "sh", "-c \"" + prefix + "'" + KALVITRO_SWEEP + "' --sshloginfile nodes.txt table.csv\"");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error, "kalvitro-sweep: --sshloginfile nodes.txt: cannot read it\n");
  EXPECT_FALSE(test::file_exists("sweep"));
}

// A TMPDIR where the copy of the checked table cannot be made: mktemp's
// own message came before the sweep's, two lines for one fault.
TEST(Sweep, ATemporaryFolderThatCannotBeWrittenIsSaidInOneLine) {
  test::TempDir dir;
  test::write_file("table.csv", header + row);
  const test::RunResult r = test::run_program(
      "/usr/bin/env", "TMPDIR=\"$PWD/none\" '" + std::string(KALVITRO_SWEEP) + "' table.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error, "kalvitro-sweep: cannot make a temporary file in " + dir.path() +
                         "/none (TMPDIR)\n");
  EXPECT_FALSE(test::file_exists("sweep"));
}

// Started as `sh kalvitro-sweep`, the script stopped at `set -o pipefail`
// with the shell's own message and status 2: it now says to use bash.
TEST(Sweep, StartedWithShItSaysToUseBash) {
  test::TempDir dir;
  test::write_file("table.csv", header + row);
  const test::RunResult r =
      test::run_program("/bin/sh", "'" + std::string(KALVITRO_SWEEP) + "' table.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error, "kalvitro-sweep: run it with bash (bash kalvitro-sweep ...), not sh\n");
  EXPECT_FALSE(test::file_exists("sweep"));
}

// kalvitro-analyze takes an argument that starts with '-' for an option: a
// sweep made with --out -x (a folder like any other) could be run, but
// --status -x and --summary -x were refused as "unknown option -x".
TEST(Sweep, StatusAndSummaryTakeAFolderWhoseNameStartsWithADash) {
  test::TempDir dir;
  test::write_file("table.csv", header + row);
  ASSERT_EQ(analyze("sweep-prepare table.csv ./-x").exit_status, 0);
  ASSERT_TRUE(mark_done("./-x/a"));
  const test::RunResult status = sweep("--status -x");
  EXPECT_EQ(status.exit_status, 0) << status.error;
  EXPECT_NE(status.output.find("\n1 done, 0 running, "), std::string::npos) << status.output;
  const test::RunResult summary = sweep("--summary -x");
  EXPECT_EQ(summary.exit_status, 0) << summary.error;
  EXPECT_EQ(line_starting(test::read_file("-x/summary.csv"), "a,").substr(0, 7), "a,done,");
}

struct TaskId {
  const char* name;
  const char* value;  // SLURM_ARRAY_TASK_ID
  const char* error;  // the one line of standard error
  friend void PrintTo(const TaskId& t, std::ostream* os) { *os << t.name; }
};

class SweepSlurmTaskId : public ::testing::TestWithParam<TaskId> {};

// The array task's number comes from the environment and went straight
// into the shell's arithmetic, where a name with a subscript runs what the
// subscript holds: 1+PATH[$(touch pwned)] made the file, then printed the
// whole help. It is refused in one line, nothing run.
TEST_P(SweepSlurmTaskId, IsCheckedBeforeTheShellComputesWithIt) {
  test::TempDir dir;
  const TaskId& t = GetParam();
  test::write_file("list", dir.path() + "/none\n");
  const test::RunResult r =
      test::run_program("/usr/bin/env", std::string("SLURM_ARRAY_TASK_ID='") + t.value + "' '" +
                                            KALVITRO_SWEEP + "' --slurm-task list");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error, "kalvitro-sweep: " + std::string(t.error) + "\n");
  EXPECT_FALSE(test::file_exists("pwned"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepSlurmTaskId,
    ::testing::Values(
        TaskId{"command_in_a_subscript", "1+PATH[$(touch pwned)]",
               "SLURM_ARRAY_TASK_ID 1+PATH\\[\\$\\(touch\\ pwned\\)\\] is not an array task "
               "number"},
        TaskId{"empty", "", "not a Slurm array task (no SLURM_ARRAY_TASK_ID)"},
        TaskId{"hex", "0x1", "SLURM_ARRAY_TASK_ID 0x1 is not an array task number"},
        TaskId{"wrapping", "18446744073709551617",
               "SLURM_ARRAY_TASK_ID 18446744073709551617 is not an array task number"}),
    [](const auto& info) { return std::string(info.param.name); });

// With sbatch but no squeue, an array could not be told from one that has
// ended: --slurm --wait said "Slurm does not answer (sh: 1: squeue: not
// found)" and waited for ever, and a second sweep would have gone on beside
// a running array. Refused in one line before anything is made. The PATH
// holds the commands the sweep uses and sbatch's stand-in, so that a Slurm
// installed on this machine stays out of it.
TEST(Sweep, ASlurmSweepWithoutSqueueIsRefusedBeforeAnythingIsMade) {
  test::TempDir dir;
  write_one_row_table();
  std::filesystem::create_directory("bin");
  test::write_file("bin/sbatch", "#!/bin/sh\ntouch '" + dir.path() + "/submitted'\necho 42\n");
  ASSERT_EQ(std::system("chmod +x bin/sbatch && for t in bash env readlink dirname sed mktemp rm "
                        "mkdir flock mv ln cp date nproc setpriv hostname cat sleep; do "
                        "ln -s \"$(command -v $t)\" bin/ || exit 1; done"),
            0);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (dir.path() + "/bin").c_str(), 1);
  const test::RunResult r = sweep("--slurm table.csv");
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.exit_status, 1) << r.output;
  EXPECT_EQ(r.error, "kalvitro-sweep: squeue not found: --slurm needs Slurm's client commands\n");
  EXPECT_FALSE(test::file_exists("sweep"));
  EXPECT_FALSE(test::file_exists("submitted"));
}

// moreutils' parallel, first in PATH, took the sweep's GNU options as a
// command: every run ended "not run" and the sweep with status 1 and no word
// why. Refused in one line, naming it, before anything is made.
TEST(Sweep, AParallelThatIsNotGnuParallelIsRefusedBeforeAnythingIsMade) {
  test::TempDir dir;
  write_one_row_table();
  std::filesystem::create_directory("bin");
  test::write_file("bin/parallel",
                   "#!/bin/sh\necho \"parallel: invalid option -- '-'\" >&2\n"
                   "echo 'parallel [OPTIONS] command -- arguments' >&2\nexit 1\n");
  ASSERT_EQ(std::system("chmod +x bin/parallel"), 0);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (dir.path() + "/bin:" + path).c_str(), 1);
  const test::RunResult r = sweep("table.csv");
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.exit_status, 1) << r.output;
  EXPECT_EQ(r.error, "kalvitro-sweep: " + dir.path() +
                         "/bin/parallel is not GNU parallel (moreutils has another of that name): GNU "
                         "parallel is needed (Debian: apt-get install parallel)\n");
  EXPECT_FALSE(test::file_exists("sweep"));
}

struct Backslash {
  const char* name;
  const char* within;  // the folder the sweep is started in ("" the test's own)
  const char* out;     // --out
  const char* shown;   // the path the error names, after the test's folder
  friend void PrintTo(const Backslash& b, std::ostream* os) { *os << b.name; }
};

class SlurmSweepFolder : public ::testing::TestWithParam<Backslash> {};

// Slurm reads the tasks' log path DIR/slurm/%A_%a.log as a pattern in which
// a backslash anywhere turns every %-field off and is dropped: with a real
// Slurm (22.05) a folder old\x had every task fail at its start, "Could
// not open stdout file .../oldx/slurm/%A_%a.log", and the sweep ended with
// every row unfinished. Versions of Slurm take an escaped backslash
// differently, so such a folder is refused before anything is made or
// submitted. Without --slurm the same folder is run (GNU parallel reads no
// pattern).
TEST_P(SlurmSweepFolder, WithABackslashIsRefusedBeforeAnythingIsMade) {
  test::TempDir dir;
  const Backslash& b = GetParam();
  const std::string bin = stand_in_slurm(dir, "exit 0", "touch '" + dir.path() +
                                                           "/submitted'\necho 42");
  std::string place = ".";
  if (*b.within != '\0') {
    place = b.within;
    std::filesystem::create_directory(place);
  }
  test::write_file(place + "/table.csv", header + row);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin + ":" + path).c_str(), 1);
  const test::RunResult r = test::run_program(
      "sh", "-c \"cd '" + place + "' && '" + KALVITRO_SWEEP + "' --slurm --out '" + b.out +
                "' table.csv\"");
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.exit_status, 1) << r.output;
  EXPECT_EQ(r.error, "kalvitro-sweep: " + dir.path() + "/" + b.shown +
                         ": a Slurm sweep folder's path cannot hold a backslash (Slurm would look "
                         "for its tasks' logs elsewhere)\n");
  EXPECT_FALSE(test::file_exists("submitted"));
  EXPECT_FALSE(test::file_exists(place + "/" + b.out));
  if (!have_parallel()) return;
  const test::RunResult local = test::run_program(
      "sh", "-c \"cd '" + place + "' && '" + KALVITRO_SWEEP + "' --jobs 1 --out '" + b.out +
                "' table.csv\"");
  EXPECT_EQ(local.exit_status, 0) << local.error;
  EXPECT_TRUE(test::file_exists(place + "/" + b.out + "/a/.done"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlurmSweepFolder,
    ::testing::Values(Backslash{"in_its_name", "", "old\\x", "old\\x"},
                      Backslash{"with_a_percent", "", "a\\b%x", "a\\b%x"},
                      Backslash{"in_the_folder_it_is_made_in", "c\\d", "sweep", "c\\d/sweep"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatePath {
  const char* name;
  const char* state;  // the argument as the shell reads it
  friend void PrintTo(const StatePath& s, std::ostream* os) { *os << s.name; }
};

class SlurmLocalState : public ::testing::TestWithParam<StatePath> {};

// slurm-local writes its state folder's path into slurm.conf and MUNGE's
// options as it is: a blank, '#', ',' or '=' ended or changed a value, and
// a newline added a configuration line of the folder's own. Such a folder
// is refused in one line before Slurm is installed or anything is made.
TEST_P(SlurmLocalState, ThatSlurmConfCannotHoldIsRefusedBeforeAnythingIsMade) {
  test::TempDir dir;
  const test::RunResult r = test::run_program(
      std::string(KALVITRO_SOURCE_DIR) + "/tools/cluster/slurm-local",
      std::string("up ") + GetParam().state);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error.rfind("slurm-local: the state folder ", 0), 0u) << r.error;
  EXPECT_NE(r.error.find(" has a character slurm.conf cannot hold "), std::string::npos)
      << r.error;
  EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), 1) << r.error;
  std::set<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator("."))
    made.insert(e.path().filename().string());
  EXPECT_EQ(made, (std::set<std::string>{"report.err", "report.out"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlurmLocalState,
    ::testing::Values(StatePath{"blank", "'a b'"}, StatePath{"hash", "'a#b'"},
                      StatePath{"comma", "'a,b'"}, StatePath{"equals", "'a=b'"},
                      StatePath{"newline", "\"$(printf 'a\\nSlurmUser=nobody')\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The Makefile's folders are removed by its recipes (make run: rm -rf
// $(RUNDIR); make clean: rm -rf $(BUILD) ...). Taken from the environment
// as well, a RUNDIR or BUILD exported for something else was removed
// whole. They are taken from make's command line only, and an empty one
// (rm -rf $(BUILD_BARE)/run would remove /run) is refused. Dry runs (-n):
// nothing is built or removed.
TEST(Makefile, RemovesNoFolderNamedInTheEnvironment) {
  test::TempDir dir;
  const std::string make = std::string("make -s -n -C '") + KALVITRO_SOURCE_DIR + "' ";
  const test::RunResult from_environment = test::run_program(
      "/usr/bin/env", "RUNDIR=\"$PWD/precious\" BUILD=\"$PWD/precious\" "
                      "BUILD_BARE=\"$PWD/precious\" " + make + "run clean");
  EXPECT_EQ(from_environment.exit_status, 0) << from_environment.error;
  EXPECT_EQ(from_environment.output.find("precious"), std::string::npos)
      << from_environment.output;
  EXPECT_NE(from_environment.output.find("rm -rf run && mkdir -p run\n"), std::string::npos)
      << from_environment.output;
  const test::RunResult given = test::run_program("/usr/bin/env", make + "run RUNDIR=elsewhere");
  EXPECT_NE(given.output.find("rm -rf elsewhere && mkdir -p elsewhere\n"), std::string::npos)
      << given.output << given.error;
  // (clean: a recipe without $(MAKE), which -n would run.)
  const test::RunResult empty = test::run_program("/usr/bin/env", make + "clean BUILD_BARE=");
  EXPECT_EQ(empty.exit_status, 2);
  EXPECT_EQ(empty.output, "");
  EXPECT_NE(empty.error.find("BUILD_BARE is empty: give it a folder name"), std::string::npos)
      << empty.error;
}

// GNU parallel sets itself up for every job slot it is given: --jobs far
// beyond the runs spent its time probing file handles and warned. The runs
// at once are at most the runs there are.
TEST(Sweep, NoMoreJobsAtOnceThanRuns) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (make setup)";
  test::TempDir dir;
  test::write_file("table.csv", header + row + "b" + row.substr(1));
  const test::RunResult r = sweep("--jobs 999999999 table.csv");
  EXPECT_EQ(r.exit_status, 0) << r.error;
  EXPECT_NE(r.output.find("running 2 runs, 2 at a time\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.error, "");
}

// A table that can be read only once (a pipe, as from `<(cat table.csv)`)
// is checked and run from what was read.
TEST(Sweep, ATableFromAPipeIsReadOnce) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (make setup)";
  test::TempDir dir;
  test::write_file("table.csv", header + row);
  const std::string command = "cat table.csv | '" + std::string(KALVITRO_SWEEP) +
                              "' --jobs 1 /dev/stdin > report.out 2> report.err";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::read_file("report.err");
  EXPECT_EQ(line_starting(test::read_file("sweep/summary.csv"), "a,").substr(0, 11), "a,done,1,20")
      << test::read_file("report.err");
}

// A table saved by a spreadsheet as "CSV UTF-8" starts with a byte-order
// mark: the header is read without it.
TEST(Sweep, ATableWithAByteOrderMarkIsRead) {
  test::TempDir dir;
  test::write_file("table.csv", std::string("\xEF\xBB\xBF") + header + row);
  test::RunResult check = analyze("table-check table.csv");
  EXPECT_EQ(check.exit_status, 0) << check.error;
  ASSERT_EQ(analyze("sweep-prepare table.csv sweep").exit_status, 0);
  EXPECT_TRUE(test::file_exists("sweep/a/fort.15"));
  EXPECT_NE(test::read_file("sweep/runs.csv").substr(0, 3), "\xEF\xBB\xBF");
}

// ---- one run: sweep-run ------------------------------------------------------

// The sweep folder of a one-row table (no run yet).
void prepare(const std::string& table) {
  test::write_file("table.csv", table);
  ASSERT_EQ(analyze("sweep-prepare table.csv sweep").exit_status, 0);
}

struct Rerun {
  const char* name;
  std::string changed_row;  // the row after the change
  friend void PrintTo(const Rerun& r, std::ostream* os) { *os << r.name; }
};

class SweepRerun : public ::testing::TestWithParam<Rerun> {};

// A row that ran, changed so that its new run takes no samples, must end
// failed: never done with the samples of the run before (another
// temperature here), which would go into the summary as its results.
TEST_P(SweepRerun, ThatTakesNoSamplesIsNotDoneWithTheOldSamples) {
  test::TempDir dir;
  prepare(header + row);
  test::RunResult first = sweep("--run-folder \"$PWD/sweep/a\"");
  ASSERT_EQ(first.exit_status, 0) << first.error;
  ASSERT_EQ(test::count_lines("sweep/a/fort.66"), 20u);
  prepare(header + GetParam().changed_row);
  test::RunResult again = sweep("--run-folder \"$PWD/sweep/a\"");
  EXPECT_EQ(again.exit_status, 1) << again.error;
  EXPECT_FALSE(test::file_exists("sweep/a/.done"));
  EXPECT_NE(test::read_file("sweep/a/.failed").find("fort.66"), std::string::npos)
      << test::read_file("sweep/a/.failed");
  test::RunResult summary = analyze("sweep-summary sweep");
  EXPECT_EQ(summary.exit_status, 1);
  EXPECT_EQ(line_starting(test::read_file("sweep/summary.csv"), "a,").substr(0, 9), "a,failed,");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepRerun,
    ::testing::Values(Rerun{"no_production", "a,5.0,0.1,40,0.05,20,0,5,11,2.5,T,F\n"},
                      Rerun{"interval_zero", "a,5.0,0.1,40,0.05,20,100,0,11,2.5,T,F\n"},
                      Rerun{"interval_beyond", "a,5.0,0.1,40,0.05,20,100,101,11,2.5,T,F\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Foreign {
  const char* name;
  const char* why;  // the end of kalvitro's refusal
  // Turns a real checkpoint of the run into the file found in the folder.
  std::string (*make)(std::string checkpoint);
  friend void PrintTo(const Foreign& f, std::ostream* os) { *os << f.name; }
};

class SweepForeignCheckpoint : public ::testing::TestWithParam<Foreign> {};

// The checkpoint's own hash over all bytes before its last eight, put back
// after an edit.
std::string rehashed(std::string data) {
  const std::uint64_t h = hash_bytes(hash_start, data.data(), data.size() - 8);
  std::memcpy(data.data() + data.size() - 8, &h, 8);
  return data;
}

std::string program_version() {
  test::RunResult r = test::run_program(KALVITRO_BINARY, "--version");
  std::string v = r.output.substr(std::string("kalvitro ").size());
  while (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

// A checkpoint that this kalvitro refuses (another version or capacity after
// a rebuild, a damaged file, another program's file) can never be continued:
// the row starts afresh, says why, and ends as a run never stopped.
TEST_P(SweepForeignCheckpoint, StartsTheRowAfresh) {
  test::TempDir dir;
  prepare(header + row);
  // The reference: the row run whole, leaving a checkpoint of its last cycles.
  {
    const std::string command = "cd sweep/a && '" + std::string(KALVITRO_BINARY) +
                                "' --checkpoint-cycles 10 > report.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  const std::string samples = test::read_file("sweep/a/fort.66");
  const std::string report = test::read_file("sweep/a/report.txt");
  ASSERT_TRUE(test::file_exists("sweep/a/kalvitro.checkpoint"));
  test::write_file("sweep/a/kalvitro.checkpoint",
                   GetParam().make(test::read_file("sweep/a/kalvitro.checkpoint")));

  test::RunResult r = sweep("--run-folder \"$PWD/sweep/a\"");
  EXPECT_EQ(r.exit_status, 0) << r.error;
  EXPECT_NE(r.error.find("/sweep/a: continuing from its checkpoint\n"), std::string::npos);
  const std::string refused =
      "/sweep/a: its checkpoint was refused (ERROR: cannot continue from "
      "kalvitro.checkpoint: " +
      std::string(GetParam().why);
  const size_t at = r.error.find(refused);
  ASSERT_NE(at, std::string::npos) << r.error;
  EXPECT_NE(r.error.find("); starting afresh\n", at), std::string::npos) << r.error;
  EXPECT_TRUE(test::file_exists("sweep/a/.done"));
  EXPECT_EQ(test::read_file("sweep/a/fort.66"), samples);
  EXPECT_EQ(test::read_file("sweep/a/report.txt"), report);
}

INSTANTIATE_TEST_SUITE_P(Cases, SweepForeignCheckpoint,
                         ::testing::Values(Foreign{"other_program", "not a kalvitro checkpoint",
                                                   [](std::string) {
                                                     return std::string("of another program\n");
                                                   }},
                                           Foreign{"damaged", "the file is truncated or damaged",
                                                   [](std::string c) {
                                                     c[c.size() / 2] =
                                                         static_cast<char>(c[c.size() / 2] ^ 1);
                                                     return c;
                                                   }},
                                           Foreign{"other_version", "written by kalvitro",
                                                   [](std::string c) {
                                                     // The version string, one character changed,
                                                     // the hash made good.
                                                     const size_t at = c.find(program_version());
                                                     if (at != std::string::npos)
                                                       c[at] = c[at] == 'x' ? 'y' : 'x';
                                                     return rehashed(c);
                                                   }}),
                         [](const auto& info) { return std::string(info.param.name); });

// kalvitro run while its starter holds the folder's lock: it takes the
// locked descriptor handed down, and only that.
struct Handed {
  const char* name;
  bool accepted;
};

class InheritedLock : public ::testing::TestWithParam<Handed> {};

TEST_P(InheritedLock, IsTakenOnlyWhenItIsThisFoldersLock) {
  test::TempDir dir;
  test::RunParameters run;
  run.equil_cycles = 2;
  test::write_parameters(run, test::ModelParameters{});
  // Held by this process, on its own open file; inherited by the run.
  const int held = ::open("kalvitro.lock", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const std::string kind = GetParam().name;
  int handed = held;
  if (kind == "other_open_file") handed = ::open("kalvitro.lock", O_RDWR);  // not locked
  if (kind == "other_file") handed = ::open("fort.15", O_RDONLY);
  if (kind == "closed") handed = 99;
  ASSERT_GE(handed, 0);
  const std::string text = kind == "not_a_number" ? "3x" : std::to_string(handed);
  ::setenv(inherited_lock_variable, text.c_str(), 1);
  test::RunResult r = test::run_kalvitro();
  ::unsetenv(inherited_lock_variable);
  if (handed != held) ::close(handed);
  ::close(held);
  if (GetParam().accepted) {
    EXPECT_EQ(r.exit_status, 0) << r.output << r.error;
  } else {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.output.find("another kalvitro run is using this folder"), std::string::npos)
        << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InheritedLock,
                         ::testing::Values(Handed{"locked", true}, Handed{"other_open_file", false},
                                           Handed{"other_file", false}, Handed{"closed", false},
                                           Handed{"not_a_number", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Signals {
  const char* name;
  bool slurm;  // sweep-run --slurm: Slurm itself signals the run, only USR1 is passed on
  // To sweep-run, one right after the other (signals pending together are
  // taken lowest number first).
  std::vector<int> sent;
  const char* said;  // the signal named in "stopped (...)"
  friend void PrintTo(const Signals& s, std::ostream* os) { *os << s.name; }
};

class SweepRunSignals : public ::testing::TestWithParam<Signals> {};

// However many stop signals sweep-run gets, exactly one reaches the run (a
// second would stop it at once, without a checkpoint): the run stops at a
// checkpoint with status 3, nothing is marked, and the next sweep-run
// continues it to its end.
TEST_P(SweepRunSignals, PassOnExactlyOneStopToTheRun) {
#ifdef KALVITRO_SANITIZED
  GTEST_SKIP() << "timing of the stopped run is checked in the plain build";
#endif
  test::TempDir dir;
  prepare(header + std::string("long,2.0,0.756,200,0.5,0,8000,1,5,2.5,T,F\n"));
  const Signals& p = GetParam();
  const pid_t pid = start_in_background(
      KALVITRO_ANALYZE, std::string("sweep-run ") + (p.slurm ? "--slurm " : "") + "sweep/long",
      "run");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(test::wait_until(
      [] {
        return test::file_exists("sweep/long/fort.66") &&
               test::count_lines("sweep/long/fort.66") > 200;
      },
      30));
  for (int s : p.sent) kill(pid, s);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << test::read_file("run.err");
  EXPECT_EQ(WEXITSTATUS(status), status_stopped) << test::read_file("run.err");
  EXPECT_EQ(test::read_file("run.err"),
            "kalvitro-sweep: sweep/long: stopped (" + std::string(p.said) + "), checkpoint kept\n");
  EXPECT_TRUE(test::file_exists("sweep/long/kalvitro.checkpoint"));
  EXPECT_FALSE(test::file_exists("sweep/long/.done"));
  EXPECT_FALSE(test::file_exists("sweep/long/.failed"));
  EXPECT_LT(test::count_lines("sweep/long/fort.66"), 8000u);

  test::RunResult again = analyze("sweep-run sweep/long");
  EXPECT_EQ(again.exit_status, 0) << again.error;
  EXPECT_EQ(again.error, "kalvitro-sweep: sweep/long: continuing from its checkpoint\n");
  EXPECT_EQ(test::count_lines("sweep/long/fort.66"), 8000u);
  EXPECT_TRUE(test::file_exists("sweep/long/.done"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepRunSignals,
    ::testing::Values(Signals{"term_twice", false, {SIGTERM, SIGTERM}, "TERM"},
                      Signals{"int_then_usr1", false, {SIGINT, SIGUSR1}, "INT"},
                      Signals{"usr1", false, {SIGUSR1}, "USR1"},
                      Signals{"slurm_warning_twice", true, {SIGUSR1, SIGUSR1}, "USR1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run killed by the one stop signal it was given, before it could catch
// it (during its set-up), was stopped, not failed: nothing is marked, and in
// a Slurm task the warning still requeues it. The run here is a stand-in
// that never catches a signal.
TEST(Sweep, ARunKilledByItsStopSignalIsStoppedNotFailed) {
  test::TempDir dir;
  prepare(header + row);
  test::write_file("stand-in", "#!/bin/sh\nexec sleep 30\n");
  ASSERT_EQ(::chmod("stand-in", 0755), 0);
  for (const auto& [mode, signal, name] :
       {std::tuple{"", SIGTERM, "TERM"}, std::tuple{"--slurm ", SIGUSR1, "USR1"}}) {
    const pid_t pid =
        start_in_background("/usr/bin/env",
                            "KALVITRO=\"$PWD/stand-in\" '" + std::string(KALVITRO_ANALYZE) +
                                "' sweep-run " + mode + "sweep/a",
                            "run");
    ASSERT_GT(pid, 0);
    // The stand-in is running once it holds the report open.
    ASSERT_TRUE(test::wait_until(
        [] { return processes_in(std::filesystem::current_path().string() + "/sweep/a") > 0; },
        10));
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << name;
    EXPECT_EQ(WEXITSTATUS(status), status_stopped) << name;
    EXPECT_EQ(test::read_file("run.err"),
              "kalvitro-sweep: sweep/a: stopped (" + std::string(name) + "), no checkpoint yet\n");
    EXPECT_FALSE(test::file_exists("sweep/a/.failed")) << name;
    EXPECT_FALSE(test::file_exists("sweep/a/.done")) << name;
  }
}

// A folder that is not a run folder is refused before anything is written.
TEST(Sweep, RunRefusesAFolderThatIsNoRunFolder) {
  test::TempDir dir;
  std::filesystem::create_directories("empty");
  for (const char* folder : {"missing", "empty"}) {
    test::RunResult r = analyze(std::string("sweep-run ") + folder);
    EXPECT_EQ(r.exit_status, 1) << folder;
    EXPECT_NE(r.error.find("is not a run folder"), std::string::npos) << r.error;
  }
  EXPECT_FALSE(test::file_exists("empty/kalvitro.lock"));
  EXPECT_FALSE(test::file_exists("empty/report.txt"));
}

// A kalvitro that cannot be started fails the run, saying why.
TEST(Sweep, RunWithoutAProgramIsMarkedFailed) {
  test::TempDir dir;
  prepare(header + row);
  test::RunResult r =
      test::run_program("/usr/bin/env", "KALVITRO=\"$PWD/none\" '" + std::string(KALVITRO_ANALYZE) +
                                            "' sweep-run sweep/a");
  EXPECT_EQ(r.exit_status, 1);
  const std::string failed = test::read_file("sweep/a/.failed");
  EXPECT_EQ(failed.rfind("kalvitro ended with status 127: ERROR: cannot start /", 0), 0u) << failed;
  EXPECT_NE(failed.find("/none: No such file or directory\n"), std::string::npos) << failed;
  EXPECT_FALSE(test::file_exists("sweep/a/.done"));
}

// kalvitro-sweep is bash and cannot take the tools' constants: its help
// states each default of the table's optional columns as the table check
// fills it in or the run folders are written with it, and its bounds (a
// row's name, --replicas) as the tools enforce them.
TEST(Sweep, HelpStatesTheDefaultsAndBoundsOfTheTools) {
  test::TempDir dir;
  const test::RunResult help = sweep("--help");
  ASSERT_EQ(help.exit_status, 0);
  // The text after `before` up to `end`.
  auto stated = [&](const std::string& before, char end) {
    const size_t at = help.output.find(before);
    if (at == std::string::npos) return std::string("(not stated)");
    const size_t from = at + before.size();
    return help.output.substr(from, help.output.find(end, from) - from);
  };
  const std::string required =
      "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,prod_cycles,"
      "seed,cutoff,tail,shift\n";
  test::write_file("table.csv", required + "a,2.0,0.1,40,0.05,20,100,11,2.5,T,F\n");
  const analysis::sweep_row filled = analysis::read_sweep_table("table.csv", 1).at(0);
  for (const char* column : {"sample_interval", "max_displacement", "epsilon", "sigma", "mass"}) {
    const std::string in_help = stated(std::string(column) + " (", ')');
    double said = 0.0, used = 0.0;
    EXPECT_TRUE(parse_double(in_help, said) == parse_result::ok &&
                parse_double(filled.value.at(column), used) == parse_result::ok && said == used)
        << column << ": the help says " << in_help << ", the table gets "
        << filled.value.at(column);
  }
  EXPECT_EQ(stated("bias_interval (", ')'), std::to_string(analysis::sweep_bias_interval));
  EXPECT_EQ(stated("luxury (", ')'), std::to_string(luxury_default_block));

  // The longest name the help allows is taken, one more character refused.
  const long longest = std::strtol(stated("'.'; at most ", ')').c_str(), nullptr, 10);
  ASSERT_GT(longest, 0);
  for (const long length : {longest, longest + 1}) {
    test::write_file("table.csv", required + std::string(static_cast<size_t>(length), 'x') +
                                      ",2.0,0.1,40,0.05,20,100,11,2.5,T,F\n");
    EXPECT_EQ(analyze("table-check table.csv").exit_status, length == longest ? 0 : 1) << length;
  }
  // The script refuses more replicas than the tools take, and no fewer.
  const std::string most = std::to_string(analysis::sweep_replicas_max);
  const test::RunResult over =
      sweep("--replicas " + std::to_string(analysis::sweep_replicas_max + 1) + " table.csv");
  EXPECT_EQ(over.exit_status, 1);
  EXPECT_EQ(over.error, "kalvitro-sweep: --replicas goes up to " + most + "\n");
  EXPECT_EQ(sweep("--replicas " + most + " --status missing").error.find("--replicas"),
            std::string::npos);
  test::write_file("table.csv", required + "a,2.0,0.1,40,0.05,20,100,11,2.5,T,F\n");
  EXPECT_EQ(analyze("table-check --replicas " + most + " table.csv").exit_status, 0);
}

// ---- a kill at each step of a sweep's run ------------------------------------

// The kalvitro that sweep-run starts ($KALVITRO): the real one with a
// checkpoint every 3 cycles, killed by tests/kill_at_step.cpp just before its
// change of the folder number `step` (never with 0), with sweep-run too when
// `whole_task`.
void write_run_program(long step, bool whole_task = false) {
  const std::string kill =
      step > 0 ? test::kill_at_step_variables(step) + (whole_task ? " KALVITRO_KILL_PARENT=1" : "")
               : "";
  test::write_file("run-kalvitro", "#!/bin/sh\nexec env " + kill + " '" KALVITRO_BINARY
                                   "' --checkpoint-interval 0 --checkpoint-cycles 3 \"$@\"\n");
  ASSERT_EQ(::chmod("run-kalvitro", 0755), 0);
}

test::RunResult sweep_run_row() {
  return test::run_program("env", "KALVITRO=\"$PWD/run-kalvitro\" '" KALVITRO_ANALYZE
                                  "' sweep-run sweep/a");
}

// The files of a run that finished: a folder holding them all, as the run
// never stopped left them, holds its result.
const char* const result_files[] = {"kalvitro.log", "fort.66", "fort.8", "fort.21", "lnpi.csv"};

std::map<std::string, std::string> result_of(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> result;
  for (const char* name : result_files)
    if (files.count(name) != 0) result[name] = files.at(name);
  return result;
}

// What the row's folder and the sweep hold after its run.
struct RowResult {
  std::map<std::string, std::string> files;  // the run folder's, its report.txt too
  std::string summary;                       // summary.csv
  std::string stitched;                      // lnpi-stitch of the sweep (a window row)
};

RowResult row_result(bool window) {
  RowResult r;
  r.files = test::folder_files("sweep/a");
  r.files.erase("kalvitro.checkpoint");  // its cycle depends on where the run was stopped
  r.files["report.txt"] = test::read_file("sweep/a/report.txt");
  const test::RunResult summary = analyze("sweep-summary sweep");
  EXPECT_EQ(summary.exit_status, 0) << summary.output << summary.error;
  r.summary = test::read_file("sweep/summary.csv");
  if (window) {
    const test::RunResult stitched = analyze("lnpi-stitch sweep -o stitched.csv");
    EXPECT_EQ(stitched.exit_status, 0) << stitched.error;
    r.stitched = test::read_file("stitched.csv");
  }
  return r;
}

struct SweepStepCase {
  const char* name;
  std::string table;  // the header and one row, "a"
  bool window;        // a flat-histogram row
  bool done_before;   // the row ran to its end and was marked done (a requeued task runs it again)
  bool whole_task;    // sweep-run is killed with its run
  int steps;          // at least this many steps: the cuts reach the run's end
  friend void PrintTo(const SweepStepCase& c, std::ostream* os) { *os << c.name; }
};

class SweepRunKilledAtEachStep : public ::testing::TestWithParam<SweepStepCase> {};

// A sweep's run, as GNU parallel and Slurm tasks start it (through
// sweep-run), killed before its first change of the folder, then before its
// second, and so on until it runs to its end. After each kill nothing calls
// the row done (its .done, the summary, lnpi-stitch of the sweep) unless the
// folder holds the run's whole result; a sweep-run that outlived its run
// marks it failed; and the next sweep-run finishes the row to the bytes of
// a run never stopped.
TEST_P(SweepRunKilledAtEachStep, IsNeverDoneBeforeItIsAndTheNextSweepRunFinishesIt) {
  const SweepStepCase& c = GetParam();
  test::TempDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  prepare(c.table);
  write_run_program(0);
  if (c.done_before) {
    ASSERT_EQ(sweep_run_row().exit_status, 0);
  }
  const auto before = test::folder_files("sweep/a");
  const std::string report_before = test::read_file("sweep/a/report.txt");
  ASSERT_EQ(sweep_run_row().exit_status, 0);
  const RowResult reference = row_result(c.window);
  const auto finished = result_of(reference.files);
  const test::LeaksCheckedOnce leaks_checked_once;
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE("killed before step " + std::to_string(step));
    test::restore_folder(before, "sweep/a");
    if (c.done_before) test::write_file("sweep/a/report.txt", report_before);
    std::filesystem::remove("sweep/summary.csv");
    write_run_program(step, c.whole_task);
    const test::RunResult killed = sweep_run_row();
    if (killed.exit_status == 0) break;  // past the run's last step
    if (c.whole_task) {
      ASSERT_TRUE(killed.exit_status == -1 || killed.exit_status == status_of_signal(SIGKILL))
          << killed.exit_status << "\n" << killed.error;
      // The run kills sweep-run first, then itself: on a busy machine the
      // test may go on while the run, not yet dead, still holds the
      // folder's lock, and the next sweep-run would find the folder in use.
      const std::string lock = std::string("sweep/a/") + lock_file_name;
      for (int wait = 0; wait < 3000 && folder_lock_held(lock.c_str()); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_FALSE(folder_lock_held(lock.c_str())) << "the killed run still holds the folder";
    } else {
      ASSERT_EQ(killed.exit_status, status_error) << killed.error;
      EXPECT_NE(killed.error.find("kalvitro was stopped by signal 9"), std::string::npos)
          << killed.error;
      EXPECT_FALSE(test::file_exists("sweep/a/.done"));
    }
    const bool holds_result = result_of(test::folder_files("sweep/a")) == finished;
    const test::RunResult summary = analyze("sweep-summary sweep");
    const std::string state =
        line_starting(test::read_file("sweep/summary.csv"), "a,").substr(0, 7);
    if (state == "a,done,") {
      EXPECT_TRUE(holds_result) << "the summary calls a run done that is not";
      EXPECT_EQ(summary.exit_status, 0);
    } else {
      EXPECT_EQ(summary.exit_status, 1) << summary.output << summary.error;
    }
    if (c.window) {
      std::filesystem::remove("stitched.csv");
      const test::RunResult stitched = analyze("lnpi-stitch sweep -o stitched.csv");
      if (stitched.exit_status == 0) {
        EXPECT_TRUE(holds_result) << "lnpi-stitch took the lnpi.csv of a run not done";
        EXPECT_EQ(test::read_file("stitched.csv"), reference.stitched);
      } else {
        EXPECT_EQ(stitched.exit_status, 1) << stitched.output;
        EXPECT_EQ(std::count(stitched.error.begin(), stitched.error.end(), '\n'), 1)
            << stitched.error;
        EXPECT_FALSE(test::file_exists("stitched.csv"));
      }
    }
    write_run_program(0);
    const test::RunResult again = sweep_run_row();
    ASSERT_EQ(again.exit_status, 0) << again.error;
    const RowResult ended = row_result(c.window);
    for (const auto& [name, text] : reference.files)
      EXPECT_TRUE(ended.files.count(name) != 0 && ended.files.at(name) == text)
          << name << " differs from the run never stopped";
    for (const auto& [name, text] : ended.files)
      EXPECT_TRUE(reference.files.count(name) != 0) << name << " is left";
    EXPECT_EQ(ended.summary, reference.summary);
    EXPECT_EQ(ended.stitched, reference.stitched);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  EXPECT_GE(step, c.steps);
}

// Small runs: 5 cycles of equilibration (with progress points), 4 of
// production, a sample each cycle. The window of three states sees every
// transition in so few cycles, with many exchanges.
const std::string plain_table = std::string(header) + "a,2.0,0.1,20,0.05,5,4,1,11,2.5,T,F\n";
const std::string window_table = std::string(header, std::strlen(header) - 1) +
                                 ",displ_per_cycle,exch_per_cycle,n_min,n_max,bias_interval\n"
                                 "a,2.0,0.756,20,0.5,5,4,1,11,2.5,T,F,20,40,19,21,1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepRunKilledAtEachStep,
    ::testing::Values(SweepStepCase{"plain_row", plain_table, false, false, false, 50},
                      SweepStepCase{"window_row", window_table, true, false, false, 70},
                      SweepStepCase{"window_row_done_and_run_again", window_table, true, true,
                                    false, 15},
                      SweepStepCase{"window_row_done_and_run_again_whole_task_killed",
                                    window_table, true, true, true, 15}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvitro
