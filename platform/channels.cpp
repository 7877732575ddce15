// Output channels. Channel 6 is standard output; channel n is "fort.n".
//
// Configuration channels are written atomically: lines go to "fort.n.tmp"
// in the same folder, and the rewind renames it over "fort.n". Every other
// file is written in place from its beginning, as a sequential file is.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

namespace kalvitro {
namespace {

struct output_channel {
  std::FILE* file;  // open stream, or null before the first write
};
output_channel outputs[max_channel + 1];

bool is_atomic(int channel) {
  return channel == 8 || channel == 21;
}

void write_failed(int channel, const char* what) {
  char name[32];
  channel_file_name(channel, name, sizeof name);
  char message[256];
  std::snprintf(message, sizeof message, " ERROR: cannot %s %s: %s", what, name,
                std::strerror(errno));
  fatal_stop(message);
}

void temp_name(int channel, char* out, int capacity) {
  std::snprintf(out, static_cast<size_t>(capacity), "fort.%d.tmp", channel);
}

std::FILE* open_output(int channel) {
  if (channel == 6) return stdout;
  if (channel < 0 || channel > max_channel) fatal_stop(" ERROR: channel number out of range");
  output_channel& ch = outputs[channel];
  if (ch.file == nullptr) {
    char name[32];
    if (is_atomic(channel))
      temp_name(channel, name, sizeof name);
    else
      channel_file_name(channel, name, sizeof name);
    ch.file = std::fopen(name, "w");
    if (ch.file == nullptr) write_failed(channel, "open");
  }
  return ch.file;
}

// Ends an open output file after its last line: flush and close, fatal if
// either fails.
void close_output(int channel) {
  std::FILE* f = outputs[channel].file;
  outputs[channel].file = nullptr;
  bool failed = std::fflush(f) != 0;
  failed = (std::fclose(f) != 0) || failed;
  if (failed) write_failed(channel, "write");
}

}  // namespace

void channel_file_name(int channel, char* out, int capacity) {
  std::snprintf(out, static_cast<size_t>(capacity), "fort.%d", channel);
}

void write_line(int channel, const text_line& line) {
  std::FILE* f = open_output(channel);
  size_t n = static_cast<size_t>(line.length);
  if (std::fwrite(line.text, 1, n, f) != n || std::fputc('\n', f) == EOF) {
    if (channel != 6) write_failed(channel, "write");
  }
}

void write_empty_line(int channel) {
  text_line line;
  line.length = 0;
  write_line(channel, line);
}

void flush_channel(int channel) {
  if (channel == 6) {
    std::fflush(stdout);
    return;
  }
  if (channel < 0 || channel > max_channel) return;
  std::FILE* f = outputs[channel].file;
  if (f != nullptr && std::fflush(f) != 0) write_failed(channel, "write");
}

void close_channels() {
  // A report that could not be written (a full disk behind a redirection)
  // must not end as a success; standard error is the only place left to say so.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, " ERROR: cannot write the report on standard output: %s\n",
                 std::strerror(errno));
    std::exit(1);
  }
  for (int channel = 0; channel <= max_channel; ++channel) {
    rewind_input(channel);
    if (outputs[channel].file != nullptr) close_output(channel);
  }
}

void rewind_channel(int channel) {
  if (channel == 6 || channel < 0 || channel > max_channel) return;
  if (rewind_input(channel)) return;
  if (outputs[channel].file == nullptr)
    open_output(channel);  // a rewind of nothing leaves an empty file
  // Closing ends the file after its last line; the next write opens it anew
  // from the beginning.
  close_output(channel);
  if (is_atomic(channel)) {
    char from[32];
    char to[32];
    temp_name(channel, from, sizeof from);
    channel_file_name(channel, to, sizeof to);
    if (std::rename(from, to) != 0) write_failed(channel, "replace");
  }
}

}  // namespace kalvitro
