// The checkpoint file: a header (magic text, format, program version,
// capacity, the size of every record it holds), the body, and an FNV-1a
// hash of all that precedes it.
//
// The body holds, in this order: the input files read at set-up (channel,
// length, hash), the sample file (length, hash), the shared records whole
// (the generator record, sys1, pot1, grand, the driver's run record with the
// adjust memory inside it, the flat-histogram record window1, the
// generator's decimation luxury1), the live part of conf1 (the count, then
// slots 1..count of x, of y and of z), and the report written so far. A
// record is stored as its bytes, so every field, present or added later, is
// saved and the continued run starts from the very same numbers; the sizes
// in the header refuse a checkpoint of a build whose records differ.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "driver/checkpoint.h"
#include "io/channels.h"
#include "io/readwindow.h"
#include "model/conf.h"
#include "model/grand.h"
#include "model/parameter.h"
#include "model/potential.h"
#include "model/system.h"
#include "model/window.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "random/random.h"

#ifndef KALVITRO_VERSION
#define KALVITRO_VERSION "unknown"
#endif

namespace kalvitro {
namespace {

constexpr char magic[] = "kalvitro checkpoint\n";
// 2: records stored whole, with their sizes in the header. 3: luxury1 added.
constexpr std::uint32_t format = 3;
// A checkpoint holds at most the coordinates, the report and a little more.
constexpr std::uint64_t size_limit =
    static_cast<std::uint64_t>(npmax) * 24u + sizeof(window_record) + (std::uint64_t{1} << 26);

// A record saved as its bytes must be a plain record: no pointers, no
// constructors, nothing whose meaning is not in its bytes. (A bool field
// would be wrong too: a damaged byte would not be a valid bool.)
template <typename T>
constexpr bool plain_record = std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>;
static_assert(plain_record<random_record>, "random_record must stay a plain record");
static_assert(plain_record<sys1_record>, "sys1_record must stay a plain record");
static_assert(plain_record<pot1_record>, "pot1_record must stay a plain record");
static_assert(plain_record<grand_record>, "grand_record must stay a plain record");
static_assert(plain_record<run_record>, "run_record must stay a plain record");
static_assert(plain_record<window_record>, "window_record must stay a plain record");
static_assert(offsetof(window_record, active) == 0 && offsetof(window_record, n_min) == 4 &&
                  offsetof(window_record, n_max) == 8,
              "the checkpoint reader checks window1's head: active, n_min, n_max first");
static_assert(plain_record<luxury_record>, "luxury_record must stay a plain record");
static_assert(plain_record<conf1_record>, "conf1_record must stay a plain record");
// conf1 is saved by its live part only: the count and the three coordinate
// arrays. A field added to conf1 must be added to that part here.
static_assert(sizeof(conf1_record) ==
                  (3 * sizeof(conf1_record::x) + sizeof(std::int32_t) + alignof(conf1_record) - 1) /
                      alignof(conf1_record) * alignof(conf1_record),
              "conf1 holds more than x, y, z and particle_count: save the new field in the "
              "checkpoint's live part of conf1");

// A record saved whole: where it lives and how many bytes it has.
struct saved_record {
  const char* name;
  void* address;
  std::size_t size;
};
template <typename T>
saved_record saved(const char* name, T& record) {
  return {name, &record, sizeof(T)};
}
constexpr int record_count = 7;
// Places in the list of the records whose values the reader checks.
constexpr int random_place = 0;
constexpr int run_place = 4;
constexpr int window_place = 5;
constexpr int luxury_place = 6;
// The records in file order; `run` is the driver's run record. A shared
// record added to the program is added here, and nowhere else.
void records_of(run_record& run, saved_record (&list)[record_count]) {
  list[random_place] = saved("random", random);
  list[1] = saved("sys1", sys1);
  list[2] = saved("pot1", pot1);
  list[3] = saved("grand", grand);
  list[run_place] = saved("run", run);
  list[window_place] = saved("window1", window1);
  list[luxury_place] = saved("luxury1", luxury1);
}

struct input_note {
  int channel;
  std::uint64_t length;
  std::uint64_t hash;
};
constexpr int input_capacity = 4;
input_note inputs_read[input_capacity];
int inputs_count;

// ---- writing ----
void put_raw(std::string& out, const void* p, std::size_t n) {
  out.append(static_cast<const char*>(p), n);
}
void put_u64(std::string& out, std::uint64_t v) {
  put_raw(out, &v, sizeof v);
}
void put_i32(std::string& out, std::int32_t v) {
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
// Skips n bytes, returning where they begin (in.ok false if they are not there).
std::size_t skip(source& in, std::size_t n) {
  const std::size_t at = in.position;
  if (!in.ok || in.data.size() - in.position < n)
    in.ok = false;
  else
    in.position += n;
  return at;
}
std::uint64_t take_u64(source& in) {
  std::uint64_t v;
  take_raw(in, &v, sizeof v);
  return v;
}
std::int32_t take_i32(source& in) {
  std::int32_t v;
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
  std::snprintf(message, sizeof message, " %s: %s %s: %s", error_word, checkpoint_refused,
                checkpoint_file_name, why);
  fatal_stop(message);
}

[[noreturn]] void refuse_samples() {
  refuse((channel_file_name(sample_channel) +
          " is missing, shorter than at the checkpoint, or has changed")
             .c_str());
}

// The sample file's length and hash at the accepted checkpoint.
std::uint64_t samples_length;
std::uint64_t samples_hash;

// Whether the sample file begins with `length` bytes of hash `hash` (with
// nothing written at the checkpoint, whatever it holds is cut away).
bool samples_as_at_checkpoint(std::uint64_t length, std::uint64_t hash) {
  if (length == 0) return true;
  std::uint64_t found_length = 0;
  std::uint64_t found_hash = 0;
  return hash_file(channel_file_name(sample_channel).c_str(), length, found_length, found_hash) &&
         found_length == length && found_hash == hash;
}

}  // namespace

void note_inputs() {
  const int channels[input_capacity] = {run_file_channel, model_file_channel, start_conf_channel,
                                        window_channel};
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
  run_record run_copy = run;
  saved_record records[record_count];
  records_of(run_copy, records);

  std::string out;
  out.reserve(4096 + static_cast<std::size_t>(conf1.particle_count) * 24u + report_so_far().size());
  put_raw(out, magic, sizeof magic - 1);
  put_i32(out, static_cast<std::int32_t>(format));
  put_string(out, KALVITRO_VERSION);
  put_i32(out, npmax);
  put_i32(out, record_count + 1);
  for (const saved_record& r : records) put_u64(out, r.size);
  put_u64(out, sizeof(conf1_record));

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

  for (const saved_record& r : records) put_raw(out, r.address, r.size);
  const std::size_t live = static_cast<std::size_t>(conf1.particle_count) * sizeof(double);
  put_i32(out, conf1.particle_count);
  put_raw(out, &conf1.x[1], live);
  put_raw(out, &conf1.y[1], live);
  put_raw(out, &conf1.z[1], live);

  put_string(out, report_so_far());
  put_u64(out, hash_bytes(hash_start, out.data(), out.size()));
  replace_file(checkpoint_file_name, out);
}

void read_checkpoint(run_record& run) {
  std::string data;
  std::string why;
  if (!read_whole_file(checkpoint_file_name, data, size_limit, why)) refuse(why.c_str());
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
    // The version as the file holds it, shown printable: a damaged one
    // must not break the message's one line.
    std::string shown = version.substr(0, 64);
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    char why[256];
    std::snprintf(why, sizeof why, "written by kalvitro %s, this is %s", shown.c_str(),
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
  // The records must have the sizes of this build's: a record with a field
  // more or less is another program, whatever its version says.
  run_record restored{};
  saved_record records[record_count];
  records_of(restored, records);
  if (take_i32(in) != record_count + 1) refuse("written by a build with other records");
  for (int k = 0; k <= record_count; ++k) {
    const std::uint64_t size = take_u64(in);
    const char* name = k < record_count ? records[k].name : "conf1";
    const std::uint64_t own = k < record_count ? records[k].size : sizeof(conf1_record);
    if (!in.ok) refuse("the file is damaged");
    if (size != own) {
      char why[256];
      std::snprintf(why, sizeof why,
                    "written by a build with other records (%s has %llu bytes there, %llu here)",
                    name, static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(own));
      refuse(why);
    }
  }

  // The input files must be those the run started from.
  const std::int32_t count = take_i32(in);
  if (!in.ok || count < 0 || count > input_capacity) refuse("the file is damaged");
  input_note notes[input_capacity] = {};
  for (std::int32_t k = 0; k < count; ++k) {
    const std::int32_t channel = take_i32(in);
    const std::uint64_t length = take_u64(in);
    const std::uint64_t hash = take_u64(in);
    notes[k] = input_note{channel, length, hash};
    if (!in.ok || channel < 0 || channel > max_channel) refuse("the file is damaged");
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
  // A window file makes a run a flat-histogram run: one that appeared after
  // a plain run started would be ignored by the continued run.
  bool window_read = false;
  for (std::int32_t k = 0; k < count; ++k) window_read |= notes[k].channel == window_channel;
  if (!window_read && window_file_present()) {
    char window_name[32];
    channel_file_name(window_channel, window_name, sizeof window_name);
    char why[256];
    std::snprintf(why, sizeof why,
                  "%s is present, but the run started without it (a plain run); remove it to "
                  "continue",
                  window_name);
    refuse(why);
  }
  const std::uint64_t sample_length = take_u64(in);
  const std::uint64_t sample_hash = take_u64(in);

  // The records are read into copies first: the shared ones change only
  // once everything has been checked.
  std::size_t record_at[record_count];
  for (int k = 0; k < record_count; ++k) record_at[k] = skip(in, records[k].size);
  random_record generator{};
  luxury_record decimation{};
  // The head of window1: whether it is active and its window.
  std::int32_t window_head[3] = {};
  if (in.ok) {
    std::memcpy(&generator, data.data() + record_at[random_place], sizeof generator);
    std::memcpy(&restored, data.data() + record_at[run_place], sizeof restored);
    std::memcpy(window_head, data.data() + record_at[window_place], sizeof window_head);
    std::memcpy(&decimation, data.data() + record_at[luxury_place], sizeof decimation);
  }
  const std::int32_t particles = take_i32(in);
  // The generator's numbers lie in [0, 1) and its borrow is 0 or 2^-24: a
  // table holding anything else (NaN, say) would draw numbers no slot
  // choice can convert.
  bool numbers = generator.borrow == 0.0 || generator.borrow == 0x1p-24;
  for (int k = 1; k <= 24; ++k)
    numbers = numbers && generator.lags[k] >= 0.0 && generator.lags[k] < 1.0;
  // Values that would index outside the arrays are refused, even in a file
  // whose hash is right; so is a generator whose two lags are not 14 slots
  // apart, a state no run reaches (the discarding steps rely on it).
  if (!in.ok || !numbers || particles < 0 || particles > npmax || generator.lag_i < 1 || generator.lag_i > 24 ||
      generator.lag_j != (generator.lag_i + 9) % 24 + 1 || decimation.block < 0 ||
      decimation.block > luxury_max_block || decimation.used < 0 || decimation.used > 24)
    refuse("the file is damaged");
  // A window indexes the arrays of window1 by the count.
  if (window_head[0] != 0 &&
      (window_head[1] < 0 || window_head[2] < window_head[1] || window_head[2] >= npmax ||
       particles < window_head[1] || particles > window_head[2]))
    refuse("the file is damaged");
  const std::size_t live = static_cast<std::size_t>(particles) * sizeof(double);
  const std::size_t x_at = skip(in, live);
  const std::size_t y_at = skip(in, live);
  const std::size_t z_at = skip(in, live);
  const std::string report = take_string(in);
  // A phase of no cycles (a count of 0 or below) is checkpointed at cycle 0.
  const std::int32_t cycles = restored.phase == 1 ? restored.equil_cycles : restored.prod_cycles;
  if (!in.ok || in.position != data.size() || restored.phase < 1 || restored.phase > 2 ||
      restored.cycle < 0 || restored.cycle > (cycles > 0 ? cycles : 0))
    refuse("the file is damaged");

  // Last check: the sample file must begin with what the checkpoint saw
  // (resume_samples cuts away the lines written after it).
  if (!samples_as_at_checkpoint(sample_length, sample_hash)) refuse_samples();
  samples_length = sample_length;
  samples_hash = sample_hash;

  records_of(run, records);
  for (int k = 0; k < record_count; ++k)
    std::memcpy(records[k].address, data.data() + record_at[k], records[k].size);
  conf1.particle_count = particles;
  std::memcpy(&conf1.x[1], data.data() + x_at, live);
  std::memcpy(&conf1.y[1], data.data() + y_at, live);
  std::memcpy(&conf1.z[1], data.data() + z_at, live);
  restore_report(report);
  // Later checkpoints of the continued run name the same input files.
  for (std::int32_t k = 0; k < count; ++k) inputs_read[k] = notes[k];
  inputs_count = count;
}

void resume_samples() {
  if (!resume_channel(sample_channel, samples_length, samples_hash)) refuse_samples();
}

}  // namespace kalvitro
