// Checkpoints and continuation: a run stopped at any moment and continued
// ends with the report, fort.8, fort.21 and fort.66 of the run never
// stopped, byte for byte; a checkpoint that does not match its folder is
// refused with nothing changed; one run per folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/helpers.h"

extern char** environ;

namespace kalvitro {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

const char* const outputs[] = {"report.txt", "fort.8", "fort.21", "fort.66"};

// The inputs of a run that samples every cycle, so fort.66 changes all the
// time, with both kinds of move. By default a small run with a progress
// point every 12 cycles.
void write_inputs(int particles = 80, int equil_cycles = 60, int prod_cycles = 140,
                  int attempts = 1000) {
  test::RunParameters run;
  run.equil_cycles = equil_cycles;
  run.prod_cycles = prod_cycles;
  run.sample_interval = 1;
  run.particle_count = particles;
  run.displ_per_cycle = attempts * 4 / 5;
  run.exch_per_cycle = attempts / 5;
  test::write_parameters(run, test::ModelParameters{});
}

// Starts kalvitro with `args` in the current folder, standard output into
// report.txt (replaced, as `> report.txt` does).
pid_t start(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "report.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "report.err", O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> argv;
  std::string program = KALVITRO_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Exit status, or 128 + the signal that ended it.
int finish(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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

std::map<std::string, std::string> reference_outputs() {
  static std::map<std::string, std::string> reference;
  if (reference.empty()) {
    TempDir dir;
    write_inputs();
    EXPECT_EQ(run_to_end({}), 0);
    for (const char* name : outputs) reference[name] = read_file(name);
  }
  return reference;
}

void expect_same_as_reference() {
  const auto reference = reference_outputs();
  for (const char* name : outputs)
    EXPECT_TRUE(read_file(name) == reference.at(name))
        << name << " differs from the run never stopped";
}

// Stops: after the first checkpoint of a run that checkpoints every
// `cycles` cycles, the run is killed (SIGKILL) or asked to stop (SIGTERM).
struct StopCase {
  const char* name;
  int checkpoint_cycles;
  int signal_number;
  bool may_finish;  // the checkpoint is so near the end that the run may finish first
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class StopAndContinue : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopAndContinue, EndsAsTheRunNeverStopped) {
  const StopCase c = GetParam();
  reference_outputs();
  TempDir dir;
  write_inputs();
  const pid_t pid = start(
      {"--checkpoint-interval", "0", "--checkpoint-cycles", std::to_string(c.checkpoint_cycles)});
  ASSERT_TRUE(wait_for_checkpoint(pid, fs::file_time_type::min()));
  kill(pid, c.signal_number);
  const int status = finish(pid);
  if (!(c.may_finish && status == 0)) {
    EXPECT_EQ(status, c.signal_number == SIGTERM ? 3 : 128 + SIGKILL);
  }
  EXPECT_EQ(run_to_end({"--continue"}), 0) << read_file("report.txt");
  expect_same_as_reference();
}

INSTANTIATE_TEST_SUITE_P(Cases, StopAndContinue,
                         ::testing::Values(StopCase{"early_cycle_kill", 2, SIGKILL, false},
                                           StopCase{"end_of_equilibration_kill", 60, SIGKILL,
                                                    false},
                                           StopCase{"production_kill", 95, SIGKILL, false},
                                           StopCase{"production_term", 130, SIGTERM, false},
                                           StopCase{"last_cycle_kill", 200, SIGKILL, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A box large enough for the cell list: the continued run rebuilds it from
// the restored configuration and goes on with the same bits.
TEST(Checkpoint, LargeBoxContinuesWithTheSameBits) {
  auto inputs = [] { write_inputs(1300, 10, 20, 2000); };
  std::map<std::string, std::string> reference;
  {
    TempDir dir;
    inputs();
    ASSERT_EQ(run_to_end({}), 0);
    for (const char* name : outputs) reference[name] = read_file(name);
  }
  TempDir dir;
  inputs();
  const pid_t pid = start({"--checkpoint-interval", "0", "--checkpoint-cycles", "13"});
  ASSERT_TRUE(wait_for_checkpoint(pid, fs::file_time_type::min()));
  kill(pid, SIGKILL);
  finish(pid);
  ASSERT_EQ(run_to_end({"--continue"}), 0);
  for (const char* name : outputs) EXPECT_TRUE(read_file(name) == reference[name]) << name;
}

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
  ASSERT_EQ(status, 3);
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
    {"other_capacity",
     [] {
       rewrite_checkpoint([](std::string& d) {
         std::uint64_t n;
         std::memcpy(&n, d.data() + header + 4, 8);
         d[header + 4 + 8 + n] = static_cast<char>(d[header + 4 + 8 + n] + 1);
       });
     },
     "capacity"},
    {"input_changed", [] { test::write_file("fort.25", read_file("fort.25") + "\n"); },
     "fort.25 is missing or has changed"},
    {"input_missing", [] { fs::remove("fort.15"); }, "fort.15 is missing or has changed"},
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

// ---- The progress line ---------------------------------------------------

// On a terminal the run redraws one progress line on standard error; the
// report itself is unchanged (the pipe tests elsewhere see no standard
// error at all).
TEST(Progress, RedrawnInPlaceOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  TempDir dir;
  test::RunParameters run;
  run.equil_cycles = 100;
  run.prod_cycles = 300;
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
