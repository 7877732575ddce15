// The sweep's run folders: made from a checked table, each finished run
// verified before it is marked done, the results gathered into one summary.
// The layout is described in sweep.h.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "io/channels.h"
#include "io/layout.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "random/random.h"
#include "tools/analyze/analysis.h"
#include "tools/analyze/lnpi.h"
#include "tools/analyze/sweep.h"

namespace kalvitro::analysis {
namespace {

namespace fs = std::filesystem;

// The sweep's .done mark is read whole up to this size; a larger one is
// none the sweep wrote. (Of a .failed mark only the first line is read.)
constexpr std::uint64_t mark_limit = 64 * 1024;

// A run folder's parameter files (fort.15, fort.25, fort.16) are written by
// sweep-prepare, a few hundred bytes each; one larger than this is refused.
constexpr std::uint64_t input_limit = std::uint64_t{1} << 20;

// The whole of a regular file of at most mark_limit bytes, or false when it
// cannot be read or is larger.
bool slurp(const std::string& path, std::string& text) {
  return read_whole_file(path.c_str(), text, mark_limit);
}

// A parameter file of a run folder, whole; false when it cannot be read (a
// missing file among them). One over input_limit ends the command with a
// line naming it, before anything is changed.
bool read_input(const std::string& path, std::string& text) {
  if (read_whole_file(path.c_str(), text, input_limit)) return true;
  // Told by the file's size, not by the wording of the reader's reason.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) > input_limit)
    fail(path + " is larger than " + std::to_string(input_limit) +
         " bytes: not a parameter file the sweep wrote (remove it, or its run folder, and run "
         "the sweep again)");
  return false;
}

// The number of line ends in a regular file, read piece by piece (a sample
// file may be gigabytes); 0 when it cannot be read.
long count_lines(const std::string& path) {
  text_file file;
  std::string error;
  if (!open_text_file(path.c_str(), file_use::regular, file, error)) return 0;
  long lines = 0;
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.file)) > 0)
    for (size_t i = 0; i < got; ++i) lines += buffer[i] == '\n' ? 1 : 0;
  close_text_file(file);
  return lines;
}

// The first line of a regular file, without its end; false when the file
// cannot be read. Only the first line is read.
bool first_line_in(const std::string& path, std::string& line) {
  text_file file;
  std::string error;
  if (!open_text_file(path.c_str(), file_use::regular, file, error)) return false;
  next_text_line(file, line, error);  // a line over the bound comes back cut short
  close_text_file(file);
  return true;
}

void remove_file(const std::string& path) {
  if (std::remove(path.c_str()) != 0 && errno != ENOENT)
    fail("cannot remove " + path + ": " + std::strerror(errno));
}

