// The tool's files: writing standard output and files (replaced whole, or
// a device or pipe written as it is), and reading the files a run leaves:
// sample file, run parameters, configuration. The one-line failure is in
// fail.cpp.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "io/parameter_file.h"
#include "platform/platform.h"
#include "tools/analyze/analysis.h"

namespace kalvitro::analysis {

void write_stdout(const std::string& text) {
  const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) != 0 || !ok || std::ferror(stdout) != 0)
    fail(std::string("cannot write standard output: ") + std::strerror(errno));
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_present(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool write_atomically(const std::string& path, const std::string& text, std::string& error) {
  return replace_file(path.c_str(), text, error);
}

void write_file_or_fail(const std::string& path, const std::string& text) {
  std::string error;
  if (!write_atomically(path, text, error)) fail(error);
}

void write_output_or_fail(const std::string& path, const std::string& text) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
    write_file_or_fail(path, text);
    return;
  }
  // A device or a pipe (/dev/stdout, a FIFO) is written to as it is: a
  // rename would put a plain file in its place.
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) fail("cannot write " + path + ": " + std::strerror(errno));
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fflush(f) == 0 && ok;
  const int saved = errno;
  if (std::fclose(f) != 0 || !ok)
    fail("cannot write " + path + ": " + std::strerror(saved != 0 ? saved : errno));
}

std::string run_file(const std::string& folder, int channel) {
  return folder + "/" + channel_file_name(channel);
}

std::string first_line_with(const std::string& path, const char* word) {
  text_file file;
  std::string error;
  if (!open_text_file(path.c_str(), file_use::regular, file, error)) return "";
  // Each line is kept up to the bound of every reader of text; a longer one
  // is searched in that much of it.
  std::string line;
  bool found = false;
  char buffer[1 << 16];
  size_t got;
  while (!found && (got = std::fread(buffer, 1, sizeof buffer, file.file)) > 0)
    for (size_t i = 0; i < got && !found; ++i) {
      if (buffer[i] != '\n') {
        if (line.size() < max_line_length) line.push_back(buffer[i]);
      } else if (line.find(word) != std::string::npos) {
        found = true;
      } else {
        line.clear();
      }
    }
  close_text_file(file);
  // A last line without its end counts too.
  return found || line.find(word) != std::string::npos ? line : "";
}

bool load_lines(const std::string& path, std::vector<std::string>& lines, bool& torn,
                std::string& error, file_use use) {
  // A pipe named on purpose (/dev/stdin) is read too, with the same bound.
  return read_text_lines(path.c_str(), use, lines, torn, error);
}

std::vector<std::string> read_lines(const std::string& path, file_use use) {
  std::vector<std::string> lines;
  bool torn = false;
  std::string error;
  if (!load_lines(path, lines, torn, error, use)) fail(error);
  return lines;
}

namespace {

// The values of a line: separated by blanks, tabs, carriage returns or commas.
// What parts the values of a line of the files the tools read.
bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == ',';
}

std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out;
  std::string t;
  for (char c : line) {
    if (is_separator(c)) {
      if (!t.empty()) out.push_back(t);
      t.clear();
    } else {
      t.push_back(c);
    }
  }
  if (!t.empty()) out.push_back(t);
  return out;
}

}  // namespace

std::string shown(const std::string& text) {
  std::string s;
  for (char c : text.substr(0, 60)) s.push_back((c >= 32 && c < 127) ? c : '?');
  return "'" + s + "'";
}

std::string where(const std::string& path, size_t line) {
  return path + " line " + std::to_string(line);
}

path_values::path_values(const std::string& path, file_use use) {
  if (!free_open(path.c_str(), use, r, error)) fail(error);
}
path_values::~path_values() { free_close(r); }
void path_values::header() {
  if (!free_header(r, error)) fail(error);
}
bool path_values::optional_header() {
  bool found = false;
  if (!free_optional_header(r, found, error)) fail(error);
  return found;
}
void path_values::begin() { free_begin(r); }
std::int32_t path_values::integer(const char* name) {
  std::int32_t v = 0;
  if (!free_int(r, name, v, error)) fail(error);
  return v;
}
std::int32_t path_values::logical(const char* name) {
  std::int32_t v = 0;
  if (!free_logical(r, name, v, error)) fail(error);
  return v;
}
double path_values::real(const char* name) {
  double v = 0.0;
  if (!free_double(r, name, v, error)) fail(error);
  return v;
}

