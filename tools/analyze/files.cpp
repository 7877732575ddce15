// Reading the files a run leaves: sample file, run parameters, configuration.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tools/analyze/analysis.h"

namespace kalvitro::analysis {

void fail(const std::string& message) {
  std::fprintf(stderr, "kalvitro-analyze: %s\n", message.c_str());
  std::exit(1);
}

void write_stdout(const std::string& text) {
  const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) != 0 || !ok || std::ferror(stdout) != 0)
    fail(std::string("cannot write standard output: ") + std::strerror(errno));
}

bool write_atomically(const std::string& path, const std::string& text, std::string& error) {
  // Written beside the target and renamed over it: a reader sees the old file
  // or the new one, never a part of either, whatever stops the writer.
  const std::string temporary = path + ".tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "w");
  if (f == nullptr) {
    error = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fflush(f) == 0 && ok;
  ok = ::fsync(fileno(f)) == 0 && ok;
  const int saved = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    error = "cannot write " + temporary + ": " + std::strerror(saved != 0 ? saved : errno);
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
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

bool load_lines(const std::string& path, std::vector<std::string>& lines, bool& torn,
                std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  lines.clear();
  std::string line;
  int c;
  bool ended = true;
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      ended = true;
    } else {
      line.push_back(static_cast<char>(c));
      ended = false;
    }
  }
  const bool bad = std::ferror(f) != 0;
  const int saved = errno;
  std::fclose(f);
  if (bad) {
    error = "cannot read " + path + ": " + std::strerror(saved);
    return false;
  }
  torn = !ended;
  if (torn) lines.push_back(line);
  return true;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  bool torn = false;
  std::string error;
  if (!load_lines(path, lines, torn, error)) fail(error);
  return lines;
}

namespace {

// The values of a line: separated by blanks, tabs, carriage returns or commas.
std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out;
  std::string t;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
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

bool parse_number(std::string t, double& value) {
  for (char& c : t)
    if (c == 'd' || c == 'D') c = 'e';
  if (t.empty()) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
      return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size() && errno == 0 && std::isfinite(value);
}

namespace {

// Free-format reads over a list of lines: each read starts on a fresh line
// and may go on to the next ones.
struct reader {
  const std::string& path;
  const std::vector<std::string>& lines;
  size_t next = 0;  // index of the next unread line
  std::vector<std::string> pending;
  size_t line = 0;  // 1-based number of the line the values come from

  void header() {
    if (next >= lines.size())
      fail(where(path, next + 1) + ": expected a header line, found end of file");
    ++next;
  }
  void begin() { pending.clear(); }
  std::string take(const char* kind, const char* what) {
    while (pending.empty()) {
      if (next >= lines.size())
        fail(where(path, next + 1) + ": expected " + kind + " (" + what + "), found end of file");
      pending = tokens(lines[next]);
      line = ++next;
    }
    std::string t = pending.front();
    pending.erase(pending.begin());
    return t;
  }
  double real(const char* what) {
    std::string t = take("a number", what);
    double v;
    if (!parse_number(t, v))
      fail(where(path, line) + ": expected a number (" + what + "), found " + shown(t));
    return v;
  }
  long integer(const char* what) {
    std::string t = take("an integer", what);
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(t.c_str(), &end, 10);
    if (t.empty() || end != t.c_str() + t.size() || errno != 0 || v < -2147483648L ||
        v > 2147483647L)
      fail(where(path, line) + ": expected an integer (" + what + "), found " + shown(t));
    return v;
  }
};

}  // namespace

bool load_samples(const std::string& path, samples& s, std::string& error) {
  std::vector<std::string> lines;
  bool torn = false;
  if (!load_lines(path, lines, torn, error)) return false;
  s = samples{};
  for (size_t k = 0; k < lines.size(); ++k) {
    std::vector<std::string> t = tokens(lines[k]);
    if (t.empty() && !(torn && k + 1 == lines.size())) continue;
    if (torn && k + 1 == lines.size()) {
      error = where(path, k + 1) + ": torn sample line (the file ends inside it), found " +
              shown(lines[k]);
      return false;
    }
    double v[4];
    bool ok = t.size() == 4;
    for (size_t i = 0; ok && i < 4; ++i) ok = parse_number(t[i], v[i]);
    if (!ok) {
      error = where(path, k + 1) +
              ": expected 4 numbers (cycle, energy per particle, pressure, density), found " +
              shown(lines[k]);
      return false;
    }
    s.cycle.push_back(v[0]);
    s.energy.push_back(v[1]);
    s.pressure.push_back(v[2]);
    s.density.push_back(v[3]);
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

state_point read_state_point(const std::string& path) {
  std::vector<std::string> lines = read_lines(path);
  reader r{path, lines, 0, {}, 0};
  r.header();
  r.begin();
  for (const char* what :
       {"start_from_file", "equil_cycles", "prod_cycles", "sample_interval", "seed"})
    r.integer(what);
  r.header();
  r.begin();
  r.real("max_displacement");
  r.header();
  r.begin();
  r.integer("displ_per_cycle");
  r.integer("exch_per_cycle");
  r.header();
  r.begin();
  r.integer("particle_count");
  state_point p;
  p.temperature = r.real("temperature");
  r.real("density");
  p.reservoir_pressure = r.real("reservoir_pressure");
  return p;
}

configuration read_configuration(const std::string& path) {
  std::vector<std::string> lines = read_lines(path);
  reader r{path, lines, 0, {}, 0};
  configuration c;
  r.begin();
  c.box_length = r.real("box_length");
  r.begin();
  long n = r.integer("particle_count");
  if (n < 0)
    fail(where(path, r.line) + ": expected a particle count of 0 or more, found " +
         std::to_string(n));
  r.begin();
  c.max_displacement = r.real("max_displacement");
  for (long i = 0; i < n; ++i) {
    r.begin();
    c.x.push_back(r.real("x coordinate"));
    c.y.push_back(r.real("y coordinate"));
    c.z.push_back(r.real("z coordinate"));
  }
  // Coordinates beyond the count: the count and the file disagree.
  for (size_t k = r.next; k < lines.size(); ++k)
    if (!tokens(lines[k]).empty())
      fail(where(path, k + 1) + ": more coordinate lines than the particle count " +
           std::to_string(n) + ", found " + shown(lines[k]));
  return c;
}

}  // namespace kalvitro::analysis