std::string first_line_of(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// A CSV cell of free text: its commas become semicolons.
std::string csv_text(std::string text) {
  for (char& c : text)
    if (c == ',') c = ';';
  return text;
}

// The run folder's parameter files, laid out as io/layout.h declares: the
// table's cells by the fields' names, a lattice start, the replica's seed.
std::string fort15_text(const sweep_row& row, const std::string& seed) {
  return parameter_file_text(run_file_layout, [&](const layout_field& f) -> std::string {
    if (&f == &run_file_layout[run_start_from_file]) return "0";
    if (&f == &run_file_layout[run_seed]) return seed;
    return row.value.at(f.name);
  });
}

// The window file of a flat-histogram row (unless the row says otherwise,
// the bias updated every sweep_bias_interval cycles and the generator's
// default luxury); empty for a plain row, which has none.
std::string fort16_text(const sweep_row& row) {
  if (row.value.count("n_min") == 0) return "";
  return parameter_file_text(window_file_layout, [&](const layout_field& f) -> std::string {
    const auto given = row.value.find(f.name);
    if (given != row.value.end()) return given->second;
    if (&f == &window_file_layout[window_bias_interval])
      return std::to_string(sweep_bias_interval);
    return std::to_string(luxury_default_block);
  });
}

std::string fort25_text(const sweep_row& row) {
  return parameter_file_text(model_file_layout, [&](const layout_field& f) -> std::string {
    if (&f == &model_file_layout[model_use_tail]) return row.value.at("tail");
    if (&f == &model_file_layout[model_use_shift]) return row.value.at("shift");
    return row.value.at(f.name);
  });
}

// Window `w` of a row cut into windows: its own n_min and n_max, and a lattice
// start of w.start particles in the row's box. The box edge is
// pow(particle_count / density, 1/3) as the run forms it, and the windows must
// have the same volume to the bit (the analysis stitches only equal volumes):
// the density written is the one nearest start / (particle_count / density)
// whose box edge is the row's.
sweep_row window_row(const sweep_row& row, const window_cut& w) {
  sweep_row out = row;
  out.value["n_min"] = std::to_string(w.n_min);
  out.value["n_max"] = std::to_string(w.n_max);
  out.value["particle_count"] = std::to_string(w.start);
  double density = 0.0;
  if (!parse_number(row.value.at("density"), density))
    fail("row " + row.value.at("name") + ": expected a number for 'density'");
  const double third = 0.3333333333333333;
  const double count =
      static_cast<double>(std::strtol(row.value.at("particle_count").c_str(), nullptr, 10));
  const double edge = std::pow(count / density, third);
  const double start = static_cast<double>(w.start);
  const double guess = start / (count / density);
  // Nearby doubles, nearest first, until one gives the same edge.
  double up = guess, down = guess;
  for (int step = 0; step < 1000; ++step) {
    for (const double d : {up, down}) {
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", d);
      double back = 0.0;
      if (d > 0.0 && parse_number(text, back) && std::pow(start / back, third) == edge) {
        out.value["density"] = text;
        return out;
      }
    }
    up = std::nextafter(up, std::numeric_limits<double>::infinity());
    down = std::nextafter(down, 0.0);
  }
  fail("row " + row.value.at("name") + ": no density gives window " + std::to_string(w.n_min) +
       ".." + std::to_string(w.n_max) + " the row's box edge");
}

// What a .done marker holds ("inputs CHECKSUM", then "samples COUNT"), each
// "" when it is missing.
struct done_mark {
  std::string inputs;
  std::string samples;
};
done_mark read_done_mark(const std::string& folder) {
  done_mark m;
  std::string text;
  if (!slurp(folder + "/.done", text)) return m;
  const std::string first = first_line_of(text);
  const std::string inputs_key = "inputs ";
  if (first.compare(0, inputs_key.size(), inputs_key) == 0)
    m.inputs = first.substr(inputs_key.size());
  const std::string samples_key = "\nsamples ";
  const size_t at = text.find(samples_key);
  if (at != std::string::npos) m.samples = first_line_of(text.substr(at + samples_key.size()));
  return m;
}

// Whether the run is done: marked with the checksum of its present inputs,
// and its sample file still the whole file of the count the mark was written
// with (a file cut short or replaced after the mark is not the run's). `why`
// says what is wrong with a marked run's samples; `kept` gets them.
bool done(const std::string& folder, std::string* why = nullptr, samples* kept = nullptr) {
  const done_mark mark = read_done_mark(folder);
  if (mark.inputs.empty() || mark.inputs != inputs_checksum(folder)) return false;
  samples s;
  std::string error;
  if (!load_samples(run_file(folder, sample_channel), s, error, file_use::regular)) {
    if (why != nullptr) *why = one_line(error);
    return false;
  }
  const std::string count = std::to_string(s.cycle.size());
  if (count != mark.samples) {
    if (why != nullptr)
      *why = run_file(folder, sample_channel) + " holds " + count +
             " samples, but the run was marked done with " + mark.samples +
             " (the file changed after the run); run the sweep again";
    return false;
  }
  if (kept != nullptr) *kept = std::move(s);
  return true;
}

// What a run folder holds, for the summary and the progress report.
struct run_state {
  std::string state;   // done, failed, running, interrupted, not run; queued or held (Slurm)
  std::string reason;  // why it is not done
};

// Whether a kalvitro run holds the folder's lock now.
bool locked(const std::string& folder) {
  return folder_lock_held((folder + "/" + lock_file_name).c_str());
}

// With `kept`, the samples of a done run. With `queue`, what Slurm says of
// the run's task: one waiting in Slurm's queue runs again whatever the
// folder holds now (a mark of failure included); one that runs has not yet
// taken the folder's lock, or has just let it go.
run_state state_of(const std::string& folder, samples* kept = nullptr,
                   const slurm_queue* queue = nullptr) {
  std::string why;
  if (done(folder, &why, kept)) return {"done", ""};
  const bool checkpoint = is_regular_file(folder + "/" + checkpoint_file_name);
  const slurm_word slurm = slurm_word_on(queue, folder, checkpoint);
  if (slurm.waiting) return {slurm.state, slurm.note};
  if (!why.empty()) return {"failed", why};
  std::string text;
  if (first_line_in(folder + "/.failed", text)) return {"failed", one_line(text)};
  if (locked(folder) || slurm.running) return {"running", "running now"};
  const std::string tail = slurm.tail.empty() ? "" : "; " + slurm.tail;
  if (checkpoint) return {"interrupted", "stopped before its end" + tail};
  return {"not run", "has not run to its end" + tail};
}

struct combined {
  double mean = 0.0, error = 0.0, spread = 0.0;
  bool plateau = true;
};

// Replicas combined: the mean of their means; the error from their own
// errors, sqrt(sum e_k^2) / R; the spread, the standard error of the mean
// from the scatter of the replica means, sqrt(sum (m_k - m)^2 / (R - 1)) / sqrt(R),
// which needs no blocking and grows when the replicas have not equilibrated.
combined combine(const std::vector<double>& means, const std::vector<double>& errors,
                 const std::vector<bool>& plateaus) {
  combined c;
  const double r = static_cast<double>(means.size());
  for (size_t k = 0; k < means.size(); ++k) {
    c.mean += means[k];
    c.error += errors[k] * errors[k];
    c.plateau = c.plateau && plateaus[k];
  }
  c.mean /= r;
  c.error = std::sqrt(c.error) / r;
  if (means.size() > 1) {
    double sum = 0.0;
    for (double m : means) sum += (m - c.mean) * (m - c.mean);
    c.spread = std::sqrt(sum / (r - 1.0)) / std::sqrt(r);
  }
  return c;
}

}  // namespace

std::string one_line(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c == '\n') break;
    s.push_back((c >= 32 && c < 127) ? c : ' ');
  }
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s.size() > 200 ? s.substr(0, 200) + "..." : s;
}

std::string run_not_done(const std::string& folder, const slurm_queue* queue) {
  const run_state st = state_of(folder, nullptr, queue);
  return st.state == "done" ? "" : st.state + ": " + st.reason;
}

std::string inputs_checksum(const std::string& folder) {
  const char boundary = '\xff';  // after each file, so moving bytes between them shows
  std::uint64_t h = hash_start;
  for (const int channel : {run_file_channel, model_file_channel}) {
    std::string text;
    if (!read_input(run_file(folder, channel), text)) return "missing";
    h = hash_bytes(h, text.data(), text.size());
    h = hash_bytes(h, &boundary, 1);
  }
  // A window file counts only when present, so plain runs keep their checksums.
  std::string window;
  if (read_input(run_file(folder, window_channel), window)) {
    h = hash_bytes(h, window.data(), window.size());
    h = hash_bytes(h, &boundary, 1);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

void sweep_prepare(const std::string& table, const std::string& dir, long replicas) {
  const std::vector<sweep_row> rows = read_sweep_table(table, replicas);
  // todo.txt holds one run folder per line: a folder whose path has a
  // newline would name another folder.
  check_folder_name("the sweep folder", dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail("cannot make " + dir + ": " + ec.message());
  const std::string root = fs::canonical(dir, ec).string();
  if (ec) fail("cannot find " + dir + ": " + ec.message());
  check_folder_name("the sweep folder", root);

  // Every run of the table, before anything in its folder is changed.
  struct planned_run {
    std::string relative;  // the run folder under the sweep folder
    std::string run_seed;
    sweep_row row;
    long replica, window, windows;
  };
  std::vector<planned_run> plan;
  for (const sweep_row& plain_row : rows) {
    const std::string& name = plain_row.value.at("name");
    const long seed = std::strtol(plain_row.value.at("seed").c_str(), nullptr, 10);
    const long windows = window_count(plain_row);
    std::vector<window_cut> cut;
    if (windows > 1)
      cut = cut_windows(std::strtol(plain_row.value.at("n_min").c_str(), nullptr, 10),
                        std::strtol(plain_row.value.at("n_max").c_str(), nullptr, 10), windows);
    for (long w = 1; w <= windows; ++w)
      for (long k = 1; k <= replicas; ++k) {
        // Replica k of window w draws from its own stream: seed + (w - 1) * replicas + k - 1.
        const std::string run_seed = std::to_string(seed + (w - 1) * replicas + k - 1);
        std::string relative = name;
        sweep_row row = plain_row;
        if (windows > 1) {
          relative += "/w" + std::to_string(w);
          row = window_row(plain_row, cut[static_cast<size_t>(w - 1)]);
        }
        if (replicas > 1) relative += "/r" + std::to_string(k);
        plan.push_back({relative, run_seed, row, k, w, windows});
      }
  }
  // The parameter files of the folders there are: one over the bound stops
  // the command here, before the files and marks of any run are replaced.
  for (const planned_run& p : plan) inputs_checksum(root + "/" + p.relative);

  std::string runs = "name,replica,seed,folder,temperature,reservoir_pressure,window\n";
  std::string todo;
  size_t total = 0, pending = 0;
  for (const planned_run& p : plan) {
    const std::string& relative = p.relative;
    const sweep_row& row = p.row;
    const std::string folder = root + "/" + relative;
    fs::create_directories(folder, ec);
    if (ec) fail("cannot make " + folder + ": " + ec.message());
    const std::string f15 = fort15_text(row, p.run_seed), f25 = fort25_text(row);
    const std::string f16 = fort16_text(row);
    std::string old15, old25, old16;
    const bool has16 = read_input(run_file(folder, window_channel), old16);
    const bool same = read_input(run_file(folder, run_file_channel), old15) && old15 == f15 &&
                      read_input(run_file(folder, model_file_channel), old25) && old25 == f25 &&
                      has16 == !f16.empty() && old16 == f16;
    if (!same) {
      // New inputs: whatever the folder holds belongs to other inputs; a
      // checkpoint of them must never be continued.
      for (const std::string stale : {".done", ".failed", checkpoint_file_name})
        remove_file(folder + "/" + stale);
      write_file_or_fail(run_file(folder, run_file_channel), f15);
      write_file_or_fail(run_file(folder, model_file_channel), f25);
      if (f16.empty())
        remove_file(run_file(folder, window_channel));
      else
        write_file_or_fail(run_file(folder, window_channel), f16);
    }
    ++total;
    if (done(folder)) {
      write_stdout(relative + ": finished earlier, skipped\n");
    } else {
      // A mark whose sample file changed since is no mark: the run is done again.
      remove_file(folder + "/.done");
      remove_file(folder + "/.failed");
      todo += folder + "\n";
      ++pending;
    }
    runs += row.value.at("name") + "," + std::to_string(p.replica) + "," + p.run_seed + "," +
            relative + "," + row.value.at("temperature") + "," +
            row.value.at("reservoir_pressure") + "," +
            (p.windows > 1 ? std::to_string(p.window) : std::string()) + "\n";
  }
  write_file_or_fail(root + "/runs.csv", runs);
  write_file_or_fail(root + "/todo.txt", todo);
  // The summary of the sweep before is no longer the folder's: rows changed,
  // rerun or gone. The next summary writes it again.
  remove_file(root + "/summary.csv");
  write_stdout(std::to_string(pending) + " of " + std::to_string(total) + " runs to do\n");
}

int run_check(const std::string& folder, long status) {
  // First, so that a folder or inputs it refuses leave the marks as they
  // were: no mark is put in a folder that holds no run (an empty name would
  // be the root folder).
  check_run_folder(folder);
  const std::string inputs = inputs_checksum(folder);
  remove_file(folder + "/.done");
  remove_file(folder + "/.failed");
  std::string reason;
  const std::string report = folder + "/" + run_report_file;
  std::string first;
  const bool have_report = first_line_in(report, first);
  // The first line that says what went wrong, from the run's own report.
  auto report_line = [&report](const char* word) {
    return one_line(first_line_with(report, word));
  };
  samples s;
  std::string error;
  if (status == status_stopped) {
    reason = "stopped by a signal after a checkpoint; run the sweep again to continue it";
  } else if (status != status_finished) {
    reason = signal_of_status(status) != 0
                 ? "kalvitro was stopped by signal " + std::to_string(signal_of_status(status))
                 : "kalvitro ended with status " + std::to_string(status);
    std::string why = report_line(problems_word);
    if (why.empty()) why = report_line(error_word);
    if (why.empty()) why = report_line("kalvitro:");
    if (!why.empty()) reason += ": " + why;
  } else if (!have_report) {
    reason = std::string("no ") + run_report_file;
  } else if (const std::string printed = report_line(problems_word); !printed.empty()) {
    reason = "the run printed " + printed;
  } else if (!load_samples(run_file(folder, sample_channel), s, error, file_use::regular)) {
    reason = one_line(error);
  } else if (s.cycle.size() < 2) {
    // Its samples are sound, but the summary needs an error bar for every row.
    reason = "one sample: no error bar can be estimated (a run needs at least two: more "
             "production cycles or a shorter sample_interval)";
  } else {
    const summary sum = summarize(s, nullptr);
    for (int q = 0; q < sampled_count && reason.empty(); ++q)
      if (!std::isfinite(sum.quantity[q].mean) || !std::isfinite(sum.quantity[q].error))
        reason = std::string("non-finite results: the mean or error of the ") +
                 sampled_quantities[q].label + " is not a finite number";
  }
  std::string write_error;
  if (reason.empty()) {
    const std::string mark =
        "inputs " + inputs + "\nsamples " + std::to_string(s.cycle.size()) + "\n";
    if (!write_atomically(folder + "/.done", mark, write_error)) fail(write_error);
    return 0;
  }
  if (status != status_stopped &&
      !write_atomically(folder + "/.failed", reason + "\n", write_error))
    fail(write_error);
  std::fprintf(stderr, "kalvitro-analyze: %s: %s\n", folder.c_str(), reason.c_str());
  return 1;
}

namespace {

// One row of the summary: its runs (replicas) in runs.csv lines begin..end.
struct row_result {
  std::string name, status, reason;
  size_t replicas;
  long samples;
  combined quantity[sampled_count], mu;
  bool has_mu, agree;
  bool windowed;  // cut into windows: flat-histogram runs, whose averages are biased
  // Not empty when the row's averages are left out (a row cut into windows,
  // or a flat-histogram run whose samples are not the box's own): the note
  // that stands in their place.
  std::string no_averages;
};

// The note a row cut into windows gets in place of averages.
const char* const windowed_note =
    "cut into windows (flat-histogram runs: their averages are biased and left out; "
    "ln Pi(N) from kalvitro-analyze lnpi-stitch or coexistence on the sweep folder)";

row_result gather_row(const std::string& dir, const csv_table& runs, size_t begin, size_t end,
                      const slurm_queue* queue) {
  row_result row{};
  row.name = cell(runs, begin, "name");
  row.status = "done";
  row.replicas = end - begin;
  row.windowed = has_column(runs, "window") && !cell(runs, begin, "window").empty();
  if (row.windowed) {
    // The replicas of the row: the runs of its first window.
    row.replicas = 0;
    for (size_t k = begin; k < end; ++k) row.replicas += cell(runs, k, "window") == "1" ? 1 : 0;
  }
  std::vector<summary> results;
  for (size_t k = begin; k < end; ++k) {
    const std::string folder = dir + "/" + cell(runs, k, "folder");
    samples s;
    const run_state st = state_of(folder, &s, queue);
    if (st.state == "done") {
      // A flat-histogram run in one window: its samples may be a biased walk's.
      if (!row.windowed && row.no_averages.empty()) {
        const run_walk walk = walk_of_run(folder);
        if (!walk.box)
          row.no_averages = "averages left out: " + walk.why +
                            "; ln Pi(N) from kalvitro-analyze lnpi-reweight or coexistence on "
                            "its run folders";
      }
      state_point point{};
      if (!parse_number(cell(runs, k, "temperature"), point.temperature) ||
          !parse_number(cell(runs, k, "reservoir_pressure"), point.reservoir_pressure))
        fail(where(runs.path, runs.lines[k]) + ": expected a state point");
      // A run without exchanges (exch_per_cycle 0) kept its count: no mu_ex.
      bool exchanges = true;
      read_state_point(run_file(folder, run_file_channel), &exchanges);
      results.push_back(summarize(s, exchanges ? &point : nullptr));
      row.samples += static_cast<long>(s.cycle.size());
    }
    if (st.state != "done") {
      if (row.status != "failed") row.status = st.state == "failed" ? "failed" : "unfinished";
      std::string who = row.replicas > 1 ? "replica " + cell(runs, k, "replica") + ": " : "";
      if (row.windowed) who = "window " + cell(runs, k, "window") + ": " + who;
      if (row.reason.empty()) row.reason = who + st.reason;
    }
  }
  if (row.windowed) row.no_averages = windowed_note;
  if (row.status != "done" || !row.no_averages.empty()) return row;
  // Each quantity over the replicas.
  auto over_replicas = [&results](auto pick) {
    std::vector<double> m, e;
    std::vector<bool> p;
    for (const summary& r : results) {
      const blocking& b = pick(r);
      m.push_back(b.mean);
      e.push_back(b.error);
      p.push_back(b.plateau);
    }
    return combine(m, e, p);
  };
  for (int q = 0; q < sampled_count; ++q)
    row.quantity[q] =
        over_replicas([q](const summary& r) -> const blocking& { return r.quantity[q]; });
  std::vector<double> m, e;
  row.has_mu = true;
  for (const summary& r : results) {
    row.has_mu = row.has_mu && r.has_mu;
    m.push_back(r.beta_mu_ex);
    e.push_back(r.beta_mu_ex_error);
  }
  row.mu = combine(m, e, std::vector<bool>(m.size(), true));
  row.agree = true;
  for (const combined& c : row.quantity) row.agree = row.agree && !(c.spread > 3.0 * c.error);
  return row;
}

// The columns of summary.csv: for each sampled quantity NAME (io/layout.h)
// NAME, NAME_err, NAME_spread (between replicas) and NAME_plateau.
std::vector<std::string> summary_columns() {
  std::vector<std::string> c = {"name", "status", "replicas", "samples"};
  for (const sampled_quantity& q : sampled_quantities)
    for (const char* suffix : {"", "_err", "_spread", "_plateau"})
      c.push_back(std::string(q.name) + suffix);
  for (const char* rest :
       {"beta_mu_ex", "beta_mu_ex_err", "beta_mu_ex_spread", "replicas_agree", "reason"})
    c.push_back(rest);
  return c;
}

std::string joined(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t k = 0; k < cells.size(); ++k) line += (k > 0 ? "," : "") + cells[k];
  return line + "\n";
}

std::string csv_line(const row_result& row) {
  std::vector<std::string> cells = {row.name, row.status, std::to_string(row.replicas)};
  if (row.status != "done" || !row.no_averages.empty()) {
    // Every result cell empty (a row without averages: its samples), the reason last.
    if (row.status == "done") cells.push_back(std::to_string(row.samples));
    cells.resize(summary_columns().size() - 1);
    cells.push_back(csv_text(row.status == "done" ? row.no_averages : row.reason));
    return joined(cells);
  }
  const bool several = row.replicas > 1;
  auto q = [&](const combined& c) {
    cells.push_back(format_number("%.10g", c.mean));
    cells.push_back(format_number("%.3g", c.error));
    cells.push_back(several ? format_number("%.3g", c.spread) : "");
  };
  cells.push_back(std::to_string(row.samples));
  for (const combined& c : row.quantity) {
    q(c);
    cells.push_back(c.plateau ? "yes" : "no");
  }
  if (row.has_mu)
    q(row.mu);
  else
    cells.insert(cells.end(), 3, "");
  cells.push_back(several ? (row.agree ? "yes" : "no") : "");
  cells.push_back("");
  return joined(cells);
}

std::string table_line(const row_result& row) {
  if (row.status != "done")
    return printed("%-14s %-10s %8s  %s\n", row.name.c_str(), row.status.c_str(), "",
                   row.reason.c_str());
  std::string out = printed("%-14s %-10s %8ld", row.name.c_str(), "done", row.samples);
  if (!row.no_averages.empty()) return out + "  " + row.no_averages + "\n";
  // An error whose blocking reached no plateau is only a lower bound: marked
  // with * (summary.csv: NAME_plateau no), the note under the table says so.
  for (const combined& c : row.quantity)
    out += printed(" %21s%c", value_with_error(c.mean, c.error).c_str(), c.plateau ? ' ' : '*');
  // beta mu_ex takes its error from the density's, and its mark.
  const bool mu_bound = row.has_mu && !row.quantity[sampled_density].plateau;
  out += printed(" %21s", row.has_mu ? value_with_error(row.mu.mean, row.mu.error).c_str() : "-");
  if (mu_bound) out += "*";
  if (row.replicas > 1 && !row.agree)
    out += mu_bound ? " replicas disagree" : "  replicas disagree";
  return out + "\n";
}

std::string table_heading() {
  std::string out = printed("%-14s %-10s %8s", "name", "status", "samples");
  for (const sampled_quantity& q : sampled_quantities) out += printed(" %21s ", q.heading);
  return out + printed(" %21s\n", "beta mu_ex");
}

}  // namespace

int sweep_summary(const std::string& dir, const slurm_queue* queue) {
  const csv_table runs = read_csv(dir + "/runs.csv", file_use::regular);
  std::string csv = joined(summary_columns());
  std::string table = table_heading();
  std::string problems;
  size_t rows = 0, not_done = 0;
  bool any_replicas = false;
  bool any_lower_bound = false;
  // The runs of a row are consecutive lines of runs.csv with its name.
  for (size_t begin = 0, end = 0; begin < runs.rows.size(); begin = end) {
    end = begin;
    while (end < runs.rows.size() && cell(runs, end, "name") == cell(runs, begin, "name")) ++end;
    const row_result row = gather_row(dir, runs, begin, end, queue);
    ++rows;
    any_replicas = any_replicas || (row.replicas > 1 && row.no_averages.empty());
    if (row.status == "done" && row.no_averages.empty())
      for (const combined& c : row.quantity) any_lower_bound = any_lower_bound || !c.plateau;
    csv += csv_line(row);
    table += table_line(row);
    if (row.status != "done") {
      ++not_done;
      problems += row.name + ": " + row.status + ": " + row.reason + "\n";
    }
  }
  write_file_or_fail(dir + "/summary.csv", csv);
  write_stdout(table);
  if (any_lower_bound)
    write_stdout(
        "* too few samples for blocking to reach a plateau: the error is only a lower bound\n"
        "  (NAME_plateau no in summary.csv); run longer.\n");
  if (any_replicas)
    write_stdout(
        "Errors are from blocking; summary.csv also gives each row's spread between replicas\n"
        "(\"replicas disagree\": the spread is over 3 times the error, a sign of runs that had\n"
        "not equilibrated).\n");
  write_stdout("(summary in " + dir + "/summary.csv)\n");
  if (not_done == 0) return 0;
  std::fputs(problems.c_str(), stderr);
  std::fprintf(stderr, "kalvitro-analyze: %zu of %zu rows not done\n", not_done, rows);
  return 1;
}

void sweep_status(const std::string& dir, const slurm_queue* queue) {
  const csv_table runs = read_csv(dir + "/runs.csv", file_use::regular);
  std::string out = printed("%-24s %-12s %8s  %s\n", "run", "state", "samples", "note");
  std::map<std::string, int> count;
  for (size_t k = 0; k < runs.rows.size(); ++k) {
    const std::string relative = cell(runs, k, "folder");
    const std::string folder = dir + "/" + relative;
    const run_state st = state_of(folder, nullptr, queue);
    // Samples so far: whole lines of the sample file.
    const long lines = count_lines(run_file(folder, sample_channel));
    out += printed("%-24s %-12s %8ld  %s\n", relative.c_str(), st.state.c_str(), lines,
                   st.state == "done" || st.state == "running" ? "" : st.reason.c_str());
    ++count[st.state];
  }
  std::string totals;
  for (const char* s : {"done", "running", "interrupted", "failed", "not run"})
    totals += std::string(totals.empty() ? "" : ", ") + std::to_string(count[s]) + " " + s;
  // Runs whose Slurm tasks wait in its queue, when there are any.
  for (const char* s : {"queued", "held"})
    if (count[s] > 0) totals += ", " + std::to_string(count[s]) + " " + s;
  write_stdout(out + totals + "\n");
}

}  // namespace kalvitro::analysis
