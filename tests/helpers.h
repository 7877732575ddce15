// Test helpers: clean shared state, temporary working folders, files, the
// real binary, and scripted random draws.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <sys/types.h>

#include <string>
#include <vector>
#include <thread>
#include <unistd.h>

namespace kalvitro::test {

// Every shared record and the generator back to all zero.
void reset_state();

// Every record back to zero, then the Lennard-Jones model as the set-up
// derives it: pi, 4 eps, 48 eps, sigma^2, the cut-off and its square, the
// switches and, with the shift, the shift energy.
void set_model(double epsilon, double sigma, double cutoff, bool tail, bool shift);
// The box and the temperature (sys1), as the set-up derives them.
void set_box(double box_length, double temperature);
// Coordinates of slot i.
void place(std::int32_t i, double x, double y, double z);

// A fresh temporary folder that is the working directory while it lives,
// made in `base` (a test that writes many files replaced with fsync may ask
// for /dev/shm, where that costs nothing).
class TempDir {
 public:
  explicit TempDir(const std::string& base = "/tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// While it lives, the sanitized programs this test starts skip
// LeakSanitizer's check at their exit (AddressSanitizer and UBSan stay on).
// For the loops that run the same inputs again at each of many steps, after
// the same runs were checked once whole: each check scans the program's
// static records (5 MB, mostly never touched), page by page, and took about
// 40 % of those loops under the sanitizers. Nothing changes in the plain build.
class LeaksCheckedOnce {
 public:
  LeaksCheckedOnce();
  ~LeaksCheckedOnce();
  LeaksCheckedOnce(const LeaksCheckedOnce&) = delete;
  LeaksCheckedOnce& operator=(const LeaksCheckedOnce&) = delete;

 private:
  bool had_ = false;
  std::string previous_;
};

void write_file(const std::string& name, const std::string& text);
std::string read_file(const std::string& name);
bool file_exists(const std::string& name);
// The number of line ends in a file (0 when it cannot be read).
std::size_t count_lines(const std::string& name);
// The kalvitro process whose working folder is `folder` (an absolute path);
// 0 if none.
pid_t run_in(const std::string& folder);
// Every regular file of `dir` by name, but for the test's own captures of
// standard output and error (report.*).
std::map<std::string, std::string> folder_files(const std::string& dir = ".");
// Empties `dir` and writes `files` into it.
void restore_folder(const std::map<std::string, std::string>& files, const std::string& dir = ".");

struct RunResult {
  int exit_status;     // -1 when the program did not exit (a crash)
  std::string output;  // standard output
  std::string error;   // standard error
};
// Runs `program` with `arguments` (quoted as the shell needs them) in the
// current folder, with empty standard input.
RunResult run_program(const std::string& program, const std::string& arguments = "");
// Runs the real kalvitro binary in the current folder.
RunResult run_kalvitro();
// The variables, for `env`, that preload tests/kill_at_step.cpp into a
// program: it is killed just before its change of the folder number `step`
// (counted from 1), or runs to its end when it makes fewer.
std::string kill_at_step_variables(long step);
// Starts the real kalvitro binary with `args` in the current folder and
// returns at once: standard output into report.txt (replaced, as
// `> report.txt` does), standard error appended to report.err. With
// `pending` the program starts with that signal blocked and already sent:
// it arrives the moment the program unblocks it.
pid_t start(const std::vector<std::string>& args, int pending = 0);
// Waits for a started program: its exit status, or status_of_signal (the
// shell's 128 + the signal) of the signal that ended it.
int finish(pid_t pid);

// Arranges the generator so that its next draws are exactly `values` (at
// most ten, each in [0, 1)).
void script_draws(std::initializer_list<double> values);
// Draws made since the generator was scripted by script_draws.
int draws_since_script();

// The generator of test data (positions, mutations of input files), one for
// every test that needs made-up data: a 64-bit linear congruential step. Not
// the program's generator, whose draws the tests script or check themselves.
struct DataStream {
  std::uint64_t state;  // any seed
};
// The next number uniform in [0, 1), from the state's upper 53 bits.
double next_uniform(DataStream& stream);
// The next integer in 0..n-1 (n > 0), from the state's upper 31 bits.
int next_below(DataStream& stream, int n);

// Parameter files for a run, with every value spelled out.
struct RunParameters {
  int start_from_file = 0, equil_cycles = 0, prod_cycles = 0, sample_interval = 1, seed = 1234;
  std::string max_displacement = "0.3";
  int displ_per_cycle = 10, exch_per_cycle = 5;
  int particle_count = 64;
  std::string temperature = "2.0", density = "0.5", reservoir_pressure = "0.756";
};
struct ModelParameters {
  std::string use_tail = "T", use_shift = "F";
  std::string epsilon = "1.0", sigma = "1.0", mass = "1.0", cutoff = "2.5";
};
void write_parameters(const RunParameters& run, const ModelParameters& model);

// Polls `done` every 50 ms until it holds (true) or `seconds` have passed (false).
template <typename Done>
bool wait_until(Done done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace kalvitro::test

// A fatal stop: exit status 1, with the message (written on standard output)
// matching `pattern`.
#define EXPECT_FATAL(statement, pattern) \
  EXPECT_EXIT(                           \
      {                                  \
        std::fflush(stdout);             \
        dup2(2, 1);                      \
        statement;                       \
      },                                 \
      ::testing::ExitedWithCode(1), pattern)
