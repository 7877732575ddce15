// kalvitro-sweep --slurm against a real Slurm (make test-cluster brings up a
// one-node cluster with tools/cluster/slurm-local and sets SLURM_CONF): the
// array gives what the local sweep gives, a task requeued or warned of its
// time limit waits in Slurm's queue (said so by --status and --summary) and
// continues from its checkpoint to the same bytes as a run never stopped,
// and a row with bad input fails alone.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/helpers.h"

namespace kalvitro {
namespace {

test::RunResult sweep(const std::string& arguments) {
  return test::run_program(KALVITRO_SWEEP, arguments);
}

// Standard output of a shell command.
std::string shell(const std::string& command) {
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  pclose(p);
  return out;
}

std::string job_of(const std::string& dir) {
  std::string id = test::read_file(dir + "/slurm/job");
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

bool queued(const std::string& id) {
  return !shell("squeue -h -j " + id + " -o %i 2>/dev/null").empty();
}

// The partition of job `id` taken down while this lives: its running tasks
// go on, a task requeued meanwhile waits in the queue (PartitionDown) until
// the partition is up again, which it is at the latest when this ends.
class PartitionDown {
 public:
  explicit PartitionDown(const std::string& id) {
    partition_ = shell("squeue -h -j " + id + " -o %P | head -n 1");
    while (!partition_.empty() && partition_.back() == '\n') partition_.pop_back();
    if (!partition_.empty()) set("DOWN");
  }
  ~PartitionDown() { up(); }
  PartitionDown(const PartitionDown&) = delete;
  PartitionDown& operator=(const PartitionDown&) = delete;
  bool down() const { return !partition_.empty(); }
  void up() {
    if (!partition_.empty()) set("UP");
    partition_.clear();
  }

 private:
  void set(const char* state) {
    const std::string command = "scontrol update PartitionName=" + partition_ + " State=" + state;
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
  }
  std::string partition_;
};

// A line of /proc/PID/status ("State:", "SigPnd:"...), without its name.
std::string status_line(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, name.size(), name) == 0) return line.substr(name.size());
  return "";
}

// A signal is waiting for the process (it cannot take it while stopped), or
// the process has gone on or ended.
bool signalled_or_running(pid_t pid) {
  const std::string state = status_line(pid, "State:");
  if (state.find('T') == std::string::npos) return true;
  for (const char* pending : {"SigPnd:", "ShdPnd:"})
    if (status_line(pid, pending).find_first_not_of("0\t ") != std::string::npos) return true;
  return false;
}

// A run held still (SIGSTOP) while this lives and let go (SIGCONT) at the
// latest when it ends. Checks that need the run to be still running take
// longer than what is left of it on a loaded machine, so they are made while
// it is held; the results are the same bytes, as only the timing changes.
class Held {
 public:
  explicit Held(const std::string& folder)
      : pid_(test::run_in(std::filesystem::absolute(folder).string())) {
    if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0) pid_ = 0;
  }
  ~Held() { release(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool held() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void release() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  pid_t pid_;
};

const char* const header =
    "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,prod_cycles,"
    "sample_interval,seed,cutoff,tail,shift\n";

class Cluster : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("SLURM_CONF") == nullptr)
      FAIL() << "no Slurm: run these tests with make test-cluster";
    ASSERT_NE(shell("sinfo -h -o %t"), "") << "the Slurm node does not answer";
  }
};

TEST_F(Cluster, AnArrayGivesTheSummaryOfTheLocalSweep) {
  test::TempDir dir;
  test::write_file("table.csv", std::string(header) +
                                    "g1,2.0,0.1,40,0.05,20,200,5,11,2.5,T,F\n"
                                    "g2,2.0,0.3,60,0.2,20,200,5,12,2.5,T,F\n"
                                    "l1,2.0,0.756,60,0.5,20,200,5,13,2.5,T,T\n"
                                    "l2,1.5,0.3,60,0.6,20,200,5,14,3.0,T,F\n");
  test::RunResult local = sweep("--out local table.csv");
  ASSERT_EQ(local.exit_status, 0) << local.output << local.error;
  test::RunResult slurm = sweep("--slurm --wait --array-limit 2 --out cluster table.csv");
  ASSERT_EQ(slurm.exit_status, 0) << slurm.output << slurm.error;
  EXPECT_NE(slurm.output.find("submitted job array "), std::string::npos);
  EXPECT_EQ(test::read_file("cluster/summary.csv"), test::read_file("local/summary.csv"));
  for (const char* row : {"g1", "g2", "l1", "l2"})
    EXPECT_EQ(test::read_file(std::string("cluster/") + row + "/fort.66"),
              test::read_file(std::string("local/") + row + "/fort.66"))
        << row;
  // A finished array leaves nothing to do: a rerun submits nothing.
  test::RunResult again = sweep("--slurm --out cluster table.csv");
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_NE(again.output.find("0 of 4 runs to do"), std::string::npos) << again.output;
}

