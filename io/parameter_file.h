// Reading a parameter file by its layout (io/layout.h): the program's run,
// model and window files, and the tools' reads of them, all go through this
// one walk of the layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/layout.h"
#include "platform/platform.h"

namespace kalvitro {

// A value read from a parameter file, with the line it stood on.
struct read_value {
  std::int32_t integer;  // an integer or a logical (1 true, 0 false)
  double real;
  int line;
};

// Reads a parameter file laid out as `layout` (io/layout.h) from `in`: for
// each data line its header line, then the line's values in order. The
// fields from `required` on begin a data line of their own and may be left
// out, from there to the end: the file may end (blank lines aside) where one
// of their header lines would begin. Fields left out keep the values `out`
// holds, with line 0.
// `in` is the program's input channel (channel_values, below) or, in the
// tools, a file named by its path: the same walk of the layout either way.
// It gives header(), optional_header() (false at the end of the file),
// begin(), integer(name), logical(name), real(name), end(name) (after a data
// line's last value: a further number there is ignored, with a warning from
// the program) and line(), the
// line of the value taken last; a fault ends the program or the command.
template <class source, std::size_t count>
void read_layout(source& in, const layout_field (&layout)[count], read_value (&out)[count],
                 std::size_t required = count) {
  int data_line = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const layout_field& f = layout[k];
    if (f.line != data_line) {
      if (k >= required) {
        if (!in.optional_header()) {
          for (; k < count; ++k) out[k].line = 0;
          return;
        }
      } else {
        in.header();
      }
      in.begin();
      data_line = f.line;
    }
    if (f.kind == value_kind::integer) out[k].integer = in.integer(f.name);
    if (f.kind == value_kind::logical) out[k].integer = in.logical(f.name);
    if (f.kind == value_kind::real) out[k].real = in.real(f.name);
    out[k].line = in.line();
    if (k + 1 == count || layout[k + 1].line != f.line) in.end(f.name);
  }
}

// The program's input channel as a source of values: a fault is fatal.
struct channel_values {
  int ch;
  void header() { read_header(ch); }
  bool optional_header() { return read_optional_header(ch); }
  void begin() { read_begin(ch); }
  std::int32_t integer(const char* name) { return read_int(ch, name); }
  std::int32_t logical(const char* name) { return read_logical(ch, name); }
  double real(const char* name) { return read_double(ch, name); }
  void end(const char* name) { read_end(ch, name); }
  int line() { return read_line_number(ch); }
};

template <std::size_t count>
void read_parameter_file(int ch, const layout_field (&layout)[count], read_value (&out)[count],
                         std::size_t required = count) {
  channel_values in{ch};
  read_layout(in, layout, out, required);
}

}  // namespace kalvitro
