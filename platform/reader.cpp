// The free-format reader.
//
// A read begins on a fresh line and takes values in order; when the line runs
// out it goes on to the next one. Values are separated by blanks, tabs,
// carriage returns or single commas (two commas with nothing between would
// be an empty value, which has no meaning here since no value has a default).
//
// Accepted forms: integers as optionally signed digit strings within 32
// bits; doubles in fixed-point or exponent form (E, e, D or d), a plain
// integer included; logicals T or F in either case, with an optional leading
// period and trailing letters (.TRUE., false, t). Anything else is fatal.
//
// An input file must be a file that ends: a directory or a FIFO is refused
// before it is opened (opening a FIFO would wait for a writer), and a line
// longer than max_line_length is refused, so a file that never ends a line
// (a link to /dev/zero) stops with an error instead of exhausting memory.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"

namespace kalvitro {
namespace {

struct input_channel {
  std::FILE* file;   // open stream, or null before the first read
  std::string text;  // the current line, without its end
  int line_number;   // 1-based number of the current line; 0 before the first
  int value_line;    // line of the last value taken; 0 before the first
  size_t position;   // next character of `text` to scan
  bool after_value;  // a value was taken since the last separator comma
  bool need_line;    // the next value must come from a fresh line
  bool ever_opened;  // the file was opened at some time in this run
};
input_channel inputs[max_channel + 1];

// Far beyond any line of a parameter or configuration file.
constexpr size_t max_line_length = 1 << 20;

const char* file_label(int channel, char* buf, int cap) {
  channel_file_name(channel, buf, cap);
  return buf;
}

[[noreturn]] void read_error(int channel, const char* expected, const char* name,
                             const char* found) {
  char fname[32];
  char message[512];
  std::snprintf(message, sizeof message, " ERROR: %s line %d: expected %s (%s), found %s",
                file_label(channel, fname, sizeof fname), inputs[channel].line_number, expected,
                name, found);
  fatal_stop(message);
}

// A directory or a FIFO cannot be an input file; anything else that cannot
// be read is left to the open and the reads to report.
void refuse_special_file(const char* fname) {
  struct stat info;
  if (::stat(fname, &info) != 0) return;
  const char* kind = nullptr;
  if (S_ISDIR(info.st_mode)) kind = "a directory";
  if (S_ISFIFO(info.st_mode)) kind = "a FIFO (named pipe)";
  if (kind == nullptr) return;
  char message[256];
  std::snprintf(message, sizeof message, " ERROR: cannot read %s: it is %s, not a file", fname,
                kind);
  fatal_stop(message);
}

input_channel& open_input(int channel) {
  if (channel < 0 || channel > max_channel) fatal_stop(" ERROR: channel number out of range");
  input_channel& ch = inputs[channel];
  if (ch.file == nullptr) {
    char fname[32];
    file_label(channel, fname, sizeof fname);
    refuse_special_file(fname);
    ch.file = std::fopen(fname, "r");
    if (ch.file == nullptr) {
      char message[256];
      std::snprintf(message, sizeof message, " ERROR: cannot open %s: %s", fname,
                    std::strerror(errno));
      fatal_stop(message);
    }
    ch.ever_opened = true;
    ch.line_number = 0;
    ch.value_line = 0;
    ch.text.clear();
    ch.position = 0;
    ch.need_line = true;
  }
  return ch;
}

[[noreturn]] void input_failed(int channel, int line_number, const char* what) {
  char fname[32];
  char message[512];
  std::snprintf(message, sizeof message, " ERROR: %s line %d: %s",
                file_label(channel, fname, sizeof fname), line_number, what);
  fatal_stop(message);
}

// Reads the next line into the channel; false at the end of the file. A
// read error and an over-long line are fatal.
bool next_line(int channel, input_channel& ch) {
  ch.text.clear();
  int c = std::fgetc(ch.file);
  while (c != EOF && c != '\n') {
    if (ch.text.size() == max_line_length)
      input_failed(channel, ch.line_number + 1,
                   "expected a line of at most 1048576 characters, found a longer one");
    ch.text.push_back(static_cast<char>(c));
    c = std::fgetc(ch.file);
  }
  if (c == EOF && std::ferror(ch.file)) {
    char what[256];
    std::snprintf(what, sizeof what, "cannot read: %s", std::strerror(errno));
    input_failed(channel, ch.line_number + 1, what);
  }
  if (c == EOF && ch.text.empty()) return false;
  ch.line_number += 1;
  ch.position = 0;
  ch.after_value = false;
  return true;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}
bool is_separator(char c) {
  return is_blank(c) || c == ',';
}

// Shows a found token in an error message: quoted, printable, shortened.
void quote_token(const char* p, size_t n, char* out, size_t cap) {
  size_t shown = n > 40 ? 40 : n;
  size_t k = 0;
  out[k++] = '\'';
  for (size_t i = 0; i < shown && k + 5 < cap; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    out[k++] = (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
  }
  if (shown < n && k + 5 < cap) {
    out[k++] = '.';
    out[k++] = '.';
    out[k++] = '.';
  }
  out[k++] = '\'';
  out[k] = '\0';
}

// Finds the next value of the current read; sets `start` and `length`.
void next_token(int channel, const char* expected, const char* name, const char*& start,
                size_t& length) {
  input_channel& ch = open_input(channel);
  for (;;) {
    if (ch.need_line) {
      if (!next_line(channel, ch)) {
        ch.line_number += 1;
        read_error(channel, expected, name, "end of file");
      }
      ch.need_line = false;
    }
    const std::string& t = ch.text;
    while (ch.position < t.size()) {
      char c = t[ch.position];
      if (is_blank(c)) {
        ch.position += 1;
      } else if (c == ',') {
        if (!ch.after_value) read_error(channel, expected, name, "an empty value");
        ch.after_value = false;
        ch.position += 1;
      } else {
        size_t end = ch.position;
        while (end < t.size() && !is_separator(t[end])) end += 1;
        start = t.data() + ch.position;
        length = end - ch.position;
        ch.position = end;
        ch.after_value = true;
        ch.value_line = ch.line_number;
        return;
      }
    }
    ch.need_line = true;  // this line is used up: the read goes on to the next
  }
}

[[noreturn]] void bad_token(int channel, const char* expected, const char* name, const char* p,
                            size_t n) {
  char found[64];
  quote_token(p, n, found, sizeof found);
  read_error(channel, expected, name, found);
}

bool all_digits(const char* p, const char* end) {
  if (p == end) return false;
  for (; p < end; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

bool rewind_input(int channel) {
  if (channel < 0 || channel > max_channel) return false;
  input_channel& ch = inputs[channel];
  if (ch.file == nullptr) return false;
  std::fclose(ch.file);
  ch.file = nullptr;
  ch.text.clear();
  ch.text.shrink_to_fit();
  return true;
}

void refuse_value(int channel, int line_number, const char* rule, double found) {
  char value[32];
  const auto r = std::to_chars(value, value + sizeof value - 1, found);
  *r.ptr = '\0';
  char fname[32];
  char message[512];
  std::snprintf(message, sizeof message, " ERROR: %s line %d: %s, found %s",
                file_label(channel, fname, sizeof fname), line_number, rule, value);
  fatal_stop(message);
}

int read_line_number(int channel) {
  if (channel < 0 || channel > max_channel) return 0;
  return inputs[channel].file == nullptr ? 0 : inputs[channel].value_line;
}

void read_header(int channel) {
  input_channel& ch = open_input(channel);
  if (!next_line(channel, ch)) {
    ch.line_number += 1;
    read_error(channel, "a line", "header", "end of file");
  }
  ch.need_line = true;
}

void read_begin(int channel) {
  input_channel& ch = open_input(channel);
  ch.need_line = true;
}

std::int32_t read_int(int channel, const char* name) {
  const char* p;
  size_t n;
  next_token(channel, "an integer", name, p, n);
  const char* end = p + n;
  const char* digits = (p[0] == '+' || p[0] == '-') ? p + 1 : p;
  if (!all_digits(digits, end)) bad_token(channel, "an integer", name, p, n);
  // from_chars takes a minus sign but not a plus sign.
  std::int32_t value = 0;
  auto r = std::from_chars(p[0] == '+' ? p + 1 : p, end, value);
  if (r.ec != std::errc() || r.ptr != end)
    bad_token(channel, "an integer within 32 bits", name, p, n);
  return value;
}

double read_double(int channel, const char* name) {
  const char* p;
  size_t n;
  next_token(channel, "a number", name, p, n);
  // Check the form: [sign] digits [. digits] [exponent letter [sign] digits],
  // with at least one mantissa digit. This keeps out nan, inf and hex forms.
  char buf[128];
  if (n >= sizeof buf) bad_token(channel, "a number", name, p, n);
  size_t i = 0;
  size_t k = 0;
  if (p[i] == '+' || p[i] == '-') {
    if (p[i] == '-') buf[k++] = '-';
    i += 1;
  }
  size_t mantissa_digits = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') buf[k++] = p[i++], mantissa_digits += 1;
  if (i < n && p[i] == '.') {
    buf[k++] = p[i++];
    while (i < n && p[i] >= '0' && p[i] <= '9') buf[k++] = p[i++], mantissa_digits += 1;
  }
  if (mantissa_digits == 0) bad_token(channel, "a number", name, p, n);
  if (i < n && (p[i] == 'e' || p[i] == 'E' || p[i] == 'd' || p[i] == 'D')) {
    buf[k++] = 'e';
    i += 1;
    if (i < n && (p[i] == '+' || p[i] == '-')) buf[k++] = p[i++];
    size_t exponent_digits = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') buf[k++] = p[i++], exponent_digits += 1;
    if (exponent_digits == 0) bad_token(channel, "a number", name, p, n);
  }
  if (i != n) bad_token(channel, "a number", name, p, n);
  double value = 0.0;
  auto r = std::from_chars(buf, buf + k, value);
  if (r.ec != std::errc() || r.ptr != buf + k || !std::isfinite(value))
    bad_token(channel, "a number within double range", name, p, n);
  return value;
}

std::int32_t read_logical(int channel, const char* name) {
  const char* p;
  size_t n;
  next_token(channel, "a logical (T or F)", name, p, n);
  size_t i = (p[0] == '.') ? 1 : 0;
  if (i >= n) bad_token(channel, "a logical (T or F)", name, p, n);
  char c = p[i];
  std::int32_t value;
  if (c == 'T' || c == 't')
    value = 1;
  else if (c == 'F' || c == 'f')
    value = 0;
  else
    bad_token(channel, "a logical (T or F)", name, p, n);
  // Further letters may follow (TRUE, false), and a closing period (.TRUE.).
  for (i += 1; i < n; ++i) {
    char d = p[i];
    bool letter = (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z');
    if (!letter && !(d == '.' && i == n - 1)) bad_token(channel, "a logical (T or F)", name, p, n);
  }
  return value;
}

}  // namespace kalvitro

namespace kalvitro {

bool input_was_opened(int channel) {
  return channel >= 0 && channel <= max_channel && inputs[channel].ever_opened;
}

}  // namespace kalvitro
