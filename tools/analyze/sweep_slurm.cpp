// What Slurm says of the job array that last ran a sweep's runs, and what
// that changes in the state of a run that is not done: a task that waits in
// Slurm's queue (requeued by the warning before its time limit, by an
// operator, or not yet started) will run by itself, and while the array is
// queued or running a second sweep of the folder is refused, so the advice
// to run the sweep again is given only once it would be accepted.
//
// kalvitro-sweep asks squeue (squeue -h -r -j ID: one line per task) and
// hands on each task's id, state and reason (%K %T %r); the array's task
// list, DIR/slurm/array-ID.txt, maps each task to its run folder. Folders
// are matched by file identity, so the sweep folder may be named by another
// path than the one it was submitted under.
#include <cctype>
#include <string>
#include <vector>

#include <sys/stat.h>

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

}  // namespace

std::string slurm_task_list(const std::string& dir, const std::string& array) {
  return dir + "/slurm/array-" + array + ".txt";
}

slurm_queue read_slurm_queue(const std::string& dir, const std::string& array,
                             const std::string& queue) {
  if (!all_digits(array)) fail("--slurm-array needs a Slurm job id, not " + shown(array));
  slurm_queue q{};
  q.array = array;
  if (queue.empty()) return q;
  q.answered = true;
  std::vector<std::string> lines;
  bool torn = false;
  std::string error;
  if (!load_lines(queue == "-" ? "/dev/stdin" : queue, lines, torn, error)) fail(error);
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
