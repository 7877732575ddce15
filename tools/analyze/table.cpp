// Comma-separated tables with a header of names, and the sweep table: every
// cell checked before anything is written, so a table is either taken whole
// or refused with the line and the column at fault.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "random/random.h"
#include "tools/analyze/analysis.h"
#include "tools/analyze/sweep.h"

namespace kalvitro::analysis {
namespace {

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// The cells of a line, split at commas, with blanks around each cell removed.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    out.push_back(trimmed(line.substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool blank(const std::string& line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r' && c != ',') return false;
  return true;
}

// The lines of a text table: read_lines, and no NUL byte.
std::vector<std::string> lines_of(const std::string& path, file_use use) {
  std::vector<std::string> lines = read_lines(path, use);
  for (size_t k = 0; k < lines.size(); ++k)
    if (lines[k].find('\0') != std::string::npos)
      fail(where(path, k + 1) + ": a NUL byte (this is not a text table)");
  return lines;
}

// A whole number in decimal, whatever its leading zeros ("08" is 8), within
// the range of the program's integers (the file layer's parse_int32).
bool decimal(const std::string& t, long& v) {
  std::int32_t value = 0;
  if (parse_int32(t, value) != parse_result::ok) return false;
  v = value;
  return true;
}

// Fortran's logical forms: T, F, .TRUE., .false., True, ... (parse_logical),
// written as T or F.
bool logical(const std::string& t, std::string& v) {
  bool value = false;
  if (!parse_logical(t, value)) return false;
  v = value ? "T" : "F";
  return true;
}

// The longest row name: a run folder's name, with room left in a path for
// its windows, replicas and files.
constexpr size_t name_max = 100;

// A run folder name: a letter or digit, then letters, digits, '_', '-', '.'.
bool folder_name(const std::string& t) {
  if (t.empty() || t.size() > name_max) return false;
  for (size_t k = 0; k < t.size(); ++k) {
    const char c = t[k];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && !(k > 0 && (c == '_' || c == '-' || c == '.'))) return false;
  }
  return true;
}

enum class kind { name, integer, real, logical };
struct column_rule {
  const char* name;
  kind type;
  bool required;
};
const column_rule rules[] = {
    {"name", kind::name, true},
    {"temperature", kind::real, true},
    {"reservoir_pressure", kind::real, true},
    {"particle_count", kind::integer, true},
    {"density", kind::real, true},
    {"equil_cycles", kind::integer, true},
    {"prod_cycles", kind::integer, true},
    {"seed", kind::integer, true},
    {"cutoff", kind::real, true},
    {"tail", kind::logical, true},
    {"shift", kind::logical, true},
    {"sample_interval", kind::integer, false},
    {"max_displacement", kind::real, false},
    {"displ_per_cycle", kind::integer, false},
    {"exch_per_cycle", kind::integer, false},
    {"epsilon", kind::real, false},
    {"sigma", kind::real, false},
    {"mass", kind::real, false},
    // The window of a flat-histogram run (both or neither): the row's runs get a fort.16.
    {"n_min", kind::integer, false},
    {"n_max", kind::integer, false},
    // The window n_min..n_max cut into this many overlapping windows, each a
    // run of its own (1: the one window, as without the column).
    {"windows", kind::integer, false},
    // A window's cycles between updates of the bias (default
    // sweep_bias_interval) and the generator's luxury (default
    // luxury_default_block), as in fort.16.
    {"bias_interval", kind::integer, false},
    {"luxury", kind::integer, false},
};

// A name in lower case: the folder it shares on a file system that ignores
// case (a network share, macOS).
std::string folded_case(std::string name) {
  for (char& ch : name)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return name;
}

// A row name that is one of the sweep's own files in the sweep folder, or
// one of them with a suffix (the ".tmp" a file is written to before it is
// renamed into place), in any case.
bool reserved(const std::string& given) {
  const std::string name = folded_case(given);
  for (const char* own : sweep_own_files) {
    const std::string o = own;
    if (name == o ||
        (name.size() > o.size() && name.compare(0, o.size(), o) == 0 && name[o.size()] == '.'))
      return true;
  }
  return false;
}

