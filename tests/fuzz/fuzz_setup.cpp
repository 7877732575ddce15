// Fuzz target for the program's input files: one of fort.15, fort.25,
// fort.11 or fort.16 (FUZZED_FILE, chosen at build time) is the fuzzer's
// input, the others are fixed seeds; then the set-up runs as a run does
// (readdat, readwindow, the generator, the cell list, the start energy and
// its check) and, once it is accepted, a few moves of each kind. A refusal
// must be one line naming an input file.
#include <cstdint>
#include <string>

#include "driver/driver.h"
#include "io/io.h"
#include "io/readwindow.h"
#include "io/start_source.h"
#include "model/cells.h"
#include "model/conf.h"
#include "model/grand.h"
#include "model/model.h"
#include "model/potential.h"
#include "model/system.h"
#include "model/window.h"
#include "moves/moves.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "random/random.h"
#include "tests/fuzz/fuzz.h"

namespace {

using namespace kalvitro;

// The shared records as the program starts with them.
struct initial_records {
  sys1_record sys;
  pot1_record pot;
  grand_record grand_state;
  window_record window;
  luxury_record luxury;
  random_record generator;
  start_source_record source;
};
initial_records* initial;

void reset_records() {
  sys1 = initial->sys;
  pot1 = initial->pot;
  grand = initial->grand_state;
  window1 = initial->window;
  luxury1 = initial->luxury;
  kalvitro::random = initial->generator;
  start_source = initial->source;
  conf1.particle_count = 0;
  for (const int ch : {11, 15, 16, 25}) rewind_input(ch);
  restore_report("");
}

struct fixed_file {
  const char* name;
  const char* seed;  // under tests/fuzz/seeds; nullptr: absent
};

#if defined(FUZZ_RUN_FILE)
const char* const fuzzed = "fort.15";
const fixed_file fixed[] = {{"fort.25", "model_file/supercritical"},
                            {"fort.11", "configuration/stored"}};
#elif defined(FUZZ_MODEL_FILE)
const char* const fuzzed = "fort.25";
const fixed_file fixed[] = {{"fort.15", "run_file/supercritical"}};
#elif defined(FUZZ_CONFIGURATION)
const char* const fuzzed = "fort.11";
const fixed_file fixed[] = {{"fort.15", "run_file/stored"}, {"fort.25", "model_file/shift"}};
#elif defined(FUZZ_WINDOW)
const char* const fuzzed = "fort.16";
const fixed_file fixed[] = {{"fort.15", "run_file/window"}, {"fort.25", "model_file/supercritical"}};
#else
#error "define the fuzzed file: FUZZ_RUN_FILE, FUZZ_MODEL_FILE, FUZZ_CONFIGURATION or FUZZ_WINDOW"
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_scratch();
  initial = new initial_records{sys1, pot1, grand, window1, luxury1, kalvitro::random, start_source};
  for (const fixed_file& f : fixed) fuzz::write(f.name, fuzz::read(fuzz::seeds() + "/" + f.seed));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reset_records();
  fuzz::write(fuzzed, data, size);
  run_record run{};
  try {
    set_up(run);
    // Accepted: a few moves with what was read.
    for (int k = 0; k < 8; ++k) {
      mcmove(run.energy, run.virial, run.displ_attempts, run.displ_accepted,
             run.max_displacement, run.seed);
      mcexch(run.energy, run.virial, run.exch_attempts, run.exch_accepted, run.seed);
    }
  } catch (const fuzz::stopped& s) {
    fuzz::check_message(s.message, {"fort.15", "fort.25", "fort.11", "fort.16"});
  }
  return 0;
}
