// Fuzz target for the checkpoint (kalvitro.checkpoint, read by --continue).
// The input is one byte (bit 0: whether fort.16 lies in the folder) and the
// checkpoint without its closing hash: the target appends the right hash,
// so that the fuzzer gets past it to every check behind it (a damaged file
// whose hash is wrong is refused at once). After an accepted checkpoint the
// restored run builds its cell list, takes a fresh total and makes a few
// moves, as a continued run does. A refusal must be one line naming the
// checkpoint or an input file.
//
// KALVITRO_FUZZ_SEED=FILE: writes a seed instead (the set-up of the fixed
// inputs, checkpointed before its first cycle; with KALVITRO_FUZZ_WINDOW set,
// of a flat-histogram run), then exits.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/checkpoint.h"
#include "driver/driver.h"
#include "io/io.h"
#include "io/readwindow.h"
#include "model/conf.h"
#include "model/model.h"
#include "moves/moves.h"
#include "platform/internal.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "random/random.h"
#include "tests/fuzz/fuzz.h"

namespace {

using namespace kalvitro;

void write_seed(const char* path) {
  if (std::getenv("KALVITRO_FUZZ_WINDOW") == nullptr) ::unlink("fort.16");
  run_record run{};
  set_up(run);
  note_inputs();
  run.phase = 1;
  write_checkpoint(run);
  std::string body = fuzz::read(checkpoint_file_name);
  body.resize(body.size() - 8);
  fuzz::write(path, std::string(std::getenv("KALVITRO_FUZZ_WINDOW") != nullptr ? "\1" : "\0", 1) +
                        body);
  std::exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_scratch();
  fuzz::write("fort.15", fuzz::read(fuzz::seeds() + "/run_file/window"));
  fuzz::write("fort.25", fuzz::read(fuzz::seeds() + "/model_file/supercritical"));
  fuzz::write("fort.16", fuzz::read(fuzz::seeds() + "/window/window"));
  if (const char* seed = std::getenv("KALVITRO_FUZZ_SEED")) write_seed(seed);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::string window = fuzz::read("fort.16");
  if ((data[0] & 1) != 0)
    fuzz::write("fort.16", window);
  else
    ::unlink("fort.16");
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::uint64_t hash = hash_bytes(hash_start, body.data(), body.size());
  body.append(reinterpret_cast<const char*>(&hash), sizeof hash);
  fuzz::write(checkpoint_file_name, body);
  restore_report("");
  run_record run{};
  try {
    read_checkpoint(run);
    build_cells();
    double energy = 0.0;
    double virial = 0.0;
    toterg(energy, virial);
    for (int k = 0; k < 8; ++k) {
      mcmove(run.energy, run.virial, run.displ_attempts, run.displ_accepted,
             run.max_displacement, run.seed);
      mcexch(run.energy, run.virial, run.exch_attempts, run.exch_accepted, run.seed);
    }
  } catch (const fuzz::stopped& s) {
    fuzz::check_message(s.message, {checkpoint_file_name, "fort."});
  }
  return 0;
}
