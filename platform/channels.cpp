// Output channels. Channel 6 is standard output; channel n is "fort.n".
//
// A file channel collects whole lines in its own buffer and hands them to
// the file with write(2) in whole lines only, so what is on disk always ends
// at a line end: after a kill (each write stays within one page of the file
// where a line allows, see line_piece), and after a full disk too (a short
// write is cut back to the last line end that was complete before it). A channel that its
// writer asked to replace (write_replacing) goes to "fort.n.tmp", flushed to
// disk and renamed over "fort.n" at the rewind; a replacement that fails is
// removed, and the file it was to replace stays as it was.
//
// The report (channel 6) goes to standard output and, once report_to_file
// has named it, to the report file as well: that file is the channel's file
// record, written like any other file channel.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"

namespace kalvitro {
namespace {

constexpr size_t buffer_limit = 1 << 16;  // bytes of whole lines held before a write

struct output_channel {
  int fd;                // open file descriptor, or -1 before the first write
  bool open;             // fd is valid
  bool replacing;        // lines go to the .tmp file, renamed at the rewind
  std::string pending;   // whole lines not yet written
  std::uint64_t length;  // bytes of the file on disk, all whole lines
  std::uint64_t hash;    // FNV-1a of those bytes
};
output_channel outputs[max_channel + 1];

// Everything written on standard output so far: a checkpoint keeps it, so a
// continued run can give the whole report again.
std::string report_copy;
// The report file's name, once report_to_file has given it.
char report_file[64];

void output_name(int channel, char* out, int capacity) {
  char base[64];
  if (channel == report_channel)
    std::snprintf(base, sizeof base, "%s", report_file);
  else
    channel_file_name(channel, base, sizeof base);
  std::snprintf(out, static_cast<size_t>(capacity), "%s",
                outputs[channel].replacing ? replacement_name(base).c_str() : base);
}

// Closes an unfinished replacement and removes it: it is never renamed.
void drop_replacement(int channel) {
  output_channel& ch = outputs[channel];
  if (!ch.replacing || !ch.open) return;
  char name[80];
  output_name(channel, name, sizeof name);
  ::close(ch.fd);
  ::unlink(name);
  ch.fd = -1;
  ch.open = false;
  ch.replacing = false;
  ch.pending.clear();
}

// A failed write ends the run. The fatal stop then writes out the lines the
// other file channels still hold, and names any file that lost lines too.
[[noreturn]] void write_failed(int channel, const char* what, int error) {
  char name[80];
  output_name(channel, name, sizeof name);
  outputs[channel].pending.clear();
  drop_replacement(channel);
  char message[256];
  std::snprintf(message, sizeof message, " ERROR: cannot %s %s: %s", what, name,
                std::strerror(error));
  fatal_stop(message);
}

output_channel& open_output(int channel) {
  if (channel < 0 || channel > max_channel) fatal_stop(" ERROR: channel number out of range");
  output_channel& ch = outputs[channel];
  if (!ch.open) {
    char name[80];
    output_name(channel, name, sizeof name);
    ch.fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (ch.fd < 0) write_failed(channel, "open", errno);
    ch.open = true;
    ch.length = 0;
    ch.hash = hash_start;
    ch.pending.clear();
    ch.pending.reserve(buffer_limit + line_capacity + 1);
  }
  return ch;
}

// The system's page: the unit in which the kernel copies a write into a file.
size_t page_size() {
  static const size_t page = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<size_t>(p) : size_t{4096};
  }();
  return page;
}

// Writes the pending whole lines, in pieces that keep the file at a line end
// if the process is killed (line_piece); false (the lines not yet written
// dropped, errno set) when the file does not take them all: a short write
// (a full disk) is cut back to where the file ended before that piece, so
// it still ends at a line end.
bool write_pending(output_channel& ch) {
  if (!ch.open || ch.pending.empty()) return true;
  const char* text = ch.pending.data();
  size_t left = ch.pending.size();
  bool written = true;
  while (left > 0) {
    const size_t n = line_piece(text, left, ch.length, page_size());
    if (!write_all(ch.fd, text, n)) {
      const int error = errno;
      if (::ftruncate(ch.fd, static_cast<off_t>(ch.length)) != 0) {
        // the caller names the file either way
      }
      errno = error;
      written = false;
      break;
    }
    ch.hash = hash_bytes(ch.hash, text, n);
    ch.length += n;
    text += n;
    left -= n;
  }
  ch.pending.clear();
  return written;
}

void flush_pending(int channel) {
  if (!write_pending(outputs[channel])) write_failed(channel, "write", errno);
}

// Set by note_hang_up, from a signal handler.
volatile std::sig_atomic_t hung_up = 0;
// Standard output went away with the terminal after a hang-up: nothing more
// is written there.
bool output_lost = false;

// A write on standard output failed (a full disk behind a redirection, a
// closed terminal): the run stops at once rather than compute a report
// nobody gets. Standard error says so, and the report file if there is one.
// After a hang-up, a terminal or reader that went away is no error
// (note_hang_up): standard output is left alone from then on.
void report_failed(int error) {
  if (hung_up != 0 && (error == EIO || error == EPIPE)) {
    output_lost = true;
    std::clearerr(stdout);
    return;
  }
  char message[256];
  std::snprintf(message, sizeof message, " ERROR: cannot write the report on standard output: %s",
                std::strerror(error));
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  fatal_stop(message);
}

// Whether standard output still takes the report.
bool output_kept() {
  return !output_lost;
}

// Ends an open output file after its last line; a replacement is flushed to
// disk before it is renamed, so the rename never exposes a file whose data
// a power loss could still take away.
void close_output(int channel) {
  output_channel& ch = outputs[channel];
  flush_pending(channel);
  if (ch.replacing && ::fsync(ch.fd) != 0) write_failed(channel, "write", errno);
  const int fd = ch.fd;
  ch.open = false;
  ch.fd = -1;
  if (::close(fd) != 0) write_failed(channel, "write", errno);
}

}  // namespace

