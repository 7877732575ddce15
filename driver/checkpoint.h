// Checkpoints: everything the rest of a run depends on, in one file, so a
// stopped run can be continued and end exactly as if it had never stopped.
#pragma once

#include "driver/driver.h"

namespace kalvitro {

// Notes the length and hash of every input file the set-up read, so a
// continued run can refuse input files that changed since.
void note_inputs();
// Writes the checkpoint of the run at its present position (a cycle
// boundary, or the start of the first phase), replacing the previous one
// atomically. The sample file is written out first, and its length and hash
// are kept.
void write_checkpoint(const run_record& run);
// Reads the checkpoint, checks it, the input files and the sample file
// against it, and only then restores the shared records, the generator,
// `run` and the report so far (written again on standard output), and cuts
// the sample file back to its length at the checkpoint. Any mismatch is
// fatal, with nothing changed.
void read_checkpoint(run_record& run);

}  // namespace kalvitro