// The tools read what the program read: a further number after a line's
// last value is ignored (the program warns of it when it runs).
void path_values::end(const char*) {}

bool load_samples(const std::string& path, samples& s, std::string& error, file_use use) {
  // Read a line at a time: a production of 10^7 samples is never held as
  // text. The first fault is kept and the rest of the file still read, so a
  // line that cannot be read is named before it, as when the file was read
  // whole first.
  text_file file;
  if (!open_text_file(path.c_str(), use, file, error)) return false;
  s = samples{};
  std::string line, fault;
  int got;
  while ((got = next_text_line(file, line, error)) == 1) {
    if (!fault.empty()) continue;
    const size_t k = static_cast<size_t>(file.line_number);
    // The values of the line, parted as tokens() parts them; the count stops
    // one past a sample's, enough to tell a line with too many.
    std::string_view t[sample_columns + 1];
    size_t count = 0;
    for (size_t i = 0; i < line.size() && count <= sample_columns;) {
      if (is_separator(line[i])) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < line.size() && !is_separator(line[end])) ++end;
      t[count++] = std::string_view(line).substr(i, end - i);
      i = end;
    }
    if (count == 0 && file.ended) continue;
    if (!file.ended) {
      fault = where(path, k) + ": torn sample line (the file ends inside it), found " + shown(line);
      continue;
    }
    double v[sample_columns];
    bool ok = count == sample_columns;
    for (size_t i = 0; ok && i < sample_columns; ++i)
      ok = parse_double(t[i], v[i]) == parse_result::ok;
    if (!ok) {
      std::string names = "cycle";
      for (int column = 2; column <= sample_columns; ++column)
        names += std::string(", ") + sampled_quantities[sampled_in_column(column)].label;
      fault = where(path, k) + ": expected " + std::to_string(sample_columns) + " numbers (" +
              names + "), found " + shown(line);
      continue;
    }
    s.cycle.push_back(v[0]);
    for (int column = 2; column <= sample_columns; ++column)
      s.values[sampled_in_column(column)].push_back(v[column - 1]);
  }
  close_text_file(file);
  if (got < 0) return false;
  if (!fault.empty()) {
    error = fault;
    return false;
  }
  if (s.cycle.empty()) {
    error = path + ": no samples (the run took none, or the file is empty)";
    return false;
  }
  return true;
}

samples read_samples(const std::string& path) {
  samples s;
  std::string error;
  if (!load_samples(path, s, error)) fail(error);
  return s;
}

state_point read_state_point(const std::string& path, bool* exchanges) {
  // Found beside a sample file, never named: a regular file only.
  path_values in(path, file_use::regular);
  read_value value[run_field_count]{};
  read_layout(in, run_file_layout, value);
  if (exchanges != nullptr) *exchanges = value[run_exch_per_cycle].integer > 0;
  return {value[run_temperature].real, value[run_reservoir_pressure].real};
}

configuration read_configuration(const std::string& path) {
  // A pipe named on purpose is read too.
  path_values r(path, file_use::stream);
  configuration c;
  r.begin();
  c.box_length = r.real(configuration_head_layout[conf_box_length].name);
  // The box of an extended XYZ file must be one: kalvitro refuses any other.
  if (!(c.box_length > 0.0))
    fail(where(path, static_cast<size_t>(r.line())) +
         ": expected a box edge above 0, found " + format_number("%.17g", c.box_length));
  r.begin();
  long n = r.integer(configuration_head_layout[conf_particle_count].name);
  if (n < 0)
    fail(where(path, static_cast<size_t>(r.line())) +
         ": expected a particle count of 0 or more, found " + std::to_string(n));
  r.begin();
  c.max_displacement = r.real(configuration_head_layout[conf_max_displacement].name);
  for (long i = 0; i < n; ++i) {
    r.begin();
    c.x.push_back(r.real(coordinate_layout[0].name));
    c.y.push_back(r.real(coordinate_layout[1].name));
    c.z.push_back(r.real(coordinate_layout[2].name));
  }
  // Coordinates beyond the count: the count and the file disagree.
  std::string line;
  int got;
  while ((got = next_text_line(r.r.file, line, r.error)) == 1)
    if (!tokens(line).empty())
      fail(where(path, static_cast<size_t>(r.r.file.line_number)) +
           ": more coordinate lines than the particle count " + std::to_string(n) + ", found " +
           shown(line));
  if (got < 0) fail(r.error);
  return c;
}

}  // namespace kalvitro::analysis
