// Checkpoints and continuation: a run stopped at any moment and continued
// ends with the report (on standard output and in kalvitro.log), fort.8,
// fort.21 and fort.66 of the run never stopped, byte for byte, whatever the
// model; a stop signal from the first instruction on stops the run, never
// kills it; a checkpoint that does not match its folder is refused with
// nothing changed; one run per folder, and a refused second run costs the
// first nothing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/names.h"
#include "random/random.h"
#include "tests/helpers.h"

extern char** environ;

namespace kalvitro {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

const char* const outputs[] = {"report.txt", "kalvitro.log", "fort.8", "fort.21", "fort.66"};

// The inputs of a run that samples every cycle, so fort.66 changes all the
// time, with both kinds of move. By default a small run with a progress
// point every 12 cycles, with the default model (tail on, shift off).
void write_inputs(int particles = 80, int equil_cycles = 60, int prod_cycles = 140,
                  int attempts = 1000, const test::ModelParameters& model = {},
                  int start_from_file = 0) {
  test::RunParameters run;
  run.start_from_file = start_from_file;
  run.equil_cycles = equil_cycles;
  run.prod_cycles = prod_cycles;
  run.sample_interval = 1;
  run.particle_count = particles;
  run.displ_per_cycle = attempts * 4 / 5;
  run.exch_per_cycle = attempts / 5;
  test::write_parameters(run, model);
}

// A stored start: 64 particles near the sites of a 4 x 4 x 4 lattice in a
// box of edge 5 (density 0.512), each moved by up to 0.1 along each axis.
void write_stored_start() {
  std::string conf = "5.0\n64\n0.25\n";
  test::DataStream stream{2026};
  for (int i = 0; i < 64; ++i) {
    const int site[3] = {i % 4, (i / 4) % 4, i / 16};
    for (int axis = 0; axis < 3; ++axis)
      conf += std::to_string((site[axis] + 0.5) * 1.25 + 0.2 * (test::next_uniform(stream) - 0.5)) +
              (axis < 2 ? " " : "\n");
  }
  test::write_file("fort.11", conf);
}

// The model and start variants a continued run must reproduce: each keeps
// its own records (the shift energy, the stored box, the cell list) alive
// across the stop.
struct Variant {
  const char* name;
  void (*write)();
};
const Variant default_model{"tail_no_shift", [] { write_inputs(); }};
const Variant shift_no_tail{"shift_no_tail", [] {
                              write_inputs(80, 60, 140, 1000, test::ModelParameters{"F", "T"});
                            }};
const Variant neither{"no_tail_no_shift", [] {
                        write_inputs(80, 60, 140, 1000, test::ModelParameters{"F", "F"});
                      }};
const Variant stored_start{"stored_start", [] {
                             write_inputs(64, 60, 140, 1000, test::ModelParameters{"T", "T"}, 1);
                             write_stored_start();
                           }};
// A box with at least 6 half cut-offs along an edge and N >= 1000: the
// energy sums go through the cell list, which the continued run rebuilds.
const Variant cell_list{"cell_list", [] { write_inputs(1300, 10, 20, 2000); }};

using test::finish;
using test::start;

int run_to_end(const std::vector<std::string>& args) {
  return finish(start(args));
}

// Waits until a checkpoint file is newer than `since` (or the run ended).
bool wait_for_checkpoint(pid_t pid, fs::file_time_type since) {
  for (int k = 0; k < 20000; ++k) {
    std::error_code error;
    const auto t = fs::last_write_time("kalvitro.checkpoint", error);
    if (!error && t > since) return true;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

// The outputs of the variant's run never stopped, run once per process.
std::map<std::string, std::string> reference_outputs(const Variant& variant = default_model) {
  static std::map<std::string, std::map<std::string, std::string>> references;
  std::map<std::string, std::string>& reference = references[variant.name];
  if (reference.empty()) {
    TempDir dir;
    variant.write();
    EXPECT_EQ(run_to_end({}), 0) << read_file("report.txt");
    for (const char* name : outputs) reference[name] = read_file(name);
    EXPECT_EQ(reference["kalvitro.log"], reference["report.txt"]);
  }
  return reference;
}

void expect_same_as_reference(const Variant& variant = default_model) {
  const auto reference = reference_outputs(variant);
  for (const char* name : outputs)
    EXPECT_TRUE(read_file(name) == reference.at(name))
        << name << " differs from the run never stopped";
}

// Stops: after the first checkpoint of a run that checkpoints every
// `cycles` cycles, the run is killed (SIGKILL) or asked to stop (SIGTERM,
// SIGHUP).
struct StopCase {
  const char* name;
  const Variant* variant;
  int checkpoint_cycles;
  int signal_number;
  bool may_finish;  // the checkpoint is so near the end that the run may finish first
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class StopAndContinue : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopAndContinue, EndsAsTheRunNeverStopped) {
  const StopCase c = GetParam();
  reference_outputs(*c.variant);
  TempDir dir;
  c.variant->write();
  const pid_t pid = start(
      {"--checkpoint-interval", "0", "--checkpoint-cycles", std::to_string(c.checkpoint_cycles)});
  ASSERT_TRUE(wait_for_checkpoint(pid, fs::file_time_type::min()));
  kill(pid, c.signal_number);
  const int status = finish(pid);
  if (!(c.may_finish && status == 0)) {
    EXPECT_EQ(status, c.signal_number == SIGKILL ? status_of_signal(SIGKILL) : status_stopped);
  }
  EXPECT_EQ(run_to_end({"--continue"}), 0) << read_file("report.txt");
  expect_same_as_reference(*c.variant);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopAndContinue,
    ::testing::Values(
        StopCase{"early_cycle_kill", &default_model, 2, SIGKILL, false},
        StopCase{"end_of_equilibration_kill", &default_model, 60, SIGKILL, false},
        StopCase{"production_kill", &default_model, 95, SIGKILL, false},
        StopCase{"production_term", &default_model, 130, SIGTERM, false},
        StopCase{"last_cycle_kill", &default_model, 200, SIGKILL, true},
        StopCase{"shift_no_tail_equilibration_term", &shift_no_tail, 30, SIGTERM, false},
        StopCase{"shift_no_tail_production_kill", &shift_no_tail, 95, SIGKILL, false},
        StopCase{"no_tail_no_shift_production_term", &neither, 110, SIGTERM, false},
        StopCase{"production_hang_up", &default_model, 110, SIGHUP, false},
        StopCase{"stored_start_equilibration_kill", &stored_start, 25, SIGKILL, false},
        StopCase{"stored_start_production_term", &stored_start, 120, SIGTERM, false},
        StopCase{"cell_list_production_kill", &cell_list, 13, SIGKILL, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Stop signals before the first cycle ------------------------------------

// A stop signal that comes during the set-up or the checkpoint read (here:
// sent before the program starts, with the signal blocked, so it arrives
// the moment main has its handlers in place, before anything is read) ends
// the run with status 3 and a checkpoint at the start of its first cycle,
// never by the signal; the run then continues to the very bytes of one
// never stopped. A run without cycles finishes as usual.
struct EarlyStopCase {
  const char* name;
  bool continued;  // sent to a --continue of a checkpoint in production
  int signal_number;
  int status;
  const char* where;  // in the message on standard error
  // Or this, for a continued run: the first run, killed once it has written
  // its checkpoint at cycle 80, may reach its next at cycle 160 before the
  // kill arrives on a busy machine.
  const char* where_later;
  friend void PrintTo(const EarlyStopCase& c, std::ostream* os) { *os << c.name; }
};

class EarlyStop : public ::testing::TestWithParam<EarlyStopCase> {};

TEST_P(EarlyStop, StopsWithStatusThreeAndContinues) {
  const EarlyStopCase& c = GetParam();
  reference_outputs();
  TempDir dir;
  write_inputs();
  std::vector<std::string> args = {"--checkpoint-interval", "0"};
  if (c.continued) {
    const pid_t first = start({"--checkpoint-interval", "0", "--checkpoint-cycles", "80"});
    ASSERT_TRUE(wait_for_checkpoint(first, fs::file_time_type::min()));
    kill(first, SIGKILL);
    finish(first);
    args.push_back("--continue");
  }
  const pid_t pid = start(args, c.signal_number);
  const int status = finish(pid);
  ASSERT_EQ(status, c.status) << read_file("report.err");
  const std::string said =
      std::string("stopped by signal ") + std::to_string(c.signal_number) + " ";
  const std::string err = read_file("report.err");
  ASSERT_TRUE(err.find(said + c.where) != std::string::npos ||
              (c.where_later != nullptr && err.find(said + c.where_later) != std::string::npos))
      << err;
  EXPECT_TRUE(test::file_exists(checkpoint_file_name));
  EXPECT_FALSE(test::file_exists("fort.21"));
  EXPECT_EQ(read_file(log_file_name), read_file("report.txt"));
  EXPECT_EQ(run_to_end({"--continue"}), 0) << read_file("report.txt");
  expect_same_as_reference();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyStop,
    ::testing::Values(EarlyStopCase{"set_up_term", false, SIGTERM, status_stopped,
                                    "before its first cycle", nullptr},
                      EarlyStopCase{"set_up_int", false, SIGINT, status_stopped,
                                    "before its first cycle", nullptr},
                      EarlyStopCase{"set_up_usr1", false, SIGUSR1, status_stopped,
                                    "before its first cycle", nullptr},
                      EarlyStopCase{"set_up_hang_up", false, SIGHUP, status_stopped,
                                    "before its first cycle", nullptr},
                      EarlyStopCase{"checkpoint_read_term", true, SIGTERM, status_stopped,
                                    "after cycle 20 of production",
                                    "after cycle 100 of production"},
                      EarlyStopCase{"checkpoint_read_usr1", true, SIGUSR1, status_stopped,
                                    "after cycle 20 of production",
                                    "after cycle 100 of production"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run killed while it replaced a file (the checkpoint, lnpi.csv, a
// configuration) leaves the unfinished replacement NAME.tmp beside it; a
// SIGKILL during the very first checkpoint write leaves no checkpoint but a
// kalvitro.checkpoint.tmp as large as one. The next run in the folder, new
// or continued, removes them, also those of files it does not write again.
class KilledRunsReplacements : public ::testing::TestWithParam<bool> {};

TEST_P(KilledRunsReplacements, AreRemovedByTheNextRun) {
  const bool continued = GetParam();
  TempDir dir;
  write_inputs();
  if (continued) {
    ASSERT_EQ(finish(start({}, SIGTERM)), status_stopped) << read_file("report.err");
  }
  for (const char* name : {"kalvitro.checkpoint.tmp", "lnpi.csv.tmp", "fort.8.tmp", "fort.21.tmp"})
    test::write_file(name, "cut short by SIGKILL");
  std::vector<std::string> args = {"--checkpoint-interval", "0"};
  if (continued) args.push_back("--continue");
  ASSERT_EQ(run_to_end(args), 0) << read_file("report.txt");
  for (const auto& entry : fs::directory_iterator("."))
    EXPECT_NE(entry.path().extension().string(), ".tmp") << entry.path() << " was left";
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledRunsReplacements, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "continued" : "new"; });

// ---- A kill at each step ---------------------------------------------------

using test::folder_files;
using test::restore_folder;

// The files a run writes, whose earlier contents must never pass for a
// later run's.
const char* const run_outputs[] = {"kalvitro.log", "fort.66", "fort.8", "fort.21", "lnpi.csv",
                                   "kalvitro.checkpoint"};

std::string file_or_none(const std::map<std::string, std::string>& files, const char* name) {
  const auto at = files.find(name);
  return at == files.end() ? std::string("(none)") : at->second;
}

bool is_prefix(const std::string& part, const std::string& whole) {
  return whole.compare(0, part.size(), part) == 0 && part.size() <= whole.size();
}

// A folder that an earlier run left, and the run started in it, killed (by
// tests/kill_at_step.cpp) before its first change of the folder, then before
// its second, and so on until it runs to its end. After each kill:
// - the earlier run's report is there only while nothing else of the folder
//   has changed (the report goes first);
// - once the report is this run's, it is the beginning of this run's report,
//   and no earlier sample, configuration, lnpi.csv or checkpoint is beside
//   it; a final configuration is beside it only when it is the whole report,
//   with all the samples;
// - `kalvitro --continue` refuses in one line with nothing changed, or
//   finishes this run (or, from the earlier run's checkpoint with the same
//   inputs, that run) to the bytes of one never stopped;
// - a new run in the folder finishes to those bytes, leaving no NAME.tmp.
struct StepCase {
  const char* name;
  void (*earlier)();  // makes the earlier run's folder
  void (*inputs)();   // this run's inputs (null: the earlier run's)
  bool continued;     // this run is `kalvitro --continue` of the earlier run
  int steps;          // at least this many steps: the cuts reach its end
  friend void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }
};

void small_inputs(int seed, int displ_per_cycle = 40, int exch_per_cycle = 10) {
  test::RunParameters run;
  // Progress points in equilibration only (a phase of 4 cycles has none).
  run.equil_cycles = 5;
  run.prod_cycles = 4;
  run.sample_interval = 1;
  run.particle_count = 20;
  run.displ_per_cycle = displ_per_cycle;
  run.exch_per_cycle = exch_per_cycle;
  run.seed = seed;
  test::write_parameters(run, test::ModelParameters{});
}
constexpr const char* step_args = "--checkpoint-interval 0 --checkpoint-cycles 3";

// A flat-histogram run that finished, leaving the checkpoint of its last
// cycle (checkpoints at cycle 3 of equilibration, 1 and 4 of production).
void finished_earlier_run() {
  small_inputs(1234);
  test::write_file("fort.16", "n_min n_max\n0 60\nbias_interval\n2\n");
  ASSERT_EQ(test::run_program(KALVITRO_BINARY, step_args).exit_status, 0);
}
// A plain run of the same inputs, stopped before its first cycle.
void stopped_earlier_run() {
  small_inputs(1234);
  ASSERT_EQ(finish(start({"--checkpoint-interval", "0"}, SIGTERM)), status_stopped);
}

const StepCase step_cases[] = {
    {"new_inputs_after_a_finished_run", finished_earlier_run,
     [] {
       fs::remove("fort.16");
       small_inputs(4321);
     },
     false, 45},
    {"same_inputs_after_a_stopped_run", stopped_earlier_run, nullptr, false, 45},
    {"continue_of_a_stopped_run", stopped_earlier_run, nullptr, true, 40},
    {"continue_of_a_finished_run", finished_earlier_run, nullptr, true, 15},
};

// Flat-histogram window runs, which also write lnpi.csv at their progress
// points and at their end: `kalvitro-analyze lnpi-stitch` of the folder
// takes it only as this run's finished result. A window of three states
// with many exchanges, so that the few cycles see every transition and the
// result stitches.
void window_inputs(int seed) {
  small_inputs(seed, 20, 40);
  test::write_file("fort.16", "n_min n_max\n19 21\nbias_interval\n1\n");
}
const StepCase window_step_cases[] = {
    {"window_after_a_finished_window",
     [] {
       window_inputs(1234);
       ASSERT_EQ(test::run_program(KALVITRO_BINARY, step_args).exit_status, 0);
     },
     [] { window_inputs(4321); }, false, 70},
    {"window_continue_of_a_stopped_window",
     [] {
       window_inputs(1234);
       ASSERT_EQ(finish(start({"--checkpoint-interval", "0"}, SIGTERM)), status_stopped);
     },
     nullptr, true, 65},
};

// What `kalvitro-analyze lnpi-stitch .` makes of the folder: the stitched
// ln Pi(N), or "" when it refuses (in one line, with status 1, writing
// nothing). Its file is one of the test's own captures, beside the run's.
std::string stitched_here() {
  const char* const out = "report.stitched";
  fs::remove(out);
  const test::RunResult r = test::run_program(KALVITRO_ANALYZE, "lnpi-stitch . -o " + std::string(out));
  if (r.exit_status == status_error) {
    const std::string said = r.output + r.error;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_FALSE(test::file_exists(out));
    return "";
  }
  EXPECT_EQ(r.exit_status, status_finished) << r.output << r.error;
  EXPECT_NE(read_file(out), "");
  return read_file(out);
}

class KillAtEachStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(KillAtEachStep, NothingStaleAndTheRunRecovers) {
  const StepCase& c = GetParam();
  // Each step's runs replace files with fsync: on a memory file system that is free.
  TempDir dir(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  c.earlier();
  if (c.inputs != nullptr) c.inputs();
  const auto before = folder_files();
  const bool window = before.count("fort.16") != 0;
  // The result the folder holds before this run: the earlier run's, if it finished.
  const std::string stitched_before = window ? stitched_here() : "";
  // This run never stopped, in a folder of its own.
  std::map<std::string, std::string> reference;
  std::string stitched_reference;
  {
    TempDir other;
    for (const char* input : {"fort.15", "fort.25", "fort.16"})
      if (before.count(input) != 0) test::write_file(input, before.at(input));
    ASSERT_EQ(test::run_program(KALVITRO_BINARY, step_args).exit_status, 0);
    reference = folder_files();
    if (window) stitched_reference = stitched_here();
  }
  if (std::string(c.name).starts_with("window_")) {
    ASSERT_NE(stitched_reference, "") << "the window's result does not stitch";
  }
  const std::string args = std::string(c.continued ? "--continue " : "") + step_args;
  const bool new_run = c.inputs != nullptr;
  const test::LeaksCheckedOnce leaks_checked_once;
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE("killed before step " + std::to_string(step));
    restore_folder(before);
    const test::RunResult killed = test::run_program(
        "env", test::kill_at_step_variables(step) + " '" KALVITRO_BINARY "' " + args);
    if (killed.exit_status == 0) break;  // past its last step
    ASSERT_TRUE(killed.exit_status == -1 || killed.exit_status == status_of_signal(SIGKILL))
        << killed.exit_status << "\n" << killed.output;
    const auto after = folder_files();
    const std::string log = file_or_none(after, "kalvitro.log");
    if (new_run && log == file_or_none(before, "kalvitro.log")) {
      for (const char* name : run_outputs)
        EXPECT_EQ(file_or_none(after, name), file_or_none(before, name))
            << name << " changed while the earlier run's report stayed";
    } else if (log != "(none)") {
      EXPECT_TRUE(is_prefix(log, reference.at("kalvitro.log"))) << log;
      EXPECT_TRUE(is_prefix(file_or_none(after, "fort.66"), reference.at("fort.66")))
          << "fort.66 beside this run's report is not this run's";
      for (const char* name : run_outputs) {
        if (new_run && after.count(name) != 0 && before.count(name) != 0) {
          EXPECT_NE(after.at(name), before.at(name)) << name << " of the earlier run is left";
        }
      }
      if (after.count("fort.21") != 0) {
        EXPECT_EQ(log, reference.at("kalvitro.log")) << "fort.21 beside an unfinished report";
        EXPECT_EQ(file_or_none(after, "fort.66"), reference.at("fort.66"));
      }
    }
    // The window's ln Pi(N): this run's finished result, the earlier run's
    // while this one has changed nothing, or a refusal.
    if (window) {
      const bool finished = after.count("fort.21") != 0 && log == reference.at("kalvitro.log") &&
                            file_or_none(after, "lnpi.csv") == reference.at("lnpi.csv");
      const bool untouched = new_run && log == file_or_none(before, "kalvitro.log");
      EXPECT_EQ(stitched_here(),
                finished ? stitched_reference : untouched ? stitched_before : std::string())
          << "lnpi-stitch of the folder";
    }
    // The user's --continue.
    const test::RunResult continued = test::run_program(KALVITRO_BINARY, std::string("--continue"));
    if (continued.exit_status == status_error && !c.continued) {
      EXPECT_NE(continued.output.find(" ERROR: cannot continue from kalvitro.checkpoint: "),
                std::string::npos)
          << continued.output;
      EXPECT_EQ(std::count(continued.output.begin(), continued.output.end(), '\n'), 1)
          << continued.output;
      EXPECT_TRUE(folder_files() == after) << "a refused --continue changed the folder";
    } else {
      ASSERT_EQ(continued.exit_status, status_finished) << continued.output;
      for (const char* name : run_outputs) {
        if (std::string(name) != "kalvitro.checkpoint") {
          EXPECT_EQ(file_or_none(folder_files(), name), file_or_none(reference, name))
              << name << " of the continued run";
        }
      }
    }
    // Or a new run.
    restore_folder(after);
    const test::RunResult fresh = test::run_program(KALVITRO_BINARY, step_args);
    ASSERT_EQ(fresh.exit_status, status_finished) << fresh.output;
    const auto ended = folder_files();
    for (const char* name : run_outputs)
      EXPECT_EQ(file_or_none(ended, name), file_or_none(reference, name)) << name << " of a new run";
    for (const auto& [name, text] : ended) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    if (window) {
      EXPECT_EQ(stitched_here(), stitched_reference) << "lnpi-stitch after a new run";
    }
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  // The take-over, the phases, the checkpoints and the end were all cut.
  EXPECT_GE(step, c.steps);
}

INSTANTIATE_TEST_SUITE_P(Cases, KillAtEachStep, ::testing::ValuesIn(step_cases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Windows, KillAtEachStep, ::testing::ValuesIn(window_step_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that fills up under a run (tests/full_at_step.cpp): from the Nth
// write or file creation on, for N = 1, 2, ... until the run fits, the first
// write is short and the later ones fail; or the Nth rename or fsync fails;
// or, as on a network file system with a quota, the Nth close of a file
// written since its last fsync reports the quota exceeded. After each:
// status 1 with one error line naming the file and the system's error; no
// fort.21 (it tells a finished run); no NAME.tmp left; fort.66 and kalvitro.log end at a line end, each
// the beginning of the unbroken run's; a configuration, lnpi.csv or
// checkpoint is there only whole; once the space is back, `--continue` (from
// a checkpoint) or a new run ends with the files of the unbroken run.
class FullDiskAtEachCall : public ::testing::TestWithParam<const char*> {};

TEST_P(FullDiskAtEachCall, FailsInOneLineAndTheRunRecovers) {
  TempDir dir(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  test::RunParameters run;
  run.equil_cycles = 5;
  run.prod_cycles = 10;  // progress points in production: samples written on the way
  run.particle_count = 20;
  run.displ_per_cycle = 20;
  run.exch_per_cycle = 10;
  test::write_parameters(run, test::ModelParameters{});
  test::write_file("fort.16", "n_min n_max\n0 60\nbias_interval\n2\n");
  const auto inputs = folder_files();
  ASSERT_EQ(test::run_program(KALVITRO_BINARY, step_args).exit_status, status_finished);
  const auto reference = folder_files();
  auto whole_lines = [](const std::string& text) { return text.empty() || text.back() == '\n'; };
  const test::LeaksCheckedOnce leaks_checked_once;
  int call = 1;
  for (;; ++call) {
    SCOPED_TRACE(std::string(GetParam()) + " fails from call " + std::to_string(call));
    restore_folder(inputs);
    const test::RunResult full = test::run_program(
        "env", "LD_PRELOAD='" KALVITRO_FULL_AT_STEP "' ASAN_OPTIONS=verify_asan_link_order=0 "
               "KALVITRO_FULL_AT=" + std::string(GetParam()) + ":" + std::to_string(call) +
               " '" KALVITRO_BINARY "' " + step_args);
    const auto after = folder_files();
    if (full.exit_status == status_finished) {
      for (const char* name : run_outputs)
        EXPECT_EQ(file_or_none(after, name), file_or_none(reference, name)) << name;
      break;
    }
    ASSERT_EQ(full.exit_status, status_error) << full.output;
    const std::size_t last = full.output.rfind('\n', full.output.size() - 2);
    const std::string line = full.output.substr(last == std::string::npos ? 0 : last + 1);
    const std::string error = std::string(GetParam()) == "close" ? ": Disk quota exceeded"
                                                                 : ": No space left on device";
    EXPECT_TRUE(line.starts_with(" ERROR: cannot ") && line.find(error) != std::string::npos)
        << line;
    // fort.21 tells a finished run: never beside a run that failed.
    EXPECT_EQ(after.count("fort.21"), 0u) << line;
    std::size_t errors = 0;
    for (std::size_t at = full.output.find(" ERROR: "); at != std::string::npos;
         at = full.output.find(" ERROR: ", at + 1))
      errors += 1;
    EXPECT_EQ(errors, 1u) << full.output;
    for (const auto& [name, text] : after) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    const std::string log = file_or_none(after, "kalvitro.log");
    if (log != "(none)") {
      EXPECT_TRUE(whole_lines(log)) << log;
      // Its last line may be the error line, after this run's report so far.
      const std::string report = log.ends_with(line) ? log.substr(0, log.size() - line.size()) : log;
      EXPECT_TRUE(is_prefix(report, reference.at("kalvitro.log"))) << log;
    }
    const std::string samples = file_or_none(after, "fort.66");
    if (samples != "(none)") {
      EXPECT_TRUE(whole_lines(samples));
      EXPECT_TRUE(is_prefix(samples, reference.at("fort.66")));
    }
    for (const char* name : {"fort.8", "lnpi.csv"}) {
      if (after.count(name) != 0) {
        EXPECT_TRUE(whole_lines(after.at(name))) << name;
      }
    }
    // The space is back.
    const bool checkpoint = after.count(checkpoint_file_name) != 0;
    const test::RunResult again = test::run_program(
        KALVITRO_BINARY, std::string(checkpoint ? "--continue " : "") + step_args);
    ASSERT_EQ(again.exit_status, status_finished) << again.output;
    const auto ended = folder_files();
    for (const char* name : run_outputs)
      EXPECT_EQ(file_or_none(ended, name), file_or_none(reference, name))
          << name << (checkpoint ? " of the continued run" : " of a new run");
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  // Writes: samples, report, configurations, lnpi.csv and checkpoints all
  // failed. Every file is on disk before its close, so no close fails.
  const std::string kind = GetParam();
  EXPECT_GE(call, kind == "space" ? 30 : kind == "close" ? 1 : 5);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullDiskAtEachCall,
                         ::testing::Values("space", "rename", "fsync", "close"));

// fort.21 tells a finished run (the flat-histogram commands take a run
// folder's lnpi.csv as its result only beside it). A run that finished and
// is continued again from the checkpoint of an earlier stop (a batch job
// requeued after its run ended, a sweep killed before it marked the run
// done) is no longer finished: its fort.21 goes while it rewrites lnpi.csv
// at its progress points, and comes back, the same, when it ends.
TEST(Checkpoint, ContinuingAFinishedRunRemovesItsFinalConfigurationUntilItEnds) {
  reference_outputs();
  TempDir dir;
  write_inputs();
  ASSERT_EQ(finish(start({}, SIGTERM)), status_stopped) << read_file("report.err");
  ASSERT_EQ(run_to_end({"--continue", "--checkpoint-interval", "0"}), status_finished);
  ASSERT_TRUE(test::file_exists("fort.21"));
  ASSERT_TRUE(test::file_exists(checkpoint_file_name));
  ASSERT_EQ(finish(start({"--continue"}, SIGTERM)), status_stopped) << read_file("report.err");
  EXPECT_FALSE(test::file_exists("fort.21"));
  EXPECT_EQ(run_to_end({"--continue"}), status_finished);
  expect_same_as_reference();
}

TEST(EarlyStop, RunWithoutCyclesFinishes) {
  TempDir dir;
  write_inputs(80, 0, 0);
  const pid_t pid = start({}, SIGTERM);
  EXPECT_EQ(finish(pid), status_finished);
  EXPECT_TRUE(test::file_exists("fort.21"));
  EXPECT_FALSE(test::file_exists(checkpoint_file_name));
}

// Processor time a process has used, in clock ticks (user + system).
long ticks_used(pid_t pid) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int k = 3; k <= 15 && fields >> field; ++k) {
    if (k == 14) utime = std::stol(field);
    if (k == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Whether process `pid` has a handler of its own for `signal`: the SigCgt
// mask of /proc/PID/status (under the sanitizers a program spends longer
// than the wait below in their start-up, before main installs anything).
bool catches(pid_t pid, int signal) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = text.find("SigCgt:");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::stoull(text.substr(at + 7), nullptr, 16);
  return ((mask >> (signal - 1)) & 1u) != 0;
}

// A signal in the middle of a set-up that takes a while (10000 particles
// with a cut-off so long that every pair counts: about 0.2 s of processor
// time to build the lattice and sum its energy), sent once the program has
// caught TERM and used 20 ms of processor time, long after main began and long before the
// set-up ends. The run stops before its first cycle with status 3, never by
// the signal, and continues to the bytes of a run never stopped.
TEST(EarlyStop, SignalInTheMiddleOfALongSetUp) {
  if (!test::file_exists("/proc/self/stat")) GTEST_SKIP() << "no /proc here";
  const Variant slow{
      "slow_set_up", [] {
        write_inputs(10000, 2, 0, 10, test::ModelParameters{"F", "F", "1.0", "1.0", "1.0", "100"});
      }};
  reference_outputs(slow);
  TempDir dir;
  slow.write();
  const long tick = sysconf(_SC_CLK_TCK);
  const pid_t pid = start({"--checkpoint-interval", "0"});
  for (int k = 0; k < 200000 && (!catches(pid, SIGTERM) || ticks_used(pid) * 1000 < 20 * tick); ++k)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(pid, SIGTERM);
  EXPECT_EQ(finish(pid), status_stopped) << read_file("report.err");
  EXPECT_NE(read_file("report.err").find("stopped by signal 15 before its first cycle"),
            std::string::npos)
      << read_file("report.err");
  EXPECT_EQ(run_to_end({"--continue"}), 0) << read_file("report.txt");
  expect_same_as_reference(slow);
}

// ---- Hang-ups ------------------------------------------------------------------

// Cycles long enough (100 000 attempts, some tenths of a second) that a
// hang-up sent after the first progress point comes well before the end,
// each cycle of equilibration a progress point with its report line.
const Variant long_cycles{"long_cycles", [] { write_inputs(200, 5, 5, 100000); }};

// The terminal of a run closes (script(1) gives it one and is killed, as a
// closed window or a dropped ssh connection does): the kernel sends the run
// SIGHUP, and its report can no longer be written on standard output. The
// run writes its checkpoint at the end of the cycle under way and stops
// with status 3, its report whole in kalvitro.log, and continues to the
// bytes of a run never stopped.
TEST(HangUp, ClosedTerminalStopsTheRunAtACheckpoint) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  reference_outputs(long_cycles);
  TempDir dir;
  long_cycles.write();
  // The run is the terminal's session leader (the shell execs it) and, once
  // script is gone, this process's child.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t terminal = fork();
  if (terminal == 0) {
    const int out = open("report.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    execlp("script", "script", "-qec",
           "echo $$ > pid.txt; exec '" KALVITRO_BINARY "' --checkpoint-interval 0", "/dev/null",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(test::wait_until(
      [] { return test::file_exists("fort.8") && read_file("pid.txt").ends_with("\n"); }, 60));
  const pid_t run = std::stoi(read_file("pid.txt"));
  kill(terminal, SIGKILL);
  finish(terminal);
  const int status = finish(run);
  if (status == status_finished) GTEST_SKIP() << "the run ended before the hang-up";
  ASSERT_EQ(status, status_stopped) << read_file(log_file_name);
  EXPECT_TRUE(test::file_exists(checkpoint_file_name));
  EXPECT_FALSE(test::file_exists("fort.21"));
  const std::string log = read_file(log_file_name);
  EXPECT_EQ(reference_outputs(long_cycles).at("kalvitro.log").compare(0, log.size(), log), 0) << log;
  EXPECT_EQ(run_to_end({"--continue"}), status_finished) << read_file("report.txt");
  expect_same_as_reference(long_cycles);
}

// SIGHUP sent to a run (twice: a terminal and its shell may both send it)
// stops it at a checkpoint as SIGTERM does, never at once; started with
// SIGHUP ignored (nohup), the run stays deaf to it and finishes.
struct HangUpCase {
  const char* name;
  const char* starter;  // the program that starts kalvitro (exec'ing it), or null
  int status;
  friend void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }
};

class HangUpSignal : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(HangUpSignal, StopsAtACheckpointUnlessIgnored) {
  const HangUpCase& c = GetParam();
  reference_outputs(long_cycles);
  TempDir dir;
  long_cycles.write();
  pid_t pid;
  if (c.starter == nullptr) {
    pid = start({"--checkpoint-interval", "0"});
  } else {
    pid = fork();
    if (pid == 0) {
      const int out = open("report.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, 1) < 0) _exit(127);
      execlp(c.starter, c.starter, KALVITRO_BINARY, "--checkpoint-interval", "0",
             static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Under way, with its handlers in place (kalvitro itself, not the starter).
  ASSERT_TRUE(test::wait_until([&] { return catches(pid, SIGTERM) && test::file_exists("fort.8"); },
                               60));
  kill(pid, SIGHUP);
  kill(pid, SIGHUP);
  const int status = finish(pid);
  if (status == status_finished && c.status != status_finished)
    GTEST_SKIP() << "the run ended before the signal";
  ASSERT_EQ(status, c.status) << read_file("report.err");
  if (c.status == status_stopped) {
    EXPECT_NE(read_file("report.err").find("stopped by signal 1 after cycle"), std::string::npos)
        << read_file("report.err");
    EXPECT_FALSE(test::file_exists("fort.21"));
    EXPECT_EQ(run_to_end({"--continue"}), status_finished) << read_file("report.txt");
  }
  expect_same_as_reference(long_cycles);
}

INSTANTIATE_TEST_SUITE_P(Cases, HangUpSignal,
                         ::testing::Values(HangUpCase{"hang_up", nullptr, status_stopped},
                                           HangUpCase{"nohup", "nohup", status_finished}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop signal without any timed or counted checkpoint: the signal alone
// writes one, and the run ends with status 3.
TEST(Checkpoint, SignalWritesCheckpointAndExitsThree) {
  reference_outputs();
  TempDir dir;
  write_inputs();
  const pid_t pid = start({"--checkpoint-interval", "0"});
  // Wait for the run to be under way (its first progress point).
  for (int k = 0; k < 20000 && !test::file_exists("fort.8"); ++k)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  kill(pid, SIGUSR1);
  const int status = finish(pid);
  if (status == 0) GTEST_SKIP() << "the run ended before the signal";
  ASSERT_EQ(status, status_stopped);
  EXPECT_NE(read_file("report.err").find("continue with: kalvitro --continue"), std::string::npos);
  EXPECT_TRUE(test::file_exists("kalvitro.checkpoint"));
  EXPECT_FALSE(test::file_exists("fort.21"));
  EXPECT_EQ(run_to_end({"--continue"}), 0);
  expect_same_as_reference();
}

// Stopped and continued again and again: each continued run's checkpoint
// is continued in turn.
TEST(Checkpoint, ChainOfStopsEndsAsTheRunNeverStopped) {
  reference_outputs();
  TempDir dir;
  write_inputs();
  std::vector<std::string> args = {"--checkpoint-interval", "0", "--checkpoint-cycles", "7"};
  int stops = 0;
  for (int round = 0; round < 40; ++round) {
    std::error_code error;
    const auto since = fs::last_write_time("kalvitro.checkpoint", error);
    const pid_t pid = start(args);
    const bool written = wait_for_checkpoint(pid, error ? fs::file_time_type::min() : since);
    kill(pid, round % 2 == 0 ? SIGKILL : SIGTERM);
    const int status = finish(pid);
    if (status == 0) break;
    ASSERT_TRUE(written);
    ++stops;
    args = {"--continue", "--checkpoint-interval", "0", "--checkpoint-cycles", "7"};
  }
  EXPECT_GE(stops, 3);
  if (test::file_exists("fort.21") &&
      read_file("report.txt").find("Chemical potential") != std::string::npos) {
    expect_same_as_reference();
  } else {
    ASSERT_EQ(run_to_end({"--continue"}), 0);
    expect_same_as_reference();
  }
}

// ---- Refusals: each leaves every file as it was --------------------------

std::map<std::string, std::string> folder_contents() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator("."))
    if (entry.path().filename() != "report.out" && entry.path().filename() != "report.err" &&
        entry.path().filename() != "kalvitro.lock")
      files[entry.path().filename().string()] = read_file(entry.path().string());
  return files;
}

std::uint64_t fnv(const std::string& data) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Rewrites a checkpoint's body with `change` applied and its hash made
// right again, so only the check of that content can refuse it.
void rewrite_checkpoint(void (*change)(std::string&)) {
  std::string data = read_file("kalvitro.checkpoint");
  data.resize(data.size() - 8);
  change(data);
  const std::uint64_t h = fnv(data);
  data.append(reinterpret_cast<const char*>(&h), 8);
  test::write_file("kalvitro.checkpoint", data);
}

constexpr std::size_t header = 20;  // "kalvitro checkpoint\n"

// Where the generator record begins: past the header (version, capacity,
// record sizes), the inputs and the sample file.
std::size_t generator_at(const std::string& d) {
  std::uint64_t n;
  std::memcpy(&n, d.data() + header + 4, 8);
  std::size_t at = header + 4 + 8 + n + 4;
  std::int32_t records;
  std::memcpy(&records, d.data() + at, 4);
  at += 4 + 8 * static_cast<std::size_t>(records);
  std::int32_t inputs;
  std::memcpy(&inputs, d.data() + at, 4);
  return at + 4 + 20 * static_cast<std::size_t>(inputs) + 16;
}

struct RefusalCase {
  const char* name;
  void (*spoil)();
  const char* message;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

const RefusalCase refusals[] = {
    {"missing", [] { fs::remove("kalvitro.checkpoint"); }, "No such file or directory"},
    {"truncated",
     [] {
       std::string d = read_file("kalvitro.checkpoint");
       test::write_file("kalvitro.checkpoint", d.substr(0, d.size() - 11));
     },
     "truncated or damaged"},
    {"damaged",
     [] {
       std::string d = read_file("kalvitro.checkpoint");
       d[d.size() / 2] = static_cast<char>(d[d.size() / 2] ^ 0x10);
       test::write_file("kalvitro.checkpoint", d);
     },
     "truncated or damaged"},
    {"not_a_checkpoint", [] { test::write_file("kalvitro.checkpoint", "hello\n"); },
     "not a kalvitro checkpoint"},
    {"other_format", [] { rewrite_checkpoint([](std::string& d) { d[header] = 9; }); },
     "another format"},
    {"other_version",
     [] {
       // The version text follows the format number and its own length.
       rewrite_checkpoint([](std::string& d) { d[header + 4 + 8] = '7'; });
     },
     "written by kalvitro 7"},
    {"version_with_line_end",
     [] {
       // A version holding a line end is shown printable, in the one line.
       rewrite_checkpoint([](std::string& d) { d[header + 4 + 8] = '\n'; });
     },
     "written by kalvitro ?"},
    {"other_capacity",
     [] {
       rewrite_checkpoint([](std::string& d) {
         std::uint64_t n;
         std::memcpy(&n, d.data() + header + 4, 8);
         d[header + 4 + 8 + n] = static_cast<char>(d[header + 4 + 8 + n] + 1);
       });
     },
     "capacity"},
    {"other_records",
     [] {
       // The sizes of the records follow the capacity and their count; the
       // first is the generator record's.
       rewrite_checkpoint([](std::string& d) {
         std::uint64_t n;
         std::memcpy(&n, d.data() + header + 4, 8);
         d[header + 4 + 8 + n + 4 + 4] = static_cast<char>(d[header + 4 + 8 + n + 4 + 4] + 8);
       });
     },
     "written by a build with other records (random has"},
    {"generator_lags",
     [] {
       // Its lag_j moved one slot, so the two lags are no longer 14 slots apart.
       rewrite_checkpoint([](std::string& d) {
         const std::size_t at = generator_at(d) + offsetof(random_record, lag_j);
         std::int32_t j;
         std::memcpy(&j, d.data() + at, 4);
         j = j % 24 + 1;
         std::memcpy(d.data() + at, &j, 4);
       });
     },
     "the file is damaged"},
    {"generator_number_not_a_number",
     [] {
       // A NaN in the lag table would be drawn and converted to a slot.
       rewrite_checkpoint([](std::string& d) {
         const double nan = std::nan("");
         std::memcpy(d.data() + generator_at(d) + offsetof(random_record, lags) + 8 * 5, &nan, 8);
       });
     },
     "the file is damaged"},
    {"input_changed", [] { test::write_file("fort.25", read_file("fort.25") + "\n"); },
     "fort.25 is missing or has changed"},
    {"input_missing", [] { fs::remove("fort.15"); }, "fort.15 is missing or has changed"},
    {"window_file_appeared",
     [] { test::write_file("fort.16", "n_min n_max\n0 200\nbias_interval\n100\n"); },
     "fort.16 is present, but the run started without it"},
    {"samples_changed",
     [] {
       std::string d = read_file("fort.66");
       d[3] = d[3] == '1' ? '2' : '1';
       test::write_file("fort.66", d);
     },
     "fort.66"},
    {"samples_shorter",
     [] {
       std::string d = read_file("fort.66");
       test::write_file("fort.66", d.substr(0, d.size() / 2));
     },
     "fort.66"},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, OneLineStatusOneNothingChanged) {
  TempDir dir;
  write_inputs();
  // A checkpoint in production, after samples were written.
  const pid_t pid = start({"--checkpoint-interval", "0", "--checkpoint-cycles", "80"});
  ASSERT_TRUE(wait_for_checkpoint(pid, fs::file_time_type::min()));
  kill(pid, SIGKILL);
  finish(pid);
  GetParam().spoil();
  const auto before = folder_contents();
  const test::RunResult r = test::run_program(KALVITRO_BINARY, "--continue");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.output.find(" ERROR: cannot continue from kalvitro.checkpoint: "), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  EXPECT_TRUE(folder_contents() == before);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusal, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What stands where a run writes ------------------------------------------

// A directory, a FIFO or a socket where the run writes, replaces or removes
// a file (put there between runs) is refused with one error line and
// status 1 before anything of the folder changes, in a new run and in a
// continued one: a FIFO held the run until something read it, an empty
// directory was removed as if it were a file, another failed only after the
// earlier run's report was gone.
struct PlaceCase {
  const char* name;
  const char* place;
  bool fifo;  // else a directory, with a file in it when `full`
  bool full;
  friend void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }
};

const PlaceCase place_cases[] = {
    {"samples_fifo", "fort.66", true, false},
    {"report_folder", "kalvitro.log", false, true},
    {"snapshot_empty_folder", "fort.8", false, false},
    {"final_configuration_folder", "fort.21", false, true},
    {"lnpi_fifo", "lnpi.csv", true, false},
    {"replacement_folder", "kalvitro.checkpoint.tmp", false, true},
};

class OutputPlace : public ::testing::TestWithParam<std::tuple<PlaceCase, bool>> {};

TEST_P(OutputPlace, IsRefusedBeforeAnythingChanges) {
  const auto& [c, continued] = GetParam();
  TempDir dir;
  write_inputs(80, 10, 10, 100);
  if (continued) {
    ASSERT_EQ(finish(start({"--checkpoint-interval", "0"}, SIGTERM)), status_stopped);
  } else {
    ASSERT_EQ(run_to_end({}), status_finished);
  }
  fs::remove(c.place);
  if (c.fifo) {
    ASSERT_EQ(mkfifo(c.place, 0644), 0);
  } else {
    fs::create_directory(c.place);
    if (c.full) test::write_file(std::string(c.place) + "/kept", "the user's\n");
  }
  const auto before = folder_files();
  const test::RunResult r = test::run_program(
      "timeout", std::string("-s KILL 20 '") + KALVITRO_BINARY + "'" + (continued ? " --continue" : ""));
  EXPECT_EQ(r.exit_status, status_error) << r.output;
  const std::string kind = c.fifo ? "a FIFO (named pipe)" : "a directory";
  EXPECT_TRUE(r.output.ends_with("\n ERROR: cannot write " + std::string(c.place) + ": it is " +
                                 kind + ", not a file\n"))
      << r.output;
  EXPECT_TRUE(folder_files() == before) << "the folder changed";
  EXPECT_EQ(fs::is_fifo(c.place), c.fifo);
  EXPECT_EQ(fs::is_directory(c.place), !c.fifo);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputPlace,
                         ::testing::Combine(::testing::ValuesIn(place_cases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_continued" : "_new");
                         });

// ---- Standard streams closed -------------------------------------------------

// A run started with standard output (and error) closed: no file it opens
// may take their numbers, or the report would go into kalvitro.lock and the
// message of a stop into fort.66 (the first files a run, or a continued
// one, opens for writing). The report cannot be written, so the run stops
// with status 1, its files as they were: kalvitro.lock empty, fort.66 with
// the samples of the checkpoint only (none: it is the set-up's).
struct ClosedStreamsCase {
  const char* name;
  std::vector<int> closed;  // the standard streams the run starts without
  bool continued;           // --continue of the set-up's checkpoint, with a stop signal pending
  friend void PrintTo(const ClosedStreamsCase& c, std::ostream* os) { *os << c.name; }
};

class ClosedStreams : public ::testing::TestWithParam<ClosedStreamsCase> {};

TEST_P(ClosedStreams, NoFileTakesTheirPlace) {
  const ClosedStreamsCase& c = GetParam();
  TempDir dir;
  write_inputs();
  if (c.continued) {
    // A checkpoint of the set-up: the continued run opens fort.66 at once.
    ASSERT_EQ(finish(start({"--checkpoint-interval", "0"}, SIGTERM)), status_stopped);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // Only system calls between fork and exec: the stop signal is made
    // pending (as start does), then the streams are closed.
    if (c.continued) {
      sigset_t mask;
      sigemptyset(&mask);
      sigaddset(&mask, SIGTERM);
      sigprocmask(SIG_BLOCK, &mask, nullptr);
      kill(getpid(), SIGTERM);
    }
    for (const int fd : c.closed) close(fd);
    if (c.continued)
      execl(KALVITRO_BINARY, KALVITRO_BINARY, "--continue", static_cast<char*>(nullptr));
    else
      execl(KALVITRO_BINARY, KALVITRO_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_EQ(finish(pid), status_error);
  EXPECT_EQ(read_file(lock_file_name).size(), 0u);
  EXPECT_EQ(read_file("fort.66").find("kalvitro"), std::string::npos);
  if (c.continued) {
    EXPECT_EQ(read_file("fort.66"), "");
  }
  EXPECT_TRUE(read_file(log_file_name)
                  .ends_with("\n ERROR: cannot write the report on standard output: Bad file "
                             "descriptor\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedStreams,
    ::testing::Values(ClosedStreamsCase{"new_run_without_output", {1}, false},
                      ClosedStreamsCase{"new_run_without_any", {0, 1, 2}, false},
                      ClosedStreamsCase{"stopped_continue_without_output_and_error", {1, 2}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- One run per folder ----------------------------------------------------

TEST(RunFolder, SecondRunStopsAtOnceAndChangesNothing) {
  TempDir dir;
  write_inputs();
  test::write_file("fort.66", "an earlier run's samples\n");
  // Another process holds the folder's lock.
  const int fd = open("kalvitro.lock", O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const auto before = folder_contents();
  const test::RunResult r = test::run_kalvitro();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.output,
            " ERROR: another kalvitro run is using this folder (kalvitro.lock is locked)\n");
  EXPECT_TRUE(folder_contents() == before);
  close(fd);
  // Released (as the kernel does when the holder dies): the run goes ahead.
  EXPECT_EQ(test::run_kalvitro().exit_status, 0);
}

// A folder the user may not write, whose files (an earlier run's, and the
// lock) may be written: nothing of the earlier run can be removed, so the
// run stops with one error line and status 1 before it changes any file
// (it emptied fort.66 beside the earlier report, which it could not
// replace). Run as root, the run is started as nobody.
TEST(RunFolder, UnwritableFolderIsRefusedWithNothingChanged) {
  TempDir dir;
  write_inputs(80, 10, 10, 100);
  ASSERT_EQ(run_to_end({"--checkpoint-interval", "0", "--checkpoint-cycles", "5"}), 0);
  test::write_file("report.out", "");
  for (const auto& entry : fs::directory_iterator(".")) fs::permissions(entry.path(), fs::perms(0666));
  const auto before = folder_files();
  fs::permissions(".", fs::perms(0555));
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open("report.out", O_WRONLY | O_TRUNC);
    if (out < 0 || dup2(out, 1) < 0) _exit(127);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
    execl(KALVITRO_BINARY, KALVITRO_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  const int status = finish(pid);
  fs::permissions(".", fs::perms(0700));
  const std::string out = read_file("report.out");
  EXPECT_EQ(status, status_error) << out;
  EXPECT_TRUE(out.ends_with("\n ERROR: cannot remove kalvitro.log: Permission denied\n")) << out;
  EXPECT_TRUE(folder_files() == before) << "the folder changed";
}

// `kalvitro > report.txt` twice in one folder: the shell empties report.txt
// for the second start before the lock refuses it, but the first run's own
// report file, kalvitro.log, is whole and ends as that of a run alone.
TEST(RunFolder, RefusedSecondStartLeavesTheFirstRunsReport) {
  const auto reference = reference_outputs();
  TempDir dir;
  write_inputs();
  const pid_t first = start({});
  // Hold the first run still while it owns the folder (its report file is
  // there once its set-up is accepted).
  ASSERT_TRUE(test::wait_until([] { return test::file_exists(log_file_name); }, 60));
  kill(first, SIGSTOP);
  const pid_t second = start({});
  EXPECT_EQ(finish(second), status_error);
  EXPECT_NE(read_file("report.txt").find("kalvitro.lock is locked"), std::string::npos);
  const std::string log_while_held = read_file(log_file_name);
  EXPECT_EQ(reference.at("kalvitro.log").compare(0, log_while_held.size(), log_while_held), 0);
  kill(first, SIGCONT);
  EXPECT_EQ(finish(first), status_finished);
  EXPECT_TRUE(read_file(log_file_name) == reference.at("kalvitro.log"));
  EXPECT_TRUE(read_file("fort.66") == reference.at("fort.66"));
}

// ---- The progress line ---------------------------------------------------

// On a terminal the run redraws one progress line on standard error; the
// report itself is unchanged (the pipe tests elsewhere see no standard
// error at all).
TEST(Progress, RedrawnInPlaceOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  TempDir dir;
  test::RunParameters run;
  // Four million attempts, about a second here: the line is first drawn a
  // quarter of a second into the run, so the run must last well beyond
  // that however fast the program gets (800 000 attempts had come down to
  // 0.28 s and sometimes ended before the first line).
  run.equil_cycles = 500;
  run.prod_cycles = 1500;
  run.particle_count = 200;
  run.displ_per_cycle = 1500;
  run.exch_per_cycle = 500;
  test::write_parameters(run, test::ModelParameters{});
  // script(1) gives the program a terminal; its report goes to a file.
  const test::RunResult r =
      test::run_program("script", "-qec \"'" KALVITRO_BINARY "' > report.txt\" /dev/null");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.output.find("attempts/s"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\r\033[K"), std::string::npos);
  EXPECT_NE(r.output.find("% of the run"), std::string::npos);
  EXPECT_EQ(read_file("report.txt").find("attempts/s"), std::string::npos);
}

// ---- Options -----------------------------------------------------------------

TEST(Options, HelpVersionAndUnknown) {
  TempDir dir;
  test::RunResult r = test::run_program(KALVITRO_BINARY, "--help");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.output.find("--continue"), std::string::npos);
  r = test::run_program(KALVITRO_BINARY, "--version");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.output.rfind("kalvitro ", 0), 0u);
  for (const char* bad : {"--bogus", "--checkpoint-interval -1", "--checkpoint-interval x",
                          "--checkpoint-cycles 1.5", "--checkpoint-cycles"}) {
    r = test::run_program(KALVITRO_BINARY, bad);
    EXPECT_EQ(r.exit_status, 1) << bad;
    EXPECT_NE(r.error.find("kalvitro: "), std::string::npos) << bad;
    EXPECT_EQ(r.output, "") << bad;
    EXPECT_FALSE(test::file_exists("fort.66")) << bad;
  }
}

}  // namespace
}  // namespace kalvitro