// The lines of a CSV file without the UTF-8 byte-order mark that some
// spreadsheets put before the header.
std::vector<std::string> csv_lines(const std::string& path, file_use use) {
  std::vector<std::string> lines = lines_of(path, use);
  if (!lines.empty() && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0) lines[0].erase(0, 3);
  return lines;
}

// The cell `v` of a sweep table's column `r`, at PATH line LINE in the
// column `shown_as` of that file, checked as the column needs; the first
// fault ends the command. With `names`, a name must differ in more than case
// from each of them, and joins them. Returns the value as the table keeps it
// (integers in plain decimal, switches as T or F), "" for an empty optional
// cell.
std::string checked_cell(const std::string& path, size_t line, const column_rule& r,
                         const std::string& shown_as, const std::string& v,
                         std::map<std::string, std::string>* names) {
  if (v.empty()) {
    if (r.required) fail(where(path, line) + ": no value for '" + shown_as + "'");
    return v;
  }
  auto refuse = [&](const char* expected) {
    fail(where(path, line) + ": expected " + expected + " for '" + shown_as + "', found " +
         shown(v));
  };
  switch (r.type) {
    case kind::name:
      if (v.size() > name_max)
        fail(where(path, line) + ": the name in '" + shown_as + "' has " +
             std::to_string(v.size()) + " characters; a run folder's name has at most " +
             std::to_string(name_max));
      if (!folder_name(v)) refuse("a folder name (a letter or digit, then letters, digits, '_', '-', '.'; no blanks)");
      if (reserved(v))
        fail(where(path, line) + ": the name '" + v + "' is reserved for the sweep's own files");
      if (names != nullptr) {
        if (const auto [at, fresh] = names->emplace(folded_case(v), v); !fresh)
          fail(where(path, line) + ": name '" + v + "' is used twice" +
               (at->second == v ? std::string()
                                : " ('" + at->second +
                                      "' differs only in case: where case is ignored, they "
                                      "share a folder)"));
      }
      return v;
    case kind::integer: {
      long n = 0;
      if (!decimal(v, n)) refuse("a whole number");
      return std::to_string(n);
    }
    case kind::real: {
      double x = 0.0;
      if (!parse_number(v, x)) refuse("a number");
      return v;
    }
    case kind::logical: {
      std::string t;
      if (!logical(v, t)) refuse("T or F");
      return t;
    }
  }
  return v;
}

}  // namespace

csv_table read_csv(const std::string& path, file_use use) {
  std::vector<std::string> lines = csv_lines(path, use);
  csv_table t;
  t.path = path;
  if (lines.empty() || blank(lines[0]))
    fail(where(path, 1) + ": expected a header of column names");
  t.columns = cells_of(lines[0]);
  for (size_t k = 1; k < lines.size(); ++k) {
    if (blank(lines[k])) continue;
    std::vector<std::string> c = cells_of(lines[k]);
    if (c.size() != t.columns.size())
      fail(where(path, k + 1) + ": " + std::to_string(c.size()) + " cells, but the header names " +
           std::to_string(t.columns.size()) + " columns");
    t.rows.push_back(c);
    t.lines.push_back(k + 1);
  }
  return t;
}

const std::string& cell(const csv_table& t, size_t row, const std::string& column) {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i] == column) return t.rows[row][i];
  fail(where(t.path, 1) + ": no column '" + column + "'");
}

bool has_column(const csv_table& t, const std::string& column) {
  for (const std::string& c : t.columns)
    if (c == column) return true;
  return false;
}

std::string sweep_cell(const std::string& path, size_t line, const std::string& column,
                       const std::string& shown_as, const std::string& value,
                       std::map<std::string, std::string>* names) {
  for (const column_rule& r : rules)
    if (column == r.name) return checked_cell(path, line, r, shown_as, value, names);
  fail("no sweep table column '" + column + "'");
}