// The rule itself, with no allocation: the fatal stop names files with it.
void channel_file_name(int channel, char* out, int capacity) {
  std::snprintf(out, static_cast<size_t>(capacity), "fort.%d", channel);
}

std::string channel_file_name(int channel) {
  char name[32];
  channel_file_name(channel, name, sizeof name);
  return name;
}

size_t line_piece(const char* text, size_t n, std::uint64_t length, size_t page) {
  const size_t room = page - static_cast<size_t>(length % page);
  if (n <= room) return n;
  for (size_t k = room; k > 0; --k)
    if (text[k - 1] == '\n') return k;
  const void* end = std::memchr(text + room, '\n', n - room);
  return end == nullptr ? n : static_cast<size_t>(static_cast<const char*>(end) - text) + 1;
}

void write_replacing(int channel) {
  if (channel < 0 || channel > max_channel || channel == report_channel) return;
  if (!outputs[channel].open) outputs[channel].replacing = true;
}

void write_line(int channel, const text_line& line) {
  const size_t n = static_cast<size_t>(line.length);
  if (channel == report_channel) {
    report_copy.append(line.text, n);
    report_copy.push_back('\n');
    // Standard output is buffered: a failure shows when the buffer is
    // written, here or at the next flush.
    if (output_kept() &&
        (std::fwrite(line.text, 1, n, stdout) != n || std::fputc('\n', stdout) == EOF))
      report_failed(errno);
    if (!outputs[channel].open) return;
  }
  output_channel& ch = open_output(channel);
  ch.pending.append(line.text, n);
  ch.pending.push_back('\n');
  if (ch.pending.size() >= buffer_limit) flush_pending(channel);
}

void write_empty_line(int channel) {
  text_line line;
  line.length = 0;
  write_line(channel, line);
}

void flush_channel(int channel) {
  if (channel == report_channel && output_kept() &&
      (std::fflush(stdout) != 0 || std::ferror(stdout) != 0))
    report_failed(errno);
  if (channel < 0 || channel > max_channel) return;
  flush_pending(channel);
}

void sync_channel(int channel) {
  flush_channel(channel);
  if (channel < 0 || channel > max_channel || !outputs[channel].open) return;
  output_channel& ch = outputs[channel];
  // A device or a pipe in the file's place has no disk to reach.
  struct stat info {};
  if (::fstat(ch.fd, &info) == 0 && S_ISREG(info.st_mode) && ::fsync(ch.fd) != 0)
    write_failed(channel, "write", errno);
}

