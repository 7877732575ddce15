// Reading a parameter file by its layout (io/layout.h): the program's
// run, model and window files all go through this one reader.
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

// Reads a parameter file laid out as `layout` (io/layout.h): for each data
// line its header line, then the line's values in order. The fields from
// `required` on begin a data line of their own and may be left out, from
// there to the end: the file may end (blank lines aside) where one of their
// header lines would begin. Fields left out keep the values `out` holds,
// with line 0.
template <std::size_t count>
void read_parameter_file(int ch, const layout_field (&layout)[count], read_value (&out)[count],
                         std::size_t required = count) {
  int data_line = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const layout_field& f = layout[k];
    if (f.line != data_line) {
      if (k >= required) {
        if (!read_optional_header(ch)) {
          for (; k < count; ++k) out[k].line = 0;
          return;
        }
      } else {
        read_header(ch);
      }
      read_begin(ch);
      data_line = f.line;
    }
    if (f.kind == value_kind::integer) out[k].integer = read_int(ch, f.name);
    if (f.kind == value_kind::logical) out[k].integer = read_logical(ch, f.name);
    if (f.kind == value_kind::real) out[k].real = read_double(ch, f.name);
    out[k].line = read_line_number(ch);
  }
}

}  // namespace kalvitro