std::vector<sweep_row> read_sweep_table(const std::string& path, long replicas, std::string* text) {
  if (replicas < 1 || replicas > sweep_replicas_max)
    fail("replicas must be 1 to " + std::to_string(sweep_replicas_max));
  std::vector<std::string> lines = csv_lines(path, file_use::stream);
  if (text != nullptr) {
    // The table as read, for a caller that must not read it twice (a pipe
    // gives its content only once).
    text->clear();
    for (const std::string& l : lines) *text += l + "\n";
  }
  if (lines.empty() || blank(lines[0]))
    fail(where(path, 1) + ": expected a header of column names");
  const std::vector<std::string> header = cells_of(lines[0]);
  std::vector<const column_rule*> rule_of(header.size(), nullptr);
  std::set<std::string> present;
  for (size_t i = 0; i < header.size(); ++i) {
    for (const column_rule& r : rules)
      if (header[i] == r.name) rule_of[i] = &r;
    if (rule_of[i] == nullptr) {
      std::string known;
      for (const column_rule& r : rules) known += std::string(known.empty() ? "" : ", ") + r.name;
      fail(where(path, 1) + ": unknown column " + shown(header[i]) + " (column " +
           std::to_string(i + 1) + "; known columns: " + known + ")");
    }
    if (!present.insert(header[i]).second)
      fail(where(path, 1) + ": column '" + header[i] + "' appears twice");
  }
  for (const column_rule& r : rules)
    if (r.required && present.count(r.name) == 0)
      fail(where(path, 1) + ": missing column '" + r.name + "'");

  std::vector<sweep_row> rows;
  std::map<std::string, std::string> names;  // each name in lower case, as given
  for (size_t k = 1; k < lines.size(); ++k) {
    if (blank(lines[k])) continue;
    const size_t line = k + 1;
    const std::vector<std::string> c = cells_of(lines[k]);
    if (c.size() > header.size())
      fail(where(path, line) + ": cell " + std::to_string(header.size() + 1) + " " +
           shown(c[header.size()]) + " has no column (the header names " +
           std::to_string(header.size()) + ")");
    sweep_row row{line, {}};
    for (size_t i = 0; i < header.size(); ++i) {
      const std::string v =
          checked_cell(path, line, *rule_of[i], header[i], i < c.size() ? c[i] : "", &names);
      if (!v.empty()) row.value[rule_of[i]->name] = v;  // an empty one takes the default below
    }
    if (row.value.count("n_min") != row.value.count("n_max"))
      fail(where(path, line) + ": a window needs both 'n_min' and 'n_max' (or neither)");
    for (const char* name : {"bias_interval", "luxury"}) {
      if (row.value.count(name) == 0) continue;
      if (row.value.count("n_min") == 0)
        fail(where(path, line) + ": '" + name +
             "' belongs to a window: give 'n_min' and 'n_max'");
      const long v = std::strtol(row.value[name].c_str(), nullptr, 10);
      const bool luxury = std::string(name) == "luxury";
      if (luxury ? (v < 24 || v > luxury_max_block) : (v < 0))
        fail(where(path, line) + ": expected " +
             (luxury ? "a whole number from 24 to " + std::to_string(luxury_max_block)
                     : std::string("a whole number of 0 or more")) +
             " for '" + name + "', found " + shown(row.value[name]));
    }
    if (row.value.count("windows") != 0) {
      const std::string& w = row.value["windows"];
      if (row.value.count("n_min") == 0)
        fail(where(path, line) +
             ": 'windows' cuts the window n_min..n_max: give 'n_min' and 'n_max'");
      const long count = std::strtol(w.c_str(), nullptr, 10);
      if (count < 1 || count > 1000)
        fail(where(path, line) + ": expected a whole number from 1 to 1000 for 'windows', found " +
             shown(w));
      const long lo = std::strtol(row.value["n_min"].c_str(), nullptr, 10);
      const long hi = std::strtol(row.value["n_max"].c_str(), nullptr, 10);
      if (count > 1 && (lo < 0 || hi - lo + 1 < 2 * count))
        fail(where(path, line) + ": the window " + row.value["n_min"] + ".." + row.value["n_max"] +
             " cannot be cut into " + w +
             " windows of at least 2 counts each (n_min >= 0, n_max - n_min + 1 >= 2 * windows)");
      // The windows start in the row's box: it must be one.
      double density = 0.0;
      if (count > 1 && (std::strtol(row.value["particle_count"].c_str(), nullptr, 10) < 1 ||
                        !parse_number(row.value["density"], density) || !(density > 0.0)))
        fail(where(path, line) +
             ": a row cut into windows needs a box: particle_count >= 1 and density > 0");
    }
    // Defaults of the optional columns.
    const long n = std::strtol(row.value["particle_count"].c_str(), nullptr, 10);
    const long displ = (n * 3 + 3) / 4;
    const long exch = n / 4 > 0 ? n / 4 : 1;
    row.value.emplace("sample_interval", "10");
    row.value.emplace("max_displacement", "0.3");
    row.value.emplace("displ_per_cycle", std::to_string(displ));
    row.value.emplace("exch_per_cycle", std::to_string(exch));
    row.value.emplace("epsilon", "1.0");
    row.value.emplace("sigma", "1.0");
    row.value.emplace("mass", "1.0");
    rows.push_back(row);
  }
  if (rows.empty()) fail(path + ": no rows (only a header)");
  // Replica k of window w runs with seed + (w - 1) * replicas + k - 1: the
  // last seed must fit too.
  for (const sweep_row& row : rows) {
    const long seed = std::strtol(row.value.at("seed").c_str(), nullptr, 10);
    const long windows = window_count(row);
    if (seed + windows * replicas - 1 > 2147483647L)
      fail(where(path, row.line) + ": seed " + row.value.at("seed") + " leaves no room for " +
           (windows > 1 ? std::to_string(windows) + " x " + std::to_string(replicas) +
                              " runs (windows x replicas)"
                        : std::to_string(replicas) + " replicas"));
    // A seed whose first congruential step is negative stops kalvitro at
    // once: each run's seed must be one the generator takes.
    for (long k = 0; k < windows * replicas; ++k) {
      if (seed_accepted(static_cast<std::int32_t>(seed + k))) continue;
      const std::string refused =
          " one the generator refuses (its first congruential step is negative)";
      if (k == 0) fail(where(path, row.line) + ": seed " + row.value.at("seed") + " is" + refused);
      fail(where(path, row.line) + ": seed " + row.value.at("seed") + " gives run " +
           std::to_string(k + 1) + " of " + std::to_string(windows * replicas) +
           " (windows x replicas) the seed " + std::to_string(seed + k) + "," + refused);
    }
  }
  return rows;
}

long window_count(const sweep_row& row) {
  const auto w = row.value.find("windows");
  return w == row.value.end() ? 1 : std::strtol(w->second.c_str(), nullptr, 10);
}

std::vector<window_cut> cut_windows(long n_min, long n_max, long windows) {
  // Equal spans of the M counts; each window but the first reaches
  // `overlap` counts down into the one before (at least 1, at most 3, and
  // less than the narrowest span), so neighbours share a few N.
  const long m = n_max - n_min + 1;
  const long overlap = std::min(3L, m / windows - 1);
  std::vector<window_cut> cut;
  for (long k = 0; k < windows; ++k) {
    window_cut w;
    w.n_min = std::max(n_min, n_min + k * m / windows - overlap);
    w.n_max = n_min + (k + 1) * m / windows - 1;
    // The lattice start needs at least one particle.
    w.start = std::max(1L, (w.n_min + w.n_max) / 2);
    cut.push_back(w);
  }
  return cut;
}

}  // namespace kalvitro::analysis
