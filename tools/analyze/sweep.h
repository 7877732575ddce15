// The sweep's side of kalvitro-analyze: a table of state points checked and
// turned into run folders, each finished run verified before it is marked
// done, and the results of every row gathered into one summary.
//
// Layout of a sweep folder DIR:
//   DIR/runs.csv       one line per run: name, replica, seed, folder, state point,
//                      window (1, 2, ... for a row cut into windows, else empty)
//   DIR/todo.txt       the run folders that still need work, one per line
//   DIR/summary.csv    the results, one line per row of the table
//   DIR/slurm/         with kalvitro-sweep --slurm: job (the id of the job
//                      array last submitted), array-ID.txt (its task list,
//                      line K the run folder of task K) and the tasks' logs
//   DIR/NAME/          the run folder of row NAME, or with replicas
//   DIR/NAME/rK/       the run folder of its replica K
//   DIR/NAME/wJ[/rK]/  the run folder of window J (and replica K) of a row
//                      cut into windows (column `windows`)
// A run folder holds fort.15, fort.25, fort.16 for a flat-histogram row,
// report.txt (the run's standard output and error), and after a verified
// run .done (a checksum of the inputs and the number of samples) or after a
// failed one .failed (why).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kalvitro::analysis {

// A table with a header line of names, cells found by name.
struct csv_table {
  std::string path;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<size_t> lines;  // line number of each row in the file
};
// Reads a comma-separated file; a missing file or a row whose cell count
// differs from the header is an error. A table the user names may be a pipe
// (file_use::stream); one the tool finds in a folder (runs.csv, a run's
// lnpi.csv) is read as file_use::regular, so a FIFO there is refused
// instead of waited on.
csv_table read_csv(const std::string& path, file_use use = file_use::stream);
// The cell of row `row` in column `column`; a missing column is an error.
const std::string& cell(const csv_table& t, size_t row, const std::string& column);
// Whether the header names `column`.
bool has_column(const csv_table& t, const std::string& column);

// One row of a sweep table after checking: its values as they go into the
// parameter files (integers in plain decimal, switches as T or F).
struct sweep_row {
  size_t line;
  std::map<std::string, std::string> value;
};
// The most replicas of a row.
inline constexpr long sweep_replicas_max = 1000;
// Checks the whole table for `replicas` runs of each row (1 to
// sweep_replicas_max; the seeds of its runs, seed .. seed + windows *
// replicas - 1, must all be 32-bit seeds the generator takes,
// seed_accepted); the first fault ends the command with a
// message naming the line and the column. Nothing is written. With `text`,
// the table's lines as read, each ended by a newline.
std::vector<sweep_row> read_sweep_table(const std::string& path, long replicas,
                                        std::string* text = nullptr);

// The cell `value` of the sweep table's column `column`, found at PATH line
// LINE in the column `shown_as` of that file, checked as read_sweep_table
// checks it (a number, a whole number, T or F, or a run folder's name not
// reserved for the sweep's own files; with `names`, also not one of them in
// any case, and then added to them); an empty cell is refused where the
// column is required. The first fault ends the command with a message naming
// PATH, LINE and `shown_as`. Returns the value as the table keeps it, "" for
// an empty optional cell.
std::string sweep_cell(const std::string& path, size_t line, const std::string& column,
                       const std::string& shown_as, const std::string& value,
                       std::map<std::string, std::string>* names = nullptr);

// A row's windows: its `windows` column, 1 without it.
long window_count(const sweep_row& row);
// The range n_min..n_max (at least 2 counts per window) cut into `windows`
// windows of equal span, window k + 1 reaching min(3, span - 1) counts down
// into window k; each with the count its lattice start holds (its middle, at
// least 1).
struct window_cut {
  long n_min, n_max, start;
};
std::vector<window_cut> cut_windows(long n_min, long n_max, long windows);

// The file of a run folder that takes the run's standard output and error.
inline constexpr const char* run_report_file = "report.txt";

// Cycles between updates of a flat-histogram row's bias unless the table
// says otherwise. A bias that changes every cycle drives the walk through
// N faster than a dense fluid relaxes, which tilts ln Pi(N) (at T = 1.5,
// by about +0.03 per window of 25 counts near density 0.55, measured with
// 12 replicas); every 100 cycles it does not.
inline constexpr int sweep_bias_interval = 100;

// What the sweep writes in its folder DIR besides the run folders; a row
// may not be named after any of them, nor after one of them with a suffix
// (runs.csv.tmp). table.csv is where make validate puts its table.
inline constexpr const char* sweep_own_files[] = {"runs.csv", "todo.txt", "summary.csv",
                                                  "table.csv", "slurm"};

