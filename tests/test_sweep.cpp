// kalvitro-sweep and the sweep commands of kalvitro-analyze: run folders from
// a table, hostile tables, verification of finished runs, the summary,
// replicas, reruns, and a sweep stopped in every way.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/helpers.h"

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

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepRefuses,
    ::testing::Values(
        HostileTable{"escape",
                     header + std::string("../escape,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: expected a folder name (letters, digits, '_', '-', '.'; no blanks) for "
                     "'name', found '../escape'"},
        HostileTable{"blank_in_name",
                     header + std::string("a b,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"),
                     "2: expected a folder name (letters, digits, '_', '-', '.'; no blanks) for "
                     "'name', found 'a b'"},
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
        HostileTable{"extra_cell", header + row + "b,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F,7\n",
                     "3: cell 13 '7' has no column (the header names 12)"},
        HostileTable{"misspelt_column",
                     "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,"
                     "prod_cycles,sample_intervall,seed,cutoff,tail,shift\n" +
                         row,
                     "1: unknown column 'sample_intervall' (column 8; known columns: name, "
                     "temperature, reservoir_pressure, particle_count, density, equil_cycles, "
                     "prod_cycles, seed, cutoff, tail, shift, sample_interval, max_displacement, "
                     "displ_per_cycle, exch_per_cycle, epsilon, sigma, mass, n_min, n_max)"},
        HostileTable{"missing_column", "name,temperature\nx,2.0\n",
                     "1: missing column 'reservoir_pressure'"},
        HostileTable{"nul_bytes", std::string(header) + std::string(8, '\0') + "\n",
                     "2: a NUL byte (this is not a text table)"}),
    [](const auto& info) { return std::string(info.param.name); });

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
        Finished{"not_finite", 0, " report\n", " 10 -3.1 1.0 0.5\n 20 nan 1.1 0.5\n",
                 "./fort.66 line 2: expected 4 numbers (cycle, energy per particle, pressure, "
                 "density), found ' 20 nan 1.1 0.5'"}),
    [](const auto& info) { return std::string(info.param.name); });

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
            "big,failed,1,,,,,,,,,,,,,,,,,,kalvitro ended with status 1: ERROR: number of "
            "particles too large");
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

// Starts the sweep in the background; its output goes to sweep.out/sweep.err.
pid_t start_sweep(const std::string& arguments) {
  const std::string command = "exec '" + std::string(KALVITRO_SWEEP) + "' " + arguments +
                              " > sweep.out 2> sweep.err < /dev/null";
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return -1;
  return pid;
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
  friend void PrintTo(const Stop& s, std::ostream* os) { *os << s.name; }
};

class SweepStopped : public ::testing::TestWithParam<Stop> {};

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
  const pid_t pid = start_sweep("--jobs 2 table.csv");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(test::wait_until(
      [] {
        return test::file_exists("sweep/long/fort.66") && test::count_lines("sweep/long/fort.66") > 200;
      },
      30));
  test::RunResult second = sweep("table.csv");
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(second.error.find("is in use by another sweep"), std::string::npos) << second.error;

  kill(pid, GetParam().signal);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
  test::write_file("table.csv", std::string(header) + "a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n");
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

INSTANTIATE_TEST_SUITE_P(Signals, SweepStopped,
                         ::testing::Values(Stop{"SIGKILL", SIGKILL}, Stop{"SIGTERM", SIGTERM},
                                           Stop{"SIGINT", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvitro
