// The window of a flat-histogram run, from the optional file fort.16.
#pragma once

namespace kalvitro {

// When fort.16 is present: reads the window n_min..n_max, the bias interval
// and the luxury, checks them against the capacity and the start count (set
// by readdat before), fills window1 (active 1), sets luxury1.block and
// reports the window. Without fort.16 it does nothing: the run is a plain
// run. Bad values are refused with the file and line, before any output file
// is written.
void readwindow();
// Whether fort.16 is there (anything, even a dangling link, counts: only an
// absent file makes a plain run).
bool window_file_present();

}  // namespace kalvitro
