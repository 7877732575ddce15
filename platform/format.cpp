// Formatted fields (I, F, E), the pieces of report lines, and the report
// lines written on standard output (report_text ... report_line).
//
// The digits come from the C library's correctly rounded conversion of the
// exact binary value (ties to even), so 0.125 in F4.2 is 0.12. The field
// rules are the classic ones: a minus sign for every negative value (also one
// that rounds to zero), the optional leading zero of "0." dropped when only it
// does not fit, a field of asterisks when the value does not fit at all.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace kalvitro {
namespace {

void fill_stars(char* out, int width) {
  for (int k = 0; k < width; ++k) out[k] = '*';
  out[width] = '\0';
}

// Right-aligns `text` (length n) in `width` columns; false when it does not fit.
bool right_align(char* out, int width, const char* text, int n) {
  if (n > width) return false;
  int pad = width - n;
  for (int k = 0; k < pad; ++k) out[k] = ' ';
  std::memcpy(out + pad, text, static_cast<size_t>(n));
  out[width] = '\0';
  return true;
}

// Infinity and NaN, as the classic runtime writes them in F and E fields.
void format_special(char* out, double value, int width) {
  if (std::isnan(value)) {
    if (!right_align(out, width, "NaN", 3)) fill_stars(out, width);
    return;
  }
  bool neg = std::signbit(value);
  const char* longform = neg ? "-Infinity" : "Infinity";
  const char* shortform = neg ? "-Inf" : "Inf";
  if (right_align(out, width, longform, static_cast<int>(std::strlen(longform)))) return;
  if (right_align(out, width, shortform, static_cast<int>(std::strlen(shortform)))) return;
  fill_stars(out, width);
}

// Places sign + body, dropping a leading "0" of "0." if that alone makes it fit.
void place_number(char* out, int width, bool neg, const char* body) {
  char text[line_capacity + 16];
  int n = std::snprintf(text, sizeof text, "%s%s", neg ? "-" : "", body);
  if (n < 0 || n >= static_cast<int>(sizeof text)) {
    fill_stars(out, width);
    return;
  }
  if (right_align(out, width, text, n)) return;
  if (body[0] == '0' && body[1] == '.') {
    n = std::snprintf(text, sizeof text, "%s%s", neg ? "-" : "", body + 1);
    if (right_align(out, width, text, n)) return;
  }
  fill_stars(out, width);
}

}  // namespace

void format_i(char* out, std::int64_t value, int width) {
  char text[24];
  int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  if (!right_align(out, width, text, n)) fill_stars(out, width);
}

void format_f(char* out, double value, int width, int decimals) {
  if (!std::isfinite(value)) {
    format_special(out, value, width);
    return;
  }
  // Largest finite double has 309 integer digits; the buffer holds them all.
  char body[400];
  int n = std::snprintf(body, sizeof body - 1, "%.*f", decimals, std::fabs(value));
  if (n < 0 || n >= static_cast<int>(sizeof body) - 1) {
    fill_stars(out, width);
    return;
  }
  if (decimals == 0) {  // F w.0 still shows the decimal point
    body[n] = '.';
    body[n + 1] = '\0';
  }
  place_number(out, width, std::signbit(value), body);
}

void format_e(char* out, double value, int width, int decimals) {
  if (!std::isfinite(value)) {
    format_special(out, value, width);
    return;
  }
  // The shortest body, ".ddd" and a four-character exponent, must fit; so
  // the digits never outgrow the buffers below (a field is at most a line).
  if (decimals < 1 || decimals > width - 5 || decimals > line_capacity) {
    fill_stars(out, width);
    return;
  }
  char digits[line_capacity + 1];
  int exponent = 0;
  if (value == 0.0) {
    for (int k = 0; k < decimals; ++k) digits[k] = '0';
    digits[decimals] = '\0';
  } else {
    // d.ddddde±xx with `decimals` significant digits, correctly rounded;
    // the field shows 0.dddddd with the exponent one higher.
    char sci[line_capacity + 16];
    std::snprintf(sci, sizeof sci, "%.*e", decimals - 1, std::fabs(value));
    int k = 0;
    for (const char* p = sci; *p != 'e'; ++p)
      if (*p != '.') digits[k++] = *p;
    digits[k] = '\0';
    exponent = std::atoi(std::strchr(sci, 'e') + 1) + 1;
  }
  int mag = exponent < 0 ? -exponent : exponent;
  char sign = exponent < 0 ? '-' : '+';
  char body[line_capacity + 16];
  if (mag <= 99) {
    std::snprintf(body, sizeof body, "0.%sE%c%02d", digits, sign, mag);
  } else if (mag <= 999) {  // three exponent digits: the letter goes
    std::snprintf(body, sizeof body, "0.%s%c%03d", digits, sign, mag);
  } else {
    fill_stars(out, width);
    return;
  }
  place_number(out, width, std::signbit(value), body);
}

// ---- report lines ---------------------------------------------------------

namespace {
// A field of a line is at most a line wide: wider ones are cut to that.
int field_width(int width) {
  return width < line_capacity ? width : line_capacity;
}

void append(text_line& line, const char* text, int n) {
  int room = line_capacity - line.length;
  if (n > room) n = room;
  std::memcpy(line.text + line.length, text, static_cast<size_t>(n));
  line.length += n;
}
}  // namespace

void put_text(text_line& line, const char* text) {
  append(line, text, static_cast<int>(std::strlen(text)));
}

void put_i(text_line& line, std::int64_t value, int width) {
  const int w = field_width(width);
  char field[line_capacity + 1];
  format_i(field, value, w);
  append(line, field, w);
}

void put_f(text_line& line, double value, int width, int decimals) {
  const int w = field_width(width);
  char field[line_capacity + 1];
  format_f(field, value, w, decimals);
  append(line, field, w);
}

void put_e(text_line& line, double value, int width, int decimals) {
  const int w = field_width(width);
  char field[line_capacity + 1];
  format_e(field, value, w, decimals);
  append(line, field, w);
}

void free_text(text_line& line, const char* text) {
  append(line, " ", 1);
  put_text(line, text);
}

void free_int(text_line& line, std::int32_t value) {
  char text[16];
  auto r = std::to_chars(text, text + sizeof text, value);
  append(line, " ", 1);
  append(line, text, static_cast<int>(r.ptr - text));
}

void free_double(text_line& line, double value) {
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, value);
  append(line, " ", 1);
  append(line, text, static_cast<int>(r.ptr - text));
}

void free_single(text_line& line, float value) {
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, value);
  append(line, " ", 1);
  append(line, text, static_cast<int>(r.ptr - text));
}

// ---- report lines on standard output -----------------------------------

void report_line(const text_line& line) {
  write_line(report_channel, line);
}

void report_text(const char* text) {
  text_line line{};
  put_text(line, text);
  report_line(line);
}

void report_free(const char* text) {
  text_line line{};
  free_text(line, text);
  report_line(line);
}

void report_i(const char* label, std::int64_t value, int width) {
  text_line line{};
  put_text(line, label);
  put_i(line, value, width);
  report_line(line);
}

void report_f(const char* label, double value, int width, int decimals) {
  text_line line{};
  put_text(line, label);
  put_f(line, value, width, decimals);
  report_line(line);
}

void report_e(const char* label, double value, int width, int decimals) {
  text_line line{};
  put_text(line, label);
  put_e(line, value, width, decimals);
  report_line(line);
}

}  // namespace kalvitro
