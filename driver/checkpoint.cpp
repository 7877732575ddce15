// The checkpoint file: a header (magic text, format, program version,
// capacity), the body, and an FNV-1a hash of all that precedes it.
//
// The body holds, in this order: the input files read at set-up (name,
// length, hash), the sample file (length, hash), the generator record, sys1,
// pot1, grand, conf1 (the live slots), the driver's run record, and the
// report written so far. Doubles are stored as their bit patterns, so the
// continued run starts from the very same numbers.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/checkpoint.h"
#include "io/channels.h"
#include "model/conf.h"
#include "model/grand.h"
#include "model/parameter.h"
#include "model/potential.h"
#include "model/system.h"
#include "platform/platform.h"
#include "random/random.h"

#ifndef KALVITRO_VERSION
#define KALVITRO_VERSION "unknown"
#endif

namespace kalvitro {
namespace {

constexpr char magic[] = "kalvitro checkpoint\n";
constexpr std::uint32_t format = 1;
// A checkpoint holds at most the coordinates, the report and a little more.
constexpr std::uint64_t size_limit =
    static_cast<std::uint64_t>(npmax) * 24u + (std::uint64_t{1} << 26);

struct input_note {
  int channel;
  std::uint64_t length;
  std::uint64_t hash;
};
input_note inputs_read[3];
int inputs_count;

// ---- writing ----
void put_raw(std::string& out, const void* p, std::size_t n) {
  out.append(static_cast<const char*>(p), n);
}
void put_u64(std::string& out, std::uint64_t v) {
  put_raw(out, &v, sizeof v);
}
void put_i64(std::string& out, std::int64_t v) {
  put_raw(out, &v, sizeof v);
}
void put_i32(std::string& out, std::int32_t v) {
  put_raw(out, &v, sizeof v);
}
void put_f64(std::string& out, double v) {
  put_raw(out, &v, sizeof v);
}
void put_string(std::string& out, const std::string& text) {
  put_u64(out, text.size());
  out.append(text);
}

// ---- reading: every take checks that the bytes are there ----
struct source {
  const std::string& data;
  std::size_t position;
  bool ok;
};
void take_raw(source& in, void* p, std::size_t n) {
  if (!in.ok || in.data.size() - in.position < n) {
    in.ok = false;
    std::memset(p, 0, n);
    return;
  }
  std::memcpy(p, in.data.data() + in.position, n);
  in.position += n;
}
std::uint64_t take_u64(source& in) {
  std::uint64_t v;
  take_raw(in, &v, sizeof v);
  return v;
}
std::int64_t take_i64(source& in) {
  std::int64_t v;
  take_raw(in, &v, sizeof v);
  return v;
}
std::int32_t take_i32(source& in) {
  std::int32_t v;
  take_raw(in, &v, sizeof v);
  return v;
}
double take_f64(source& in) {
  double v;
  take_raw(in, &v, sizeof v);
  return v;
}
std::string take_string(source& in) {
  const std::uint64_t n = take_u64(in);
  if (!in.ok || n > in.data.size() - in.position) {
    in.ok = false;
    return std::string();
  }
  std::string text = in.data.substr(in.position, n);
  in.position += n;
  return text;
}

[[noreturn]] void refuse(const char* why) {
  char message[512];
  std::snprintf(message, sizeof message, " ERROR: cannot continue from %s: %s", checkpoint_file,
                why);
  fatal_stop(message);
}

void put_run(std::string& out, const run_record& run) {
  put_i32(out, run.equil_cycles);
  put_i32(out, run.prod_cycles);
  put_i32(out, run.sample_interval);
  put_i32(out, run.displ_per_cycle);
  put_f64(out, run.max_displacement);
  put_i32(out, run.exch_per_cycle);
  put_i32(out, run.seed);
  put_f64(out, run.energy);
  put_f64(out, run.virial);
  put_i32(out, run.phase);
  put_i32(out, run.cycle);
  put_i64(out, run.displ_attempts);
  put_i64(out, run.displ_accepted);
  put_i64(out, run.exch_attempts);
  put_i64(out, run.exch_accepted);
  put_f64(out, run.density_sum);
  put_i32(out, run.sample_count);
  put_i64(out, run.adjust_state.last_attempts);
  put_i64(out, run.adjust_state.last_accepted);
  put_i32(out, run.problems);
}

void take_run(source& in, run_record& run) {
  run.equil_cycles = take_i32(in);
  run.prod_cycles = take_i32(in);
  run.sample_interval = take_i32(in);
  run.displ_per_cycle = take_i32(in);
  run.max_displacement = take_f64(in);
  run.exch_per_cycle = take_i32(in);
  run.seed = take_i32(in);
  run.energy = take_f64(in);
  run.virial = take_f64(in);
  run.phase = take_i32(in);
  run.cycle = take_i32(in);
  run.displ_attempts = take_i64(in);
  run.displ_accepted = take_i64(in);
  run.exch_attempts = take_i64(in);
  run.exch_accepted = take_i64(in);
  run.density_sum = take_f64(in);
  run.sample_count = take_i32(in);
  run.adjust_state.last_attempts = take_i64(in);
  run.adjust_state.last_accepted = take_i64(in);
  run.problems = take_i32(in);
}

}  // namespace

void note_inputs() {
  const int channels[] = {run_file_channel, model_file_channel, start_conf_channel};
  inputs_count = 0;
  for (const int channel : channels) {
    if (!input_was_opened(channel)) continue;
    char name[32];
    channel_file_name(channel, name, sizeof name);
    input_note& note = inputs_read[inputs_count];
    note.channel = channel;
    if (!hash_file(name, UINT64_MAX, note.length, note.hash)) {
      char message[256];
      std::snprintf(message, sizeof message, " ERROR: cannot read %s again for the checkpoint",
                    name);
      fatal_stop(message);
    }
    inputs_count += 1;
  }
}

void write_checkpoint(const run_record& run) {
  std::string out;
  out.reserve(4096 + static_cast<std::size_t>(conf1.particle_count) * 24u + report_so_far().size());
  put_raw(out, magic, sizeof magic - 1);
  put_i32(out, static_cast<std::int32_t>(format));
  put_string(out, KALVITRO_VERSION);
  put_i32(out, npmax);

  put_i32(out, inputs_count);
  for (int k = 0; k < inputs_count; ++k) {
    put_i32(out, inputs_read[k].channel);
    put_u64(out, inputs_read[k].length);
    put_u64(out, inputs_read[k].hash);
  }
  std::uint64_t sample_length;
  std::uint64_t sample_hash;
  channel_position(sample_channel, sample_length, sample_hash);
  put_u64(out, sample_length);
  put_u64(out, sample_hash);

  for (int k = 0; k < 25; ++k) put_f64(out, random.lags[k]);
  put_f64(out, random.borrow);
  put_i32(out, random.lag_i);
  put_i32(out, random.lag_j);
  put_i32(out, random.lcg_state);

  put_f64(out, sys1.box_length);
  put_f64(out, sys1.half_box);
  put_f64(out, sys1.temperature);
  put_f64(out, sys1.beta);
  put_f64(out, pot1.pi);
  put_f64(out, pot1.four_eps);
  put_f64(out, pot1.fortyeight_eps);
  put_f64(out, pot1.sigma_sq);
  put_f64(out, pot1.mass);
  put_f64(out, pot1.cutoff);
  put_f64(out, pot1.cutoff_sq);
  put_f64(out, pot1.shift_energy);
  put_i32(out, pot1.use_tail);
  put_i32(out, pot1.use_shift);
  put_f64(out, grand.activity);

  put_i32(out, conf1.particle_count);
  for (std::int32_t i = 1; i <= conf1.particle_count; ++i) {
    put_f64(out, conf1.x[i]);
    put_f64(out, conf1.y[i]);
    put_f64(out, conf1.z[i]);
  }
  put_run(out, run);
  put_string(out, report_so_far());
  put_u64(out, hash_bytes(hash_start, out.data(), out.size()));
  replace_file(checkpoint_file, out);
}

void read_checkpoint(run_record& run) {
  std::string data;
  std::string why;
  if (!read_whole_file(checkpoint_file, data, size_limit, why)) refuse(why.c_str());
  // The hash at the end covers every byte before it: a torn or damaged
  // file is found here, before any value is used.
  const std::size_t header = sizeof magic - 1;
  if (data.size() < header + 8 || data.compare(0, header, magic) != 0)
    refuse("not a kalvitro checkpoint");
  std::uint64_t stored_hash;
  std::memcpy(&stored_hash, data.data() + data.size() - 8, 8);
  const std::uint64_t found_hash = hash_bytes(hash_start, data.data(), data.size() - 8);
  data.resize(data.size() - 8);
  if (stored_hash != found_hash) refuse("the file is truncated or damaged");

  source in{data, header, true};
  if (take_i32(in) != static_cast<std::int32_t>(format)) refuse("written in another format");
  const std::string version = take_string(in);
  if (version != KALVITRO_VERSION) {
    char why[256];
    std::snprintf(why, sizeof why, "written by kalvitro %.64s, this is %s", version.c_str(),
                  KALVITRO_VERSION);
    refuse(why);
  }
  const std::int32_t capacity = take_i32(in);
  if (capacity != npmax) {
    char why[256];
    std::snprintf(why, sizeof why, "written by a build of capacity %d, this one has %d", capacity,
                  npmax);
    refuse(why);
  }

  // The input files must be those the run started from.
  const std::int32_t count = take_i32(in);
  if (!in.ok || count < 0 || count > 3) refuse("the file is damaged");
  input_note notes[3] = {};
  for (std::int32_t k = 0; k < count; ++k) {
    const std::int32_t channel = take_i32(in);
    const std::uint64_t length = take_u64(in);
    const std::uint64_t hash = take_u64(in);
    notes[k] = input_note{channel, length, hash};
    if (!in.ok || channel < 0 || channel > 99) refuse("the file is damaged");
    char name[32];
    channel_file_name(channel, name, sizeof name);
    std::uint64_t now_length = 0;
    std::uint64_t now_hash = 0;
    if (!hash_file(name, UINT64_MAX, now_length, now_hash) || now_length != length ||
        now_hash != hash) {
      char why[256];
      std::snprintf(why, sizeof why, "%s is missing or has changed since the run started", name);
      refuse(why);
    }
  }
  const std::uint64_t sample_length = take_u64(in);
  const std::uint64_t sample_hash = take_u64(in);

  random_record generator{};
  for (double& lag : generator.lags) lag = take_f64(in);
  generator.borrow = take_f64(in);
  generator.lag_i = take_i32(in);
  generator.lag_j = take_i32(in);
  generator.lcg_state = take_i32(in);
  sys1_record system{};
  system.box_length = take_f64(in);
  system.half_box = take_f64(in);
  system.temperature = take_f64(in);
  system.beta = take_f64(in);
  pot1_record potential{};
  potential.pi = take_f64(in);
  potential.four_eps = take_f64(in);
  potential.fortyeight_eps = take_f64(in);
  potential.sigma_sq = take_f64(in);
  potential.mass = take_f64(in);
  potential.cutoff = take_f64(in);
  potential.cutoff_sq = take_f64(in);
  potential.shift_energy = take_f64(in);
  potential.use_tail = take_i32(in);
  potential.use_shift = take_i32(in);
  const double activity = take_f64(in);
  const std::int32_t particles = take_i32(in);
  // Values that would index outside the arrays are refused, even in a file
  // whose hash is right.
  if (!in.ok || particles < 0 || particles > npmax || generator.lag_i < 1 || generator.lag_i > 24 ||
      generator.lag_j < 1 || generator.lag_j > 24)
    refuse("the file is damaged");
  const std::size_t coordinates_at = in.position;
  in.position += static_cast<std::size_t>(particles) * 24u;
  if (in.position > data.size()) refuse("the file is damaged");
  run_record restored{};
  take_run(in, restored);
  const std::string report = take_string(in);
  if (!in.ok || in.position != data.size() || restored.phase < 1 || restored.phase > 2 ||
      restored.cycle < 0 ||
      restored.cycle > (restored.phase == 1 ? restored.equil_cycles : restored.prod_cycles))
    refuse("the file is damaged");

  // Last check, and the first change: the sample file must be the one the
  // checkpoint saw; lines written after it are cut away.
  if (!resume_channel(sample_channel, sample_length, sample_hash))
    refuse("fort.66 is missing, shorter than at the checkpoint, or has changed");

  random = generator;
  sys1 = system;
  pot1 = potential;
  grand.activity = activity;
  conf1.particle_count = particles;
  source coords{data, coordinates_at, true};
  for (std::int32_t i = 1; i <= particles; ++i) {
    conf1.x[i] = take_f64(coords);
    conf1.y[i] = take_f64(coords);
    conf1.z[i] = take_f64(coords);
  }
  run = restored;
  restore_report(report);
  // Later checkpoints of the continued run name the same input files.
  for (std::int32_t k = 0; k < count; ++k) inputs_read[k] = notes[k];
  inputs_count = count;
}

}  // namespace kalvitro
