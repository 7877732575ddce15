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
// One reader (free_reader) serves the program, which reads its channels
// through it and stops at the first error, and the tools, which read files
// by path and end the command with the same message. The lines come from the
// file layer (open_text_file: no directory, FIFO or device where a regular
// file is required, no line longer than max_line_length); the value forms
// are its parsers (parse_int32, parse_double, parse_logical).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"

namespace kalvitro {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}
bool is_separator(char c) {
  return is_blank(c) || c == ',';
}

// Shows a found token in an error message: quoted, printable, shortened.
std::string quote_token(const char* p, size_t n) {
  const size_t shown = n > 40 ? 40 : n;
  std::string out = "'";
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    out.push_back((c >= 32 && c < 127) ? static_cast<char>(c) : '?');
  }
  if (shown < n) out += "...";
  return out + "'";
}

bool read_error(free_reader& r, const char* expected, const char* name, const std::string& found,
                std::string& error) {
  error = r.file.name + " line " + std::to_string(r.line_number) + ": expected " + expected + " (" +
          name + "), found " + found;
  return false;
}

// Reads the next line into the reader; 0 at the end of the file, -1 with
// `error` for a read error or an over-long line.
int next_line(free_reader& r, std::string& error) {
  const int got = next_text_line(r.file, r.text, error);
  if (got <= 0) return got;
  r.line_number = static_cast<int>(r.file.line_number);
  r.position = 0;
  r.after_value = false;
  return 1;
}

// Finds the next value of the current read; sets `start` and `length`.
bool next_token(free_reader& r, const char* expected, const char* name, const char*& start,
                size_t& length, std::string& error) {
  for (;;) {
    if (r.need_line) {
      const int got = next_line(r, error);
      if (got < 0) return false;
      if (got == 0) {
        r.line_number += 1;
        return read_error(r, expected, name, "end of file", error);
      }
      r.need_line = false;
    }
    const std::string& t = r.text;
    while (r.position < t.size()) {
      const char c = t[r.position];
      if (is_blank(c)) {
        r.position += 1;
      } else if (c == ',') {
        if (!r.after_value) return read_error(r, expected, name, "an empty value", error);
        r.after_value = false;
        r.position += 1;
      } else {
        size_t end = r.position;
        while (end < t.size() && !is_separator(t[end])) end += 1;
        start = t.data() + r.position;
        length = end - r.position;
        r.position = end;
        r.after_value = true;
        r.value_line = r.line_number;
        return true;
      }
    }
    r.need_line = true;  // this line is used up: the read goes on to the next
  }
}

