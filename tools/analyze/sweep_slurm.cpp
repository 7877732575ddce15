// What Slurm says of the job array that last ran a sweep's runs, and what
// that changes in the state of a run that is not done: a task that waits in
// Slurm's queue (requeued by the warning before its time limit, by an
// operator, or not yet started) will run by itself, and while the array is
// queued or running a second sweep of the folder is refused, so the advice
// to run the sweep again is given only once it would be accepted.
//
// Slurm is asked in one place, ask_slurm (squeue -h -r -j ID: one line per
// task, with each task's id, state and reason, %K %T %r): kalvitro-sweep
// asks through kalvitro-analyze slurm-ask and hands the answer on to
// sweep-status and sweep-summary; the lnpi commands ask themselves for the
// sweep folder they read. The array's task list, DIR/slurm/array-ID.txt,
// maps each task to its run folder. Folders are matched by file identity,
// so the sweep folder may be named by another path than the one it was
// submitted under.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "tools/analyze/analysis.h"
#include "tools/analyze/sweep.h"

namespace kalvitro::analysis {
namespace {

bool all_digits(const std::string& text) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The file identity of `path`, false when there is nothing there.
bool identity(const std::string& path, std::pair<unsigned long, unsigned long>& id) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  id = {static_cast<unsigned long>(info.st_dev), static_cast<unsigned long>(info.st_ino)};
  return true;
}

// One of squeue's lines, "TASK STATE REASON" (the reason may hold blanks);
// false when it names no single task.
bool read_queue_line(const std::string& line, long& task, slurm_array_task& said) {
  const size_t first = line.find(' ');
  if (first == std::string::npos) return false;
  const std::string id = line.substr(0, first);
  if (!all_digits(id)) return false;
  task = std::stol(id);
  const size_t second = line.find(' ', first + 1);
  said.state =
      line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  said.reason = second == std::string::npos ? "" : line.substr(second + 1);
  return !said.state.empty();
}

bool contains_held(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("held") != std::string::npos || text.find("hold") != std::string::npos;
}

// Task states in which the task waits to run (again), and those in which it
// runs; any other (COMPLETING, SUSPENDED, ...) is said as Slurm says it.
bool waiting_state(const std::string& state) {
  for (const char* s :
       {"PENDING", "REQUEUED", "REQUEUE_FED", "REQUEUE_HOLD", "SPECIAL_EXIT", "RESV_DEL_HOLD"})
    if (state == s) return true;
  return false;
}
bool running_state(const std::string& state) {
  return state == "RUNNING" || state == "CONFIGURING";
}

// Whether `program` is an executable file in a folder of the PATH.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  const std::string folders = path;
  for (size_t start = 0;;) {
    const size_t colon = folders.find(':', start);
    std::string folder = folders.substr(start, colon - start);
    if (folder.empty()) folder = ".";
    const std::string file = folder + "/" + program;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(file.c_str(), X_OK) == 0)
      return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

// The lines of squeue's answer, without their ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// squeue's lines "TASK STATE REASON" as a queue of job array `array` of DIR.
slurm_queue queue_of_lines(const std::string& dir, const std::string& array,
                           const std::vector<std::string>& lines) {
  slurm_queue q{};
  q.array = array;
  q.answered = true;
  bool single = true;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    long task = 0;
    slurm_array_task said;
    if (read_queue_line(line, task, said))
      q.listed[task] = said;
    else
      single = false;
  }
  // The task list, when the sweep that submitted the array wrote one.
  std::vector<std::string> folders;
  bool torn = false;
  std::string error;
  if (!single || !is_regular_file(slurm_task_list(dir, array)) ||
      !load_lines(slurm_task_list(dir, array), folders, torn, error))
    return q;
  for (size_t k = 0; k < folders.size(); ++k) {
    std::pair<unsigned long, unsigned long> id;
    if (identity(folders[k], id)) q.task_of[id] = static_cast<long>(k + 1);
  }
  q.mapped = true;
  return q;
}

}  // namespace

