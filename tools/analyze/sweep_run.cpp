// kalvitro-analyze sweep-run: one run of a sweep in its folder, from the
// check of the folder to the mark of the result, in one process that holds
// the folder's lock all along. kalvitro is started with the locked
// descriptor and takes it as its own lock, so no other run can slip in
// between the check, the run and the verification.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/channels.h"
#include "platform/names.h"
#include "tools/analyze/analysis.h"
#include "tools/analyze/sweep.h"

namespace kalvitro::analysis {
namespace {

// The first stop signal that came, and whether the run has had its one stop
// signal (forwarded by us, or sent by Slurm to the whole task).
volatile std::sig_atomic_t first_signal = 0;
volatile std::sig_atomic_t run_signalled = 0;
volatile std::sig_atomic_t slurm_task = 0;
volatile pid_t run_pid = 0;  // 0 while no unreaped run exists

// kalvitro takes a second stop signal as "stop at once", so exactly one may
// reach it. Locally the run has a session of its own and hears only what is
// forwarded here: TERM for TERM, INT and HUP, USR1 for USR1. In a Slurm task
// the run shares the task's process group, which Slurm signals itself; only
// USR1 (the warning before the time limit, sent to the batch shell and passed
// on to us) is forwarded.
void on_stop_signal(int signal) {
  if (first_signal == 0) first_signal = signal;
  if (run_signalled != 0) return;
  if (slurm_task != 0 && signal != SIGUSR1) {
    run_signalled = 1;  // Slurm sent it to the run as well
    return;
  }
  if (run_pid == 0) return;  // forwarded once the run is started
  run_signalled = 1;
  ::kill(run_pid, signal == SIGUSR1 ? SIGUSR1 : SIGTERM);
}

const int stop_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int s : stop_signals) sigaddset(&action.sa_mask, s);
  for (int s : stop_signals) ::sigaction(s, &action, nullptr);
}

void block_stop_signals(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : stop_signals) sigaddset(&set, s);
  ::sigprocmask(how, &set, nullptr);
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "TERM";
    case SIGINT:
      return "INT";
    case SIGHUP:
      return "HUP";
    case SIGUSR1:
      return "USR1";
    default:
      return "signal";
  }
}

void say(const std::string& folder, const std::string& text) {
  std::fprintf(stderr, "kalvitro-sweep: %s: %s\n", folder.c_str(), text.c_str());
}

// The kalvitro program: $KALVITRO, else beside this tool, else on the PATH.
std::string kalvitro_program() {
  const char* given = std::getenv("KALVITRO");
  if (given != nullptr && *given != '\0') return given;
  std::vector<char> self(4096);
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n > 0) {
    std::string path(self.data(), static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "kalvitro";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "kalvitro";
}

// Starts kalvitro in `folder` with its output in report.txt and the folder
// lock `lock` handed down; -1 when it could not be started.
pid_t start_run(const std::string& folder, const std::string& program, bool continued, int lock,
                bool local) {
  const std::string report = folder + "/" + run_report_file;
  // Opened (and emptied) only now, with the folder's lock held.
  const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    const char* why = std::strerror(errno);
    say(folder, std::string("cannot write ") + run_report_file + ": " + why);
    return -1;
  }
  const std::string lock_text = std::to_string(lock);
  const pid_t parent = ::getpid();
  // No stop signal may be handled between the fork and the note of the
  // run's pid: one that comes meanwhile is forwarded right after.
  block_stop_signals(SIG_BLOCK);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int s : stop_signals) ::signal(s, SIG_DFL);
    // The run ends with this process, however it ends: a SIGKILL of the
    // sweep still stops the run at a checkpoint.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(status_error);
    if (local) ::setsid();
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 ||
        ::chdir(folder.c_str()) != 0 || ::fcntl(lock, F_SETFD, 0) != 0 ||
        ::setenv(inherited_lock_variable, lock_text.c_str(), 1) != 0)
      ::_exit(status_error);
    block_stop_signals(SIG_UNBLOCK);
    const char* argv[] = {program.c_str(), continued ? "--continue" : nullptr, nullptr};
    ::execvp(program.c_str(), const_cast<char* const*>(argv));
    // In the report, where the verification looks for why the run failed.
    std::fprintf(stderr, " %s: cannot start %s: %s\n", error_word, program.c_str(),
                 std::strerror(errno));
    ::_exit(127);  // as a shell says "command not found"
  }
  ::close(out);
  if (pid > 0) run_pid = pid;
  block_stop_signals(SIG_UNBLOCK);
  if (pid < 0) say(folder, "cannot start kalvitro: " + std::string(std::strerror(errno)));
  // A stop signal that came before the run existed reaches it now.
  if (pid > 0 && first_signal != 0 && run_signalled == 0) on_stop_signal(first_signal);
  return pid;
}

