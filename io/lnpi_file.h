// The file a flat-histogram run leaves in its run folder, lnpi.csv: its name
// and its columns, declared once for the run that writes it and the analysis
// (kalvitro-analyze, tools/analyze/lnpi.h) that reads it. Nothing but the
// standard library, so that any part of the program may include it.
//
// The file lnpi.csv: a table with a header of column names (any order; other
// columns are ignored), one row per N of the window n_min..n_max, in order,
// with the columns of lnpi_columns:
//   N            the particle count
//   ln_pi        ln Pi(N) at the run's activity, normalised so that the sum of
//                e^ln_pi over the window is 1 (the analysis recomputes it
//                from the collection matrix and does not read it)
//   energy       <U>_N, the mean potential energy of the box at N (tail
//                included, as the running energy) over the visits
//   visits       how often the walk was at N: production attempts that
//                ended there
//   c_down, c_stay, c_up
//                the collection matrix C(N,-1), C(N,0), C(N,+1): at every
//                exchange attempt from N the unbiased acceptance probability
//                a = min(1, r) is added to C(N,+-1) and 1 - a to C(N,0);
//                attempts that would leave the window are recorded too
//   temperature, volume, ln_z, epsilon, sigma, cutoff, tail, shift
//                the state point and the model, the same on every row: the
//                file alone says what it is (it may be copied out of its run
//                folder), and the analysis refuses to combine files that
//                differ in any of them. ln_z is ln of the activity
//                z = reservoir_pressure / temperature at which the run
//                collected C (C depends on z, so only runs at one z add);
//                tail and shift are T or F.
// kalvitro-analyze lnpi-stitch adds ln_pi_err (the standard error of the
// mean over replicas, empty without replicas) to a stitched file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kalvitro {

inline constexpr const char* lnpi_file_name = "lnpi.csv";

// The columns every lnpi.csv holds, in the order kalvitro-analyze writes them
// (a reader finds them by name).
inline constexpr const char* lnpi_columns[] = {
    "N",      "ln_pi", "energy",  "visits", "c_down", "c_stay", "c_up", "temperature",
    "volume", "ln_z",  "epsilon", "sigma",  "cutoff", "tail",   "shift"};
// The standard error of ln_pi over replicas, in a stitched file.
inline constexpr const char* lnpi_error_column = "ln_pi_err";

// A number of the file: the fewest of 15 to 17 significant digits that read
// back as the same double, so that a file written and read again holds the
// same values.
inline std::string lnpi_number(double v) {
  char text[40];
  for (const char* format : {"%.15g", "%.16g"}) {
    std::snprintf(text, sizeof text, format, v);
    if (std::strtod(text, nullptr) == v) return text;
  }
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace kalvitro
