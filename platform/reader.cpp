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
// An input file must be a regular file: the file layer (open_text_file)
// refuses a directory, a FIFO or a device before any read could wait, and a
// line longer than max_line_length. The value forms are the parsers of the
// file layer (parse_int32, parse_double, parse_logical), which the tools use
// too.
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
  text_file file;    // open file; file.file is null before the first read
  std::string text;  // the current line, without its end
  int line_number;   // 1-based number of the current line; 0 before the first
  int value_line;    // line of the last value taken; 0 before the first
  size_t position;   // next character of `text` to scan
  bool after_value;  // a value was taken since the last separator comma
  bool need_line;    // the next value must come from a fresh line
  bool ever_opened;  // the file was opened at some time in this run
};
input_channel inputs[max_channel + 1];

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

input_channel& open_input(int channel) {
  if (channel < 0 || channel > max_channel) fatal_stop(" ERROR: channel number out of range");
  input_channel& ch = inputs[channel];
  if (ch.file.file == nullptr) {
    char fname[32];
    file_label(channel, fname, sizeof fname);
    std::string error;
    if (!open_text_file(fname, file_use::regular, ch.file, error))
      fatal_stop((" ERROR: " + error).c_str());
    ch.ever_opened = true;
    ch.line_number = 0;
    ch.value_line = 0;
    ch.text.clear();
    ch.position = 0;
    ch.need_line = true;
  }
  return ch;
}

// Reads the next line into the channel; false at the end of the file. A
// read error and an over-long line are fatal.
bool next_line(input_channel& ch) {
  std::string error;
  const int got = next_text_line(ch.file, ch.text, error);
  if (got < 0) fatal_stop((" ERROR: " + error).c_str());
  if (got == 0) return false;
  ch.line_number = static_cast<int>(ch.file.line_number);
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
      if (!next_line(ch)) {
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
  if (ch.file.file == nullptr) return false;
  close_text_file(ch.file);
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
  return inputs[channel].file.file == nullptr ? 0 : inputs[channel].value_line;
}

void read_header(int channel) {
  input_channel& ch = open_input(channel);
  if (!next_line(ch)) {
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
  std::int32_t value = 0;
  const parse_result r = parse_int32(std::string_view(p, n), value);
  if (r == parse_result::bad_form) bad_token(channel, "an integer", name, p, n);
  if (r == parse_result::out_of_range) bad_token(channel, "an integer within 32 bits", name, p, n);
  return value;
}

double read_double(int channel, const char* name) {
  const char* p;
  size_t n;
  next_token(channel, "a number", name, p, n);
  double value = 0.0;
  const parse_result r = parse_double(std::string_view(p, n), value);
  if (r == parse_result::bad_form) bad_token(channel, "a number", name, p, n);
  if (r == parse_result::out_of_range) bad_token(channel, "a number within double range", name, p, n);
  return value;
}

std::int32_t read_logical(int channel, const char* name) {
  const char* p;
  size_t n;
  next_token(channel, "a logical (T or F)", name, p, n);
  bool value = false;
  if (!parse_logical(std::string_view(p, n), value))
    bad_token(channel, "a logical (T or F)", name, p, n);
  return value ? 1 : 0;
}

parse_result parse_int32(std::string_view t, std::int32_t& value) {
  const char* p = t.data();
  const char* end = p + t.size();
  const char* digits = (!t.empty() && (p[0] == '+' || p[0] == '-')) ? p + 1 : p;
  if (!all_digits(digits, end)) return parse_result::bad_form;
  // from_chars takes a minus sign but not a plus sign.
  std::int32_t v = 0;
  const auto r = std::from_chars(p[0] == '+' ? p + 1 : p, end, v);
  if (r.ec != std::errc() || r.ptr != end) return parse_result::out_of_range;
  value = v;
  return parse_result::ok;
}

parse_result parse_double(std::string_view t, double& value) {
  // Check the form: [sign] digits [. digits] [exponent letter [sign] digits],
  // with at least one mantissa digit. This keeps out nan, inf and hex forms.
  const char* p = t.data();
  const size_t n = t.size();
  char buf[128];
  if (n >= sizeof buf) return parse_result::bad_form;
  size_t i = 0;
  size_t k = 0;
  if (i < n && (p[i] == '+' || p[i] == '-')) {
    if (p[i] == '-') buf[k++] = '-';
    i += 1;
  }
  size_t mantissa_digits = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') buf[k++] = p[i++], mantissa_digits += 1;
  if (i < n && p[i] == '.') {
    buf[k++] = p[i++];
    while (i < n && p[i] >= '0' && p[i] <= '9') buf[k++] = p[i++], mantissa_digits += 1;
  }
  if (mantissa_digits == 0) return parse_result::bad_form;
  if (i < n && (p[i] == 'e' || p[i] == 'E' || p[i] == 'd' || p[i] == 'D')) {
    buf[k++] = 'e';
    i += 1;
    if (i < n && (p[i] == '+' || p[i] == '-')) buf[k++] = p[i++];
    size_t exponent_digits = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') buf[k++] = p[i++], exponent_digits += 1;
    if (exponent_digits == 0) return parse_result::bad_form;
  }
  if (i != n) return parse_result::bad_form;
  double v = 0.0;
  const auto r = std::from_chars(buf, buf + k, v);
  if (r.ec != std::errc() || r.ptr != buf + k || !std::isfinite(v))
    return parse_result::out_of_range;
  value = v;
  return parse_result::ok;
}

bool parse_logical(std::string_view t, bool& value) {
  const size_t n = t.size();
  size_t i = (n > 0 && t[0] == '.') ? 1 : 0;
  if (i >= n) return false;
  const char c = t[i];
  if (c != 'T' && c != 't' && c != 'F' && c != 'f') return false;
  // Further letters may follow (TRUE, false), and a closing period (.TRUE.).
  for (i += 1; i < n; ++i) {
    const char d = t[i];
    const bool letter = (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z');
    if (!letter && !(d == '.' && i == n - 1)) return false;
  }
  value = c == 'T' || c == 't';
  return true;
}

}  // namespace kalvitro

namespace kalvitro {

bool input_was_opened(int channel) {
  return channel >= 0 && channel <= max_channel && inputs[channel].ever_opened;
}

}  // namespace kalvitro