bool all_digits(const char* p, const char* end) {
  if (p == end) return false;
  for (; p < end; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

bool free_open(const char* name, file_use use, free_reader& r, std::string& error) {
  r = free_reader{};
  return open_text_file(name, use, r.file, error);
}

void free_close(free_reader& r) {
  close_text_file(r.file);
  r.text.clear();
  r.text.shrink_to_fit();
}

bool free_header(free_reader& r, std::string& error) {
  const int got = next_line(r, error);
  if (got < 0) return false;
  if (got == 0) {
    r.line_number += 1;
    return read_error(r, "a line", "header", "end of file", error);
  }
  r.need_line = true;
  return true;
}

bool free_optional_header(free_reader& r, bool& found, std::string& error) {
  found = false;
  for (;;) {
    const int got = next_line(r, error);
    if (got < 0) return false;
    if (got == 0) return true;
    bool blank = true;
    for (const char c : r.text) blank = blank && is_blank(c);
    if (!blank) break;
  }
  found = true;
  r.need_line = true;
  return true;
}

void free_begin(free_reader& r) {
  r.need_line = true;
}

namespace {

// The next value parsed by `parse`: `expected` names its kind, `in_range`
// the kind when the form is right but the value does not fit.
template <typename Value>
bool free_value(free_reader& r, const char* expected, const char* in_range,
                parse_result (*parse)(std::string_view, Value&), const char* name, Value& value,
                std::string& error) {
  const char* p;
  size_t n;
  if (!next_token(r, expected, name, p, n, error)) return false;
  const parse_result got = parse(std::string_view(p, n), value);
  if (got == parse_result::ok) return true;
  return read_error(r, got == parse_result::bad_form ? expected : in_range, name, quote_token(p, n),
                    error);
}

}  // namespace

bool free_int(free_reader& r, const char* name, std::int32_t& value, std::string& error) {
  return free_value(r, "an integer", "an integer within 32 bits", parse_int32, name, value, error);
}

bool free_double(free_reader& r, const char* name, double& value, std::string& error) {
  return free_value(r, "a number", "a number within double range", parse_double, name, value,
                    error);
}

bool free_logical(free_reader& r, const char* name, std::int32_t& value, std::string& error) {
  const char* p;
  size_t n;
  if (!next_token(r, "a logical (T or F)", name, p, n, error)) return false;
  bool v = false;
  if (!parse_logical(std::string_view(p, n), v))
    return read_error(r, "a logical (T or F)", name, quote_token(p, n), error);
  value = v ? 1 : 0;
  return true;
}

bool free_end(free_reader& r, const char* name, std::string& error) {
  if (r.need_line) return true;  // the last value ended its line
  const std::string& t = r.text;
  size_t start = r.position;
  while (start < t.size() && is_separator(t[start])) start += 1;
  size_t end = start;
  while (end < t.size() && !is_separator(t[end])) end += 1;
  if (start == end) return true;
  double ignored = 0.0;
  if (parse_double(std::string_view(t.data() + start, end - start), ignored) ==
      parse_result::bad_form)
    return true;
  error = r.file.name + " line " + std::to_string(r.line_number) + ": the value " +
          quote_token(t.data() + start, end - start) + " after " + name +
          " is ignored (commas separate values: 2,5 is two values)";
  return false;
}

// ---- The program's channels -------------------------------------------------
namespace {

struct input_channel {
  free_reader reader;  // reader.file.file is null before the first read
  bool ever_opened;    // the file was opened at some time in this run
};
input_channel inputs[max_channel + 1];

[[noreturn]] void input_failed(const std::string& error) {
  fatal_stop((" ERROR: " + error).c_str());
}

free_reader& open_input(int channel) {
  if (channel < 0 || channel > max_channel) fatal_stop(" ERROR: channel number out of range");
  input_channel& ch = inputs[channel];
  if (ch.reader.file.file == nullptr) {
    char fname[32];
    channel_file_name(channel, fname, sizeof fname);
    std::string error;
    if (!free_open(fname, file_use::regular, ch.reader, error)) input_failed(error);
    ch.ever_opened = true;
  }
  return ch.reader;
}

}  // namespace

bool rewind_input(int channel) {
  if (channel < 0 || channel > max_channel) return false;
  input_channel& ch = inputs[channel];
  if (ch.reader.file.file == nullptr) return false;
  free_close(ch.reader);
  return true;
}

void refuse_value(int channel, int line_number, const char* rule, double found) {
  char value[32];
  const auto r = std::to_chars(value, value + sizeof value - 1, found);
  *r.ptr = '\0';
  char fname[32];
  channel_file_name(channel, fname, sizeof fname);
  char message[512];
  std::snprintf(message, sizeof message, " ERROR: %s line %d: %s, found %s", fname, line_number,
                rule, value);
  fatal_stop(message);
}

int read_line_number(int channel) {
  if (channel < 0 || channel > max_channel) return 0;
  return inputs[channel].reader.file.file == nullptr ? 0 : inputs[channel].reader.value_line;
}

void read_header(int channel) {
  std::string error;
  if (!free_header(open_input(channel), error)) input_failed(error);
}

bool read_optional_header(int channel) {
  bool found = false;
  std::string error;
  if (!free_optional_header(open_input(channel), found, error)) input_failed(error);
  return found;
}

void read_begin(int channel) {
  free_begin(open_input(channel));
}

std::int32_t read_int(int channel, const char* name) {
  std::int32_t value = 0;
  std::string error;
  if (!free_int(open_input(channel), name, value, error)) input_failed(error);
  return value;
}

double read_double(int channel, const char* name) {
  double value = 0.0;
  std::string error;
  if (!free_double(open_input(channel), name, value, error)) input_failed(error);
  return value;
}

bool read_end(int channel, const char* name) {
  std::string note;
  if (free_end(open_input(channel), name, note)) return false;
  std::fprintf(stderr, "kalvitro: warning: %s\n", note.c_str());
  std::fflush(stderr);
  return true;
}

std::int32_t read_logical(int channel, const char* name) {
  std::int32_t value = 0;
  std::string error;
  if (!free_logical(open_input(channel), name, value, error)) input_failed(error);
  return value;
}

bool input_was_opened(int channel) {
  return channel >= 0 && channel <= max_channel && inputs[channel].ever_opened;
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
  // The text is copied as from_chars takes it (no plus sign, exponent letter
  // e), as long as it is: the form has no length limit.
  const char* p = t.data();
  const size_t n = t.size();
  std::string buf(n, '\0');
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
  const char* first = buf.data();
  const auto r = std::from_chars(first, first + k, v);
  if (r.ec != std::errc() || r.ptr != first + k || !std::isfinite(v))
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
