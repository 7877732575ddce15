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
// `run` and the report so far (written again on standard output). No file
// changes: any mismatch is fatal, with nothing changed.
void read_checkpoint(run_record& run);
// Then, once the run holds the folder again: cuts the sample file back to
// its length at the checkpoint and continues it (fatal, as a refusal of the
// checkpoint, if it changed since the check).
void resume_samples();

}  // namespace kalvitro