slurm_answer ask_slurm(const std::string& array) {
  if (!all_digits(array)) fail("slurm-ask needs a Slurm job id, not " + shown(array));
  slurm_answer a;
  // The id is digits alone: nothing in the command line is the shell's.
  const std::string command = "squeue -h -r -j " + array + " -o '%i %K %T %r' 2>&1";
  std::fflush(nullptr);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    a.answer = "unknown";
    a.said = "cannot start squeue";
    return a;
  }
  std::string out;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int wait_status = ::pclose(pipe);
  const int status = wait_status == -1          ? -1
                     : WIFEXITED(wait_status)   ? WEXITSTATUS(wait_status)
                     : WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status)
                                                : -1;
  if (status == 0) {
    // A line of the array's own (ID or ID_TASK), not a warning among them:
    // what follows the id is the task's "TASK STATE REASON".
    a.answer = "gone";
    for (const std::string& line : lines_of(out)) {
      if (line.compare(0, array.size(), array) != 0) continue;
      size_t at = array.size();
      if (at < line.size() && line[at] != '_' && line[at] != ' ' && line[at] != '\t') continue;
      a.answer = "active";
      if (at < line.size() && line[at] == '_')
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
      const size_t rest = line.find_first_not_of(" \t", at);
      if (rest != std::string::npos && rest > at) a.tasks.push_back(line.substr(rest));
    }
  } else if (out.find("Invalid job id") != std::string::npos) {
    a.answer = "gone";
  } else {
    a.answer = "unknown";
    for (char c : out) a.said.push_back(c == '\n' ? ' ' : c);
    if (!a.said.empty() && a.said.back() == ' ') a.said.pop_back();
    if (a.said.empty()) a.said = "squeue ended with status " + std::to_string(status);
  }
  return a;
}

slurm_queue ask_slurm_of(const std::string& dir) {
  slurm_queue none{};
  std::string job;
  if (!read_whole_file((dir + "/slurm/job").c_str(), job, 64)) return none;
  while (!job.empty() && job.back() == '\n') job.pop_back();
  if (!all_digits(job) || !on_path("squeue")) return none;
  const slurm_answer a = ask_slurm(job);
  if (a.answer == "gone") return none;
  if (a.answer == "unknown") {
    slurm_queue q{};
    q.array = job;
    return q;
  }
  return queue_of_lines(dir, job, a.tasks);
}

std::string slurm_task_list(const std::string& dir, const std::string& array) {
  return dir + "/slurm/array-" + array + ".txt";
}

slurm_queue read_slurm_queue(const std::string& dir, const std::string& array,
                             const std::string& queue) {
  if (!all_digits(array)) fail("--slurm-array needs a Slurm job id, not " + shown(array));
  if (queue.empty()) {
    slurm_queue q{};
    q.array = array;
    return q;
  }
  std::vector<std::string> lines;
  bool torn = false;
  std::string error;
  if (!load_lines(queue == "-" ? "/dev/stdin" : queue, lines, torn, error)) fail(error);
  return queue_of_lines(dir, array, lines);
}

slurm_word slurm_word_on(const slurm_queue* queue, const std::string& folder, bool checkpoint) {
  slurm_word w{};
  const std::string then = checkpoint ? "continue it" : "run it";
  if (queue == nullptr || queue->array.empty()) {
    if (checkpoint) w.tail = "run the sweep again to continue it";
    return w;
  }
  const std::string& array = queue->array;
  if (!queue->answered) {
    w.tail = "Slurm does not answer: job array " + array + " may still " + then;
    return w;
  }
  if (!queue->mapped) {
    w.tail = "job array " + array + " may still " + then + " (squeue -j " + array +
             "); if not, run the sweep again once the array has ended";
    return w;
  }
  std::pair<unsigned long, unsigned long> id;
  const auto mapped = identity(folder, id) ? queue->task_of.find(id) : queue->task_of.end();
  if (mapped == queue->task_of.end()) {
    w.tail = "not a task of job array " + array +
             ": once the array has ended, run the sweep again to " + then;
    return w;
  }
  const std::string task = array + "_" + std::to_string(mapped->second);
  const auto listed = queue->listed.find(mapped->second);
  if (listed == queue->listed.end()) {
    w.tail = "its Slurm task " + task + " has ended: once job array " + array +
             " has ended, run the sweep again to " + then;
    return w;
  }
  const slurm_array_task& said = listed->second;
  const std::string reason = one_line(said.reason);
  const std::string why = reason.empty() || reason == "None" ? "" : ": " + reason;
  if (waiting_state(said.state)) {
    w.waiting = true;
    const std::string what = checkpoint ? "continue from its checkpoint" : "start";
    // Held (by a user, an administrator, or requeued held): it waits for a
    // release, not for room on the cluster.
    const bool held =
        contains_held(said.state) || said.state == "SPECIAL_EXIT" || contains_held(reason);
    if (held) {
      w.state = "held";
      w.note = "held in Slurm's queue (task " + task + why + "); it will " + what +
               " once released (scontrol release " + task + ")";
    } else {
      w.state = "queued";
      w.note = "waiting in Slurm's queue to " + what + " (task " + task + why + ")";
    }
    return w;
  }
  if (running_state(said.state)) {
    w.running = true;
    return w;
  }
  w.tail = "its Slurm task " + task + " is " + one_line(said.state) + why + " (job array " + array +
           " holds the folder until it ends)";
  return w;
}

}  // namespace kalvitro::analysis