void report_to_file(const char* name) {
  output_channel& ch = outputs[report_channel];
  if (ch.open) return;
  std::snprintf(report_file, sizeof report_file, "%s", name);
  // Written beside and renamed into place: an earlier report in the folder
  // is replaced whole, never left torn.
  ch.replacing = true;
  open_output(report_channel);
  ch.pending = report_copy;
  close_output(report_channel);
  char temp[80];
  output_name(report_channel, temp, sizeof temp);
  ch.replacing = false;
  const int fd = ::open(temp, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 || std::rename(temp, report_file) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp);
    char message[256];
    std::snprintf(message, sizeof message, " ERROR: cannot write %s: %s", report_file,
                  std::strerror(error));
    fatal_stop(message);
  }
  ch.fd = fd;
  ch.open = true;
  ch.length = report_copy.size();
  ch.pending.clear();
}

void close_channels() {
  // A report that could not be written (a full disk behind a redirection)
  // must not end as a success.
  if (output_kept() && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0))
    report_failed(errno);
  for (int channel = 0; channel <= max_channel; ++channel) {
    rewind_input(channel);
    if (outputs[channel].open) close_output(channel);
  }
}

void rewind_channel(int channel) {
  if (channel == report_channel || channel < 0 || channel > max_channel) return;
  if (rewind_input(channel)) return;
  if (!outputs[channel].open) open_output(channel);  // a rewind of nothing leaves an empty file
  // Closing ends the file after its last line; the next write opens it anew
  // from the beginning.
  close_output(channel);
  if (outputs[channel].replacing) {
    char from[80];
    char to[80];
    output_name(channel, from, sizeof from);
    channel_file_name(channel, to, sizeof to);
    outputs[channel].replacing = false;
    if (std::rename(from, to) != 0) {
      const int error = errno;
      // Never renamed into place, so removed: the file it was to replace
      // stays as it was.
      ::unlink(from);
      char message[256];
      std::snprintf(message, sizeof message, " ERROR: cannot rename %s to %s: %s", from, to,
                    std::strerror(error));
      fatal_stop(message);
    }
  }
}

namespace {
void note_lost(int channel, char* lost, size_t capacity) {
  const size_t used = std::strlen(lost);
  char name[80];
  output_name(channel, name, sizeof name);
  std::snprintf(lost + used, capacity - used, "; %s lost its last lines", name);
}
}  // namespace

void settle_outputs(char* lost, size_t capacity) {
  lost[0] = '\0';
  for (int channel = 0; channel <= max_channel; ++channel) {
    if (channel == report_channel) continue;
    // A replacement not yet complete is never renamed into place.
    drop_replacement(channel);
    if (!write_pending(outputs[channel])) note_lost(channel, lost, capacity);
  }
}

void settle_report_file(const char* message, char* lost, size_t capacity) {
  output_channel& ch = outputs[report_channel];
  drop_replacement(report_channel);
  if (!ch.open) return;
  ch.pending.append(message);
  ch.pending.append(lost);
  ch.pending.push_back('\n');
  if (!write_pending(ch)) note_lost(report_channel, lost, capacity);
}

void channel_position(int channel, std::uint64_t& length, std::uint64_t& hash) {
  output_channel& ch = outputs[channel];
  if (!ch.open) {
    length = 0;
    hash = hash_start;
    return;
  }
  flush_pending(channel);
  length = ch.length;
  hash = ch.hash;
}

bool resume_channel(int channel, std::uint64_t length, std::uint64_t hash) {
  char name[32];
  channel_file_name(channel, name, sizeof name);
  std::uint64_t found_length = 0;
  std::uint64_t found_hash = 0;
  // Nothing written yet: the file starts afresh, as it did at the checkpoint.
  if (length != 0 && !hash_file(name, length, found_length, found_hash)) return false;
  if (length != 0 && (found_length != length || found_hash != hash)) return false;
  const int fd = ::open(name, O_WRONLY | O_CLOEXEC | (length == 0 ? O_CREAT : 0), 0644);
  if (fd < 0) return false;
  // Lines written after the checkpoint are cut away: the continued run
  // writes them again.
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0 ||
      ::lseek(fd, 0, SEEK_END) != static_cast<off_t>(length)) {
    ::close(fd);
    return false;
  }
  output_channel& ch = outputs[channel];
  ch.fd = fd;
  ch.open = true;
  ch.replacing = false;
  ch.length = length;
  ch.hash = hash;
  ch.pending.clear();
  ch.pending.reserve(buffer_limit + line_capacity + 1);
  return true;
}

void restore_report(const std::string& text) {
  report_copy = text;
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void note_hang_up() {
  hung_up = 1;
}

const std::string& report_so_far() {
  return report_copy;
}

}  // namespace kalvitro