TEST_F(Cluster, ARowWithBadInputFailsAndTheOthersFinish) {
  test::TempDir dir;
  test::write_file("table.csv", std::string(header) +
                                    "fine,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"
                                    "big,2.0,0.1,20000,0.05,20,100,5,11,2.5,T,F\n"
                                    "also,2.0,0.2,40,0.1,20,100,5,12,2.5,T,F\n");
  // A % in the sweep folder's name stays a % in the tasks' log files
  // (sbatch reads the log path as a pattern, where %x is the job's name).
  test::RunResult r = sweep("--slurm --wait --out 'runs%x' table.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(shell("ls 'runs%x'/slurm/*.log | wc -l"), "3\n");
  const std::string summary = test::read_file("runs%x/summary.csv");
  EXPECT_NE(summary.find("\nbig,failed,1,,,,,,,,,,,,,,,,,,kalvitro ended with status 1: ERROR: "
                         "fort.15 line 8: particle_count must be at most 10000 (the capacity "
                         "of this build); found 20000\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("\nfine,done,1,20,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nalso,done,1,20,"), std::string::npos) << summary;
  EXPECT_NE(r.error.find("big: failed: kalvitro ended with status 1"), std::string::npos);
}

// A flat-histogram row cut into windows runs as one array, one task per
// window; a window's task requeued mid-run continues from its checkpoint,
// and every window ends byte for byte as in the local sweep, so the stitched
// ln Pi(N) is the same.
TEST_F(Cluster, WindowsOfARowRunAsAnArrayAndSurviveARequeue) {
  test::TempDir dir;
  std::string windowed = header;
  windowed.pop_back();
  test::write_file("table.csv", windowed + ",n_min,n_max,windows\n" +
                                    "lj,2.0,0.3,64,0.5,20,150000,10,7,2.5,T,F,20,70,3\n");
  test::RunResult local = sweep("--out local table.csv");
  ASSERT_EQ(local.exit_status, 0) << local.output << local.error;

  test::RunResult submitted = sweep("--slurm --out cluster table.csv");
  ASSERT_EQ(submitted.exit_status, 0) << submitted.output << submitted.error;
  EXPECT_NE(submitted.output.find(": 3 tasks"), std::string::npos) << submitted.output;
  const std::string id = job_of("cluster");
  std::string task = shell("grep -n 'lj/w2$' cluster/slurm/tasks-*.txt | cut -d: -f1");
  while (!task.empty() && task.back() == '\n') task.pop_back();
  ASSERT_FALSE(task.empty()) << "no task runs the second window";
  ASSERT_TRUE(
      test::wait_until([] { return test::count_lines("cluster/lj/w2/fort.66") > 2000; }, 60));
  ASSERT_EQ(std::system(("scontrol requeue " + id + "_" + task).c_str()), 0);
  ASSERT_TRUE(test::wait_until([&id] { return !queued(id); }, 180)) << "the array did not end";

  const std::string log = test::read_file("cluster/slurm/" + id + "_" + task + ".log");
  EXPECT_NE(log.find("DUE TO JOB REQUEUE"), std::string::npos) << log;
  EXPECT_NE(log.find("lj/w2: continuing from its checkpoint"), std::string::npos) << log;
  for (const char* w : {"w1", "w2", "w3"})
    for (const char* file : {"lnpi.csv", "fort.66", "fort.21", "report.txt"})
      EXPECT_EQ(test::read_file(std::string("cluster/lj/") + w + "/" + file),
                test::read_file(std::string("local/lj/") + w + "/" + file))
          << w << "/" << file;
  test::RunResult summary = sweep("--summary cluster");
  EXPECT_EQ(summary.exit_status, 0) << summary.output << summary.error;
  EXPECT_EQ(test::read_file("cluster/summary.csv"), test::read_file("local/summary.csv"));
  const test::RunResult a =
      test::run_program(KALVITRO_ANALYZE, "lnpi-stitch cluster -o cluster.csv");
  const test::RunResult b = test::run_program(KALVITRO_ANALYZE, "lnpi-stitch local -o local.csv");
  ASSERT_EQ(a.exit_status, 0) << a.error;
  ASSERT_EQ(b.exit_status, 0) << b.error;
  EXPECT_EQ(test::count_lines("cluster.csv"), 52u);
  EXPECT_EQ(test::read_file("cluster.csv"), test::read_file("local.csv"));
}

struct Interruption {
  const char* name;
  // How the running task is stopped: %s is the task's job id (ID_1).
  const char* command;
  const char* log_line;  // what the task's log says about it
};

class ClusterStops : public Cluster, public ::testing::WithParamInterface<Interruption> {};

// The task is stopped mid-run and waits in Slurm's queue to continue; the
// row still ends byte for byte as a local run that was never stopped.
TEST_P(ClusterStops, TheTaskContinuesFromItsCheckpoint) {
  test::TempDir dir;
  test::write_file("table.csv",
                   std::string(header) + "long,2.0,0.756,200,0.5,200,12000,1,7,2.5,T,F\n");
  test::RunResult local = sweep("--out local table.csv");
  ASSERT_EQ(local.exit_status, 0) << local.output << local.error;

  test::RunResult submitted = sweep("--slurm --out cluster table.csv");
  ASSERT_EQ(submitted.exit_status, 0) << submitted.output << submitted.error;
  const std::string id = job_of("cluster");
  ASSERT_TRUE(test::wait_until([] { return test::count_lines("cluster/long/fort.66") > 1000; }, 60));
  Held held("cluster/long");
  ASSERT_TRUE(held.held()) << "the run ended before it could be held";
  test::RunResult status = sweep("--status cluster");
  EXPECT_NE(status.output.find("Slurm job array " + id + ":"), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("\nlong                     running"), std::string::npos)
      << status.output;
  // While the array runs, the folder belongs to it.
  test::RunResult second = sweep("--out cluster table.csv");
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(second.error.find("is in use by Slurm job array " + id), std::string::npos)
      << second.error;

  // Stopped while its partition is down, the task waits in Slurm's queue,
  // requeued, until the partition is up again: the row says so, and no
  // advice to run the sweep again, which would be refused.
  PartitionDown partition(id);
  ASSERT_TRUE(partition.down()) << "no partition for job " << id;
  char command[256];
  std::snprintf(command, sizeof command, GetParam().command, (id + "_1").c_str());
  ASSERT_EQ(std::system(command), 0) << command;
  // The stop reaches the held run (Slurm's own SIGCONT, or a signal that
  // waits for it to go on); only then is it let go, so that it cannot end first.
  EXPECT_TRUE(test::wait_until([&held] { return signalled_or_running(held.pid()); }, 60));
  held.release();
  const std::string tasks = "squeue -h -r -j " + id + " -o '%K %T'";
  ASSERT_TRUE(test::wait_until([&tasks] { return shell(tasks) == "1 PENDING\n"; }, 60))
      << shell(tasks);
  status = sweep("--status cluster");
  EXPECT_EQ(status.exit_status, 0);
  EXPECT_NE(status.output.find("\nlong                     queued       "), std::string::npos)
      << status.output;
  const std::string waiting =
      "waiting in Slurm's queue to continue from its checkpoint (task " + id + "_1";
  EXPECT_NE(status.output.find(waiting), std::string::npos) << status.output;
  test::RunResult pending = sweep("--summary cluster");
  EXPECT_EQ(pending.exit_status, 1);
  EXPECT_NE(pending.error.find("long: unfinished: " + waiting), std::string::npos) << pending.error;
  for (const test::RunResult* r : {&status, &pending})
    EXPECT_EQ((r->output + r->error).find("run the sweep again"), std::string::npos)
        << r->output << r->error;
  second = sweep("--out cluster table.csv");
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(second.error.find("is in use by Slurm job array " + id), std::string::npos)
      << second.error;
  partition.up();
  ASSERT_TRUE(test::wait_until([&id] { return !queued(id); }, 120)) << "the array did not end";

  const std::string log = test::read_file("cluster/slurm/" + id + "_1.log");
  EXPECT_NE(log.find(GetParam().log_line), std::string::npos) << log;
  EXPECT_NE(log.find("long: continuing from its checkpoint"), std::string::npos) << log;
  EXPECT_TRUE(test::file_exists("cluster/long/.done")) << log;
  for (const char* file : {"fort.66", "fort.21", "fort.8", "report.txt"})
    EXPECT_EQ(test::read_file(std::string("cluster/long/") + file),
              test::read_file(std::string("local/long/") + file))
        << file;
  test::RunResult summary = sweep("--summary cluster");
  EXPECT_EQ(summary.exit_status, 0);
  EXPECT_EQ(test::read_file("cluster/summary.csv"), test::read_file("local/summary.csv"));
}

INSTANTIATE_TEST_SUITE_P(Ways, ClusterStops,
                         ::testing::Values(
                             // An operator (or pre-emption) requeues the task: Slurm stops it.
                             Interruption{"requeue", "scontrol requeue %s", "DUE TO JOB REQUEUE"},
                             // The warning before the time limit (--signal=B:USR1@...), sent by
                             // hand: the task checkpoints and requeues itself.
                             Interruption{"time_limit_warning", "scancel --batch --signal=USR1 %s",
                                          "requeued to continue"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvitro
