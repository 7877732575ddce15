// kalvitro-analyze: error bars, figures and configurations from the files a
// kalvitro run leaves, the tool's reading and writing of files, and the
// validation. The sweep's commands are declared in sweep.h, the
// flat-histogram ones in lnpi.h.
#pragma once

#include <string>
#include <vector>

#include "io/layout.h"
#include "platform/platform.h"

namespace kalvitro::analysis {

// Bad input: one line on standard error, exit status 1.
[[noreturn]] void fail(const std::string& message);

// The production samples of a sample file (fort.66), one entry per line:
// the cycle and each sampled quantity of io/layout.h, by its index. A file
// the user names may be a pipe (file_use::stream); the sample file of a run
// folder is read as file_use::regular, so a FIFO there is refused instead of
// waited on.
struct samples {
  std::vector<double> cycle;
  std::vector<double> values[sampled_count];
};
samples read_samples(const std::string& path);
// The same, returning false with a message instead of ending the command. A
// last line without a line end (a write that stopped part-way) is an error.
bool load_samples(const std::string& path, samples& s, std::string& error,
                  file_use use = file_use::stream);

// A finite number in the form every reader accepts (parse_double of the
// file layer).
inline bool parse_number(const std::string& text, double& value) {
  return parse_double(text, value) == parse_result::ok;
}

// Pieces of messages: "PATH line N", and a text as found, quoted, cut to 60
// characters, with '?' for what a terminal cannot show.
std::string where(const std::string& path, size_t line);
std::string shown(const std::string& text);
// One number through a printf format ("%.10g").
std::string format_number(const char* format, double value);
// A printf format filled in, as long as the text needs: a number or a name
// is never cut to fit a buffer (a mean of 1e100 in "%.6f" has 108 characters,
// a line of a table with a long folder name more than any fixed width).
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The file of `channel` (io/channels.h) in the run folder `folder`:
// FOLDER/fort.<n>, named as the program names it (channel_file_name).
std::string run_file(const std::string& folder, int channel);

// The state point of a run-parameter file (fort.15). With `exchanges`,
// whether the run tried exchanges at all (exch_per_cycle above 0): without
// them its particle count stayed fixed and its density says nothing of the
// reservoir, so no excess chemical potential follows from it.
struct state_point {
  double temperature;
  double reservoir_pressure;
};
state_point read_state_point(const std::string& path, bool* exchanges = nullptr);

// A parameter or configuration file named by its path, read by the
// program's free-format reader, each fault ending the command with the
// reader's line (file, line, what was expected). A source of values for
// read_layout (io/parameter_file.h), which walks a parameter file's layout
// as the program does.
struct path_values {
  free_reader r;
  std::string error;
  path_values(const std::string& path, file_use use);
  ~path_values();
  path_values(const path_values&) = delete;
  path_values& operator=(const path_values&) = delete;
  void header();
  bool optional_header();
  void begin();
  std::int32_t integer(const char* name);
  std::int32_t logical(const char* name);
  double real(const char* name);
  void end(const char* name);
  int line() const { return r.value_line; }
};

// A configuration file (fort.8, fort.21, fort.11).
struct configuration {
  double box_length;
  double max_displacement;
  std::vector<double> x, y, z;
};
configuration read_configuration(const std::string& path);

// Standard error of the mean of correlated data by blocking (Flyvbjerg and
// Petersen): the samples are averaged in pairs again and again, and the
// naive error of each level is computed. Correlations make it grow with the
// block size until the blocks are independent, where it levels off. The
// level used is the smallest block size B (a power of 2) with
// B^3 > 2 n (sigma_B / sigma_1)^4 (Lee, Needs and Drummond 2011) among the
// levels of at least plateau_blocks blocks; when no level qualifies, the run
// is too short for a plateau. An error from k blocks is itself uncertain by
// about 1/sqrt(2 (k - 1)) of its size, 41 % with 4 blocks: from so few the
// criterion passes on a low fluctuation as often as on a plateau, and a run
// a few correlation times long would get a confident error a third of the
// true one (docs/validation.md, "Are the error bars honest?").
constexpr long plateau_blocks = 8;
struct block_level {
  long block_size;
  long blocks;
  double error;  // naive standard error of the mean at this level
};
struct blocking {
  long n;
  double mean;
  double error;         // at the plateau; without one, the largest estimate (a lower bound)
  double inefficiency;  // samples per independent sample: (error / naive error)^2
  bool plateau;
  long block_size;  // block size of the level used
  std::vector<block_level> levels;
};
blocking block_average(const std::vector<double>& data);

// Summary of a run: each sampled quantity and, with a state point, the
// excess chemical potential ln(z)/beta - ln(<rho>)/beta, z = reservoir_pressure / T.
struct summary {
  blocking quantity[sampled_count];
  bool has_mu;
  double beta_mu_ex, beta_mu_ex_error;  // in units of kT
  double mu_ex, mu_ex_error;            // in units of epsilon
  bool no_exchanges;  // the run's fort.15 has exch_per_cycle 0: has_mu false, said so
  // Not empty when the samples are not the box's own at the run's activity
  // (walk_of_run, tools/analyze/lnpi.h): why; has_mu false, said so.
  std::string not_the_box;
};
summary summarize(const samples& s, const state_point* point);

// Writing: a failed write ends the command with a message; files are
// replaced whole (written beside and renamed), never left part-written.
void write_stdout(const std::string& text);
// Whether `path` is a regular file (following a symbolic link); a missing
// file, a folder or a FIFO is not.
bool is_regular_file(const std::string& path);
// Whether anything is there under `path`, found without opening it (a FIFO
// would wait).
bool is_present(const std::string& path);
bool write_atomically(const std::string& path, const std::string& text, std::string& error);
// The first line of the text file `path` that holds `word`, without its
// end, or "" when none does or the file cannot be read. The file is read a
// piece at a time and each line kept up to max_line_length characters (a
// longer one is searched in those): a long run's report is never held whole.
std::string first_line_with(const std::string& path, const char* word);
// The lines of a file without their line ends; `torn` tells whether its
// last line has none (a write that stopped part-way; that line is kept).
// False with a message when the file cannot be read. A file named by the
// user may be a pipe (file_use::stream); one the tool finds in a folder is
// read as file_use::regular.
bool load_lines(const std::string& path, std::vector<std::string>& lines, bool& torn,
                std::string& error, file_use use = file_use::stream);
// The same, a last line without its line end included; a file that cannot be
// read ends the command with a message.
std::vector<std::string> read_lines(const std::string& path, file_use use = file_use::stream);
void write_file_or_fail(const std::string& path, const std::string& text);
// An output the user names: a file is replaced whole as above; a device or a
// pipe is written to directly.
void write_output_or_fail(const std::string& path, const std::string& text);

// Text renderings. The CSV columns, by name: samples, then for each sampled
// quantity NAME (io/layout.h: rho, energy, pressure) its mean, NAME_err
// (standard error), NAME_inefficiency and NAME_plateau (yes/no), then
// beta_mu_ex and beta_mu_ex_err (empty without a state point).
std::string stats_table(const std::string& source, const summary& s);
std::string stats_json(const std::string& source, const summary& s);
std::string stats_csv_header();
std::string stats_csv_row(const summary& s);
std::string plot_svg(const std::string& source, const samples& s, const summary& sum);
std::string extended_xyz(const configuration& c);

// A value and its error, with the error to two significant digits and the
// value to the same decimal place ("-3.1366 +- 0.0021").
std::string value_with_error(double value, double error);

// A non-finite mean, error or statistic ends the command (status 1) with a
// line naming the quantity: a result of inf or nan is no result.
void check_finite(const std::string& source, const summary& s);

// Text fit for JSON and SVG: bytes that are not UTF-8 become U+FFFD.
std::string valid_utf8(const std::string& text);

// kalvitro-analyze validation-table REFERENCE LENGTHS: the sweep table of
// the reference state points (REFERENCE, by id) with their run lengths
// (LENGTHS, the row of the same id). Every cell it copies is checked as its
// sweep column needs (sweep_cell), and a fault is named with the input's
// file, line and column; ids must differ in more than case.
std::string validation_table(const std::string& reference_path, const std::string& lengths_path);
// kalvitro-analyze validate SUMMARY REFERENCE [-o REPORT]: compares each
// sampled quantity NAME (reference columns NAME and NAME_unc, summary NAME
// and NAME_err) and beta_mu_ex of every reference row with the summary row
// of the same name; 0 when all agree. A missing column is an error.
int validate(const std::string& summary_path, const std::string& reference_path,
             const std::string& report_path);

}  // namespace kalvitro::analysis