// kalvitro-analyze sweep-prepare TABLE DIR [--replicas N]
void sweep_prepare(const std::string& table, const std::string& dir, long replicas);
// kalvitro-analyze run-check FOLDER STATUS: 0 when the run is verified and
// marked done, 1 when it is marked failed. STATUS is an exit status as a
// shell gives it, 0 to 255.
int run_check(const std::string& folder, long status);
// Ends the command unless `folder` is a run folder: a fit name
// (check_folder_name), a directory, with fort.15 and fort.25 in it. The
// commands that mark a run check this before they remove or write a mark.
void check_run_folder(const std::string& folder);
// kalvitro-analyze sweep-run FOLDER [--slurm]: one run of a sweep, with the
// folder's lock held from the check to the mark: continued from its
// checkpoint when there is one (started afresh when kalvitro refuses it),
// else started afresh; stop signals forwarded so that exactly one reaches
// the run; verified by run_check. Returns status_stopped when a signal
// stopped it, status_busy when another run holds the folder, else run_check's.
int sweep_run(const std::string& folder, bool slurm);
// Whether a folder name can stand on a line of todo.txt: not empty, no
// newline or other control character.
bool fit_folder_name(const std::string& name);
// Ends the command when `name` is not fit; `what` says which folder it is.
void check_folder_name(const std::string& what, const std::string& name);

// What Slurm says of the job array that last ran a sweep's runs (the id in
// DIR/slurm/job), as kalvitro-sweep asked squeue. A task that Slurm requeued
// waits in its queue and continues its run by itself; while the array is
// queued or running the folder is its own and a second sweep is refused.
struct slurm_array_task {
  std::string state;   // squeue's state (PENDING, RUNNING, ...)
  std::string reason;  // squeue's reason (BeginTime, JobHeldUser, ...; None)
};
struct slurm_queue {
  std::string array;  // the job array's id; "" when none is queued or running
  bool answered;      // false: Slurm did not answer, its tasks may be queued or running
  bool mapped;        // true: each run folder's task and every task Slurm lists are known
  std::map<long, slurm_array_task> listed;  // the tasks squeue lists, by array task id
  // The array's task list, DIR/slurm/array-ID.txt, written when it was
  // submitted (line K: the run folder of task K), as the folders' file
  // identities (device, inode) and their tasks.
  std::map<std::pair<unsigned long, unsigned long>, long> task_of;
};
// What squeue says of job array `array` (squeue -h -r -j ARRAY, one line per
// task), the one place Slurm is asked: `answer` is "active" while a task of
// it is queued or running, "gone" once it has ended (or Slurm has forgotten
// it: "Invalid job id"), "unknown" when Slurm does not answer (its
// controller down or restarting), with squeue's message in `said`. An array
// is never taken to be gone only because Slurm did not answer. `tasks`: each
// task's "TASK STATE REASON" (array task id, state, why it waits). A
// malformed array id ends the command.
struct slurm_answer {
  std::string answer, said;
  std::vector<std::string> tasks;
};
slurm_answer ask_slurm(const std::string& array);
// Slurm's word on the job array that last ran DIR's runs (the id in
// DIR/slurm/job), asked by ask_slurm, as kalvitro-sweep hands it to
// sweep-summary: no array (`array` empty) when there is none, no squeue on
// the PATH, or the array is gone.
slurm_queue ask_slurm_of(const std::string& dir);
// The file in DIR that lists the run folder of each task of job array `array`.
std::string slurm_task_list(const std::string& dir, const std::string& array);
// The word of Slurm on job array `array` of DIR: `queue` is the file of
// squeue's lines "TASK STATE REASON" for it ("-": standard input), "" when
// Slurm did not answer. A folder without the array's task list (written by
// an older sweep), or a line that names no single task, leaves `mapped`
// false. A malformed array id ends the command.
slurm_queue read_slurm_queue(const std::string& dir, const std::string& array,
                             const std::string& queue);

// kalvitro-analyze sweep-summary DIR: 0 when every row is done. With
// `queue`, a run whose task waits in Slurm's queue or runs is said to.
int sweep_summary(const std::string& dir, const slurm_queue* queue = nullptr);
// kalvitro-analyze sweep-status DIR: progress of every run (with `queue`,
// as in sweep_summary).
void sweep_status(const std::string& dir, const slurm_queue* queue = nullptr);

// "" when the run in `folder` is done as the summary takes it, else its state
// and why ("interrupted: stopped before its end; ..."; with `queue`, what
// Slurm says of its task, as in sweep_summary).
std::string run_not_done(const std::string& folder, const slurm_queue* queue = nullptr);

// One line of text fit for a terminal: up to its first line end, control
// characters as blanks, no blanks at either end, at most 200 characters.
std::string one_line(const std::string& text);

// What Slurm's word changes in the state of a run folder that is not done
// (sweep_slurm.cpp). `waiting`: its task waits in Slurm's queue, `state`
// (queued or held) and `note` say so; `running`: its task runs; else `tail`
// follows the folder's own note (interrupted: "stopped before its end; ",
// not run: "has not run to its end; ") with what becomes of the run: the
// advice to run the sweep again only when a new sweep would be accepted.
struct slurm_word {
  bool waiting, running;
  std::string state, note, tail;
};
slurm_word slurm_word_on(const slurm_queue* queue, const std::string& folder, bool checkpoint);

// A checksum (the program's 64-bit FNV-1a) of a run folder's fort.15 and
// fort.25, and of its fort.16 when there is one.
std::string inputs_checksum(const std::string& folder);

}  // namespace kalvitro::analysis