// Waits for the run and returns its status as a shell gives it (128 + the
// signal that killed it). The run is reaped with the stop signals blocked
// and its pid forgotten first, so a late signal never goes to another
// process that took the same pid.
int wait_for_run(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) fail("cannot wait for kalvitro: " + std::string(std::strerror(errno)));
  block_stop_signals(SIG_BLOCK);
  run_pid = 0;
  int status = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  const int wait_error = errno;
  block_stop_signals(SIG_UNBLOCK);
  // A status never read is no finished run.
  if (reaped != pid) fail("cannot wait for kalvitro: " + std::string(std::strerror(wait_error)));
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return status_of_signal(WTERMSIG(status));
  return status_error;
}

// The line of the report that refuses the checkpoint, or "" when kalvitro
// ended for another reason.
std::string refused_checkpoint(const std::string& folder) {
  const std::string marker =
      std::string(error_word) + ": " + checkpoint_refused + " " + checkpoint_file_name + ": ";
  // The marker holds the error word: the first line with it is the refusal
  // or another error that came first.
  const std::string line = first_line_with(folder + "/" + run_report_file, error_word);
  const size_t at = line.find(marker);
  return at == std::string::npos ? "" : line.substr(at);
}

void remove_stale_samples(const std::string& folder) {
  // A fresh run must not leave the sample file of an earlier one to be
  // verified as its own, even when it takes no samples.
  const std::string path = run_file(folder, sample_channel);
  if (std::remove(path.c_str()) != 0 && errno != ENOENT)
    fail("cannot remove " + path + ": " + std::strerror(errno));
}

// The run is about to change the folder (a continued run that had finished
// removes its final configuration first, then rewrites its files): while it
// does, the folder is no longer the done run it was marked as. The mark goes
// first, so that a task killed with its run (a node lost, a kill of the whole
// job) leaves no .done beside a result the run has begun to change.
void remove_done_mark(const std::string& folder) {
  const std::string path = folder + "/.done";
  if (std::remove(path.c_str()) != 0 && errno != ENOENT)
    fail("cannot remove " + path + ": " + std::strerror(errno));
}

}  // namespace

bool fit_folder_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return false;
  }
  return true;
}

void check_folder_name(const std::string& what, const std::string& name) {
  if (!fit_folder_name(name))
    fail(what + " " + shown(name) +
         " has a newline or another control character in its name (or none at all)");
}

void check_run_folder(const std::string& folder) {
  check_folder_name("the run folder", folder);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    fail(folder + " is not a run folder (no such directory)");
  for (const int channel : {run_file_channel, model_file_channel})
    if (!is_regular_file(run_file(folder, channel)))
      fail(folder + " is not a run folder (no " + channel_file_name(channel) + ")");
}

int sweep_run(const std::string& folder, bool slurm) {
  // First of all: a stop signal from here on ends the job with its status,
  // never by the signal.
  slurm_task = slurm ? 1 : 0;
  catch_stop_signals();
  check_run_folder(folder);
  // Its parameter files are read as the mark reads them: one the mark would
  // refuse (larger than any the sweep writes) stops this before the run.
  inputs_checksum(folder);

  // The folder's lock, as kalvitro takes it, held until the run is marked.
  const std::string lock_path = folder + "/" + lock_file_name;
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) fail("cannot open " + lock_path + ": " + std::strerror(errno));
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) fail("cannot lock " + lock_path + ": " + std::strerror(errno));
    say(folder, "another run is using this folder, left alone");
    return status_busy;
  }
  if (first_signal != 0) {  // before the run began: nothing to check
    say(folder, std::string("stopped (") + signal_name(first_signal) + ") before the run began");
    return status_stopped;
  }

  const std::string program = kalvitro_program();
  remove_done_mark(folder);
  bool continued = is_regular_file(folder + "/" + checkpoint_file_name);
  if (continued)
    say(folder, "continuing from its checkpoint");
  else
    remove_stale_samples(folder);
  int status = status_error;
  for (;;) {
    const pid_t pid = start_run(folder, program, continued, lock, !slurm);
    if (pid < 0) return status_error;
    status = wait_for_run(pid);
    if (!continued || status != status_error) break;
    // A checkpoint this program refuses (another version, another capacity,
    // damaged) can never be continued: the run starts again from its inputs.
    const std::string why = refused_checkpoint(folder);
    if (why.empty()) break;
    if (first_signal != 0) return status_stopped;
    say(folder, "its checkpoint was refused (" + why + "); starting afresh");
    continued = false;
    remove_stale_samples(folder);
  }
  // Stopped: with status 3 after its checkpoint, or killed by the stop
  // signal it was given before it could catch it (during its set-up). Either
  // way nothing is marked; the next sweep continues or starts it again.
  const int signal = signal_of_status(status);
  const bool killed_by_stop =
      first_signal != 0 && run_signalled != 0 &&
      (signal == SIGTERM || signal == SIGUSR1 || signal == SIGINT || signal == SIGHUP);
  if (status == status_stopped || killed_by_stop) {
    const bool kept = is_regular_file(folder + "/" + checkpoint_file_name);
    say(folder, std::string("stopped (") + signal_name(first_signal) + "), " +
                    (kept ? "checkpoint kept" : "no checkpoint yet"));
    return status_stopped;
  }
  return run_check(folder, status);
}

}  // namespace kalvitro::analysis
