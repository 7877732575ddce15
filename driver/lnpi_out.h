// What a flat-histogram run writes besides a plain run's files: lnpi.csv
// and a block of the report.
#pragma once

namespace kalvitro {

// Replaces lnpi.csv atomically with the present state of window1: one row
// per N of the window in the columns of io/lnpi_file.h.
void write_lnpi();
// The report's block on the flat-histogram run: the window, the round
// trips, the visits, the transitions seen, and what the result is.
void report_window();

}  // namespace kalvitro
