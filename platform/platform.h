// What the program needs from its surroundings: the fatal stop, formatted
// fields, report lines, the channels (standard output and the fort.<n>
// files), the file layer (bounded text lines, hashes, atomic replacement,
// the folder lock), the parsers of values and the free-format reader. The
// tools use the file layer, the parsers and the reader too.
//
// Channel 6 is standard output; every other channel n is the file "fort.n"
// in the working directory, opened on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kalvitro {

// The channel of standard output, where the report goes.
inline constexpr int report_channel = 6;
// Channels run 0..max_channel.
inline constexpr int max_channel = 99;

// ---- The fatal stop -------------------------------------------------------
// Writes `message` as one line on standard output and ends the run with exit
// status 1. Files already written stay as they are.
[[noreturn]] void fatal_stop(const char* message);
// The same for a message that is the one item of a free-format line (so the
// line begins with one more blank).
[[noreturn]] void fatal_item(const char* item);

// ---- Formatted fields ---------------------------------------------------
// Each writes exactly `width` characters and a terminating NUL into `out`
// (which must hold width + 1 characters), following the classic rules:
// right-aligned, filled with asterisks when the value does not fit.
void format_i(char* out, std::int64_t value, int width);          // Iw
void format_f(char* out, double value, int width, int decimals);  // Fw.d
void format_e(char* out, double value, int width, int decimals);  // Ew.d

// ---- Report lines ---------------------------------------------------------
// A line is built piece by piece, then written on a channel. Formatted
// pieces stand as they are; free-format items each get one leading blank, so
// a free-format line begins with one blank and has one blank between items.
constexpr int line_capacity = 1024;
struct text_line {
  char text[line_capacity];  // the characters, not NUL-terminated
  int length;                // characters in use
};

void put_text(text_line& line, const char* text);
void put_i(text_line& line, std::int64_t value, int width);
void put_f(text_line& line, double value, int width, int decimals);
void put_e(text_line& line, double value, int width, int decimals);
void free_text(text_line& line, const char* text);
void free_int(text_line& line, std::int32_t value);
void free_double(text_line& line, double value);  // shortest round-trip form
void free_single(text_line& line, float value);   // shortest form that reads back as the same float

// Report lines on standard output. A text as it stands; a free-format line
// of one text item; a label followed by one I, F or E field; a line built
// piece by piece.
void report_text(const char* text);
void report_free(const char* text);
void report_i(const char* label, std::int64_t value, int width);
void report_f(const char* label, double value, int width, int decimals);
void report_e(const char* label, double value, int width, int decimals);
void report_line(const text_line& line);

// ---- Channels -------------------------------------------------------------
// Output: a file is opened (and so emptied) on its first write and written
// line by line. A failed write is fatal.
void write_line(int channel, const text_line& line);
// Makes the next file written on `channel` a replacement: its lines go to
// "fort.<n>.tmp" beside the target, and the rewind renames that over
// "fort.<n>", so a killed run never leaves a torn file. Called by a writer
// before its first line; it lasts until that file's rewind.
void write_replacing(int channel);
void write_empty_line(int channel);
// Ends the file after its last line and sets the channel back to the
// beginning: the next write starts the file afresh.
void rewind_channel(int channel);
// Pushes buffered lines of an output channel to its file.
void flush_channel(int channel);
// flush_channel, then the file's lines put on disk (fsync): a network file
// system may report a write that failed (a quota exceeded) only then or at
// the close. Stops the run as a failed write does.
void sync_channel(int channel);
// Closes every open channel, at the end of a run; an output file that cannot
// be completed is fatal.
void close_channels();
// From now on the report goes to the file `name` as well as to standard
// output: the report so far is written beside it and renamed over it (an
// earlier file of that name is replaced whole), and every later line is
// added in whole lines, written out at every flush of the report channel and
// at a fatal stop (whose message ends the file). A failed write on standard
// output stops the run at once with status 1.
void report_to_file(const char* name);
// A hang-up came (SIGHUP): the terminal that standard output may write to
// is gone. From now on a write there that fails as a vanished terminal or
// reader does (EIO, EPIPE) is no error: the report goes on in the report
// file and the checkpoint only, and the run stops at the next cycle boundary
// as the hang-up asks. Called from the signal handler (it only sets a flag).
void note_hang_up();
// Everything written on standard output since the start of the run.
const std::string& report_so_far();
// Writes `text` on standard output as the report so far, for a continued run.
void restore_report(const std::string& text);
// The file name that stands for `channel` ("fort.<channel>"): the one rule
// for the program and its tools.
std::string channel_file_name(int channel);
void channel_file_name(int channel, char* out, int capacity);

// Output file channels and what a checkpoint needs of them: the file's
// length in bytes and hash, after the lines it holds are written (0 and
// hash_start for a channel not written yet); and continuing a file after its
// first `length` bytes, which must have the hash `hash` (false, and nothing
// changed, when the file is shorter or differs).
void channel_position(int channel, std::uint64_t& length, std::uint64_t& hash);
bool resume_channel(int channel, std::uint64_t length, std::uint64_t hash);

// ---- The file layer ------------------------------------------------------
// Every file the program and its tools read or replace goes through these.
// Errors come back as text; the program ends with its fatal stop, the tools
// with their own one-line failure.
//
// One line-length bound for every reader of text: a line longer than this
// is refused, so a file that never ends a line (/dev/zero) ends with an
// error instead of exhausting memory.
inline constexpr std::size_t max_line_length = std::size_t{1} << 20;

// What a reader needs of the thing a path names. `regular`: a regular file
// (the program's inputs, the checkpoint, the files of a run folder); a
// directory, a FIFO, a device or a socket there is refused before anything
// waits on it. `stream`: a tool reading a pipe on purpose (/dev/stdin, a
// FIFO): anything but a directory, read with the same line bound.
enum class file_use { regular, stream };

// A text file read line by line.
struct text_file {
  std::FILE* file = nullptr;
  std::string name;
  long line_number = 0;  // lines read so far
  bool ended = true;     // the line read last ended with a line end
};
// Opens `name`; false with `error` ("cannot open NAME: reason", or "cannot
// read NAME: it is a directory, not a file").
bool open_text_file(const char* name, file_use use, text_file& file, std::string& error);
// The next line without its end: 1 for a line, 0 at the end of the file,
// -1 with `error` ("NAME line N: ...") for a line over the bound or a read
// error. A last line without its line end is returned with `ended` false.
int next_text_line(text_file& file, std::string& line, std::string& error);
void close_text_file(text_file& file);
// All the lines of a file, read as above; `torn` tells whether the last one
// has no line end (it is kept).
bool read_text_lines(const char* name, file_use use, std::vector<std::string>& lines, bool& torn,
                     std::string& error);

// FNV-1a hashes (64 bits): hash_bytes continues `hash` over `size` bytes; a
// hash begins at hash_start, the FNV offset basis.
inline constexpr std::uint64_t hash_start = 14695981039346656037ull;
std::uint64_t hash_bytes(std::uint64_t hash, const char* data, std::size_t size);
// Length and hash of the first `limit` bytes of a regular file (all of it
// when it is shorter); false when it cannot be read.
bool hash_file(const char* name, std::uint64_t limit, std::uint64_t& length, std::uint64_t& hash);
// A regular file of at most `limit` bytes, whole; false otherwise, with the
// reason in `why` ("it is a FIFO (named pipe), not a file", "No such file or
// directory", "larger than N bytes"). Nothing waits on a FIFO.
bool read_whole_file(const char* name, std::string& data, std::uint64_t limit, std::string& why);
bool read_whole_file(const char* name, std::string& data, std::uint64_t limit);
// Whether the program may write, replace or remove the file `name`: false,
// with `why` ("it is a directory, not a file"), when a directory, a FIFO or a
// socket is there (a write would fail, or wait for a reader, after the run
// has changed other files). Nothing there, a file, or a device (a link to
// /dev/null) is fine.
bool output_place(const char* name, std::string& why);
// "name.tmp": where the program writes a file it replaces whole, before
// renaming it over `name`. A run killed meanwhile leaves it behind; it is
// never read.
std::string replacement_name(const char* name);
// Replaces `name` by `data` atomically: written to replacement_name(name),
// flushed to disk, renamed over it; on failure the old file stays, the
// temporary is removed and `error` says what failed ("cannot write
// NAME.tmp: reason"). Two processes replacing one file at once (two
// summaries of one sweep) take turns: neither renames the other's
// half-written temporary.
bool replace_file(const char* name, const std::string& data, std::string& error);
// The same, with a failure fatal.
void replace_file(const char* name, const std::string& data);
// Takes the exclusive lock on the file `name` (created if missing) for the
// life of the process; false when another process holds it, a fatal stop
// naming the file and the reason when it cannot be locked at all (a file
// system without locks) or opened. A descriptor of
// that file handed down locked by the starter (its number in the environment
// variable inherited_lock_variable, platform/names.h) is taken instead.
bool lock_folder(const char* name);
// Opens /dev/null for reading in place of each standard stream (0, 1, 2)
// the process was started without, before anything else is opened: no file
// the program opens then takes a stream's number (the report, or a message
// on standard error, would be written into it). Reads of such a stream end
// at once and writes fail, so a closed standard output is a report that
// cannot be written.
void hold_standard_streams();
// Whether some process holds the lock of lock_folder on `name` now (false
// when the file does not exist).
bool folder_lock_held(const char* name);

// ---- Parsers of values ------------------------------------------------------
// The forms every reader accepts, the program's and the tools'. Integers:
// an optionally signed digit string (leading zeros allowed) within 32 bits.
// Numbers: [sign] digits [. digits] [exponent letter E, e, D or d, [sign]
// digits], at least one mantissa digit, finite as a double (no nan, inf or
// hex). Logicals: T or F in either case, with an optional leading period and
// trailing letters (.TRUE., false, t).
enum class parse_result { ok, bad_form, out_of_range };
parse_result parse_int32(std::string_view text, std::int32_t& value);
parse_result parse_double(std::string_view text, double& value);
bool parse_logical(std::string_view text, bool& value);

// ---- Free-format reader -------------------------------------------------
// A read starts at the beginning of the next line and takes its values in
// order, going on to further lines when a line runs out; whatever is left on
// the last line it touched is discarded when the next read begins (a further
// number there gets a warning from the program's parameter reads: free_end). Values
// are separated by blanks, tabs, carriage returns or commas. A missing file,
// an early end of file or a value of the wrong kind is fatal, with a message
// naming the file, the line and the value expected (`name`). So is a line
// longer than max_line_length, and anything but a regular file in its place.
//
// The same reader for a file named by a path, for the tools (and the
// channels above): each call returns false with the message, without the
// " ERROR: " the program puts before it ("NAME line N: expected ...").
struct free_reader {
  text_file file;
  std::string text;          // the current line, without its end
  int line_number = 0;       // 1-based number of the current line; 0 before the first
  int value_line = 0;        // line of the last value taken; 0 before the first
  std::size_t position = 0;  // next character of `text` to scan
  bool after_value = false;  // a value was taken since the last separator comma
  bool need_line = true;     // the next value must come from a fresh line
};
bool free_open(const char* name, file_use use, free_reader& reader, std::string& error);
void free_close(free_reader& reader);
bool free_header(free_reader& reader, std::string& error);
// As free_header, after skipping blank lines; `found` false at the end of the file.
bool free_optional_header(free_reader& reader, bool& found, std::string& error);
void free_begin(free_reader& reader);
bool free_int(free_reader& reader, const char* name, std::int32_t& value, std::string& error);
bool free_double(free_reader& reader, const char* name, double& value, std::string& error);
bool free_logical(free_reader& reader, const char* name, std::int32_t& value, std::string& error);
// Ends a read whose last value was `name`: false, with a note saying so,
// when the rest of that value's line holds another number. Such a number is
// ignored, as all that follows a read's last value is, but it is likely a
// misreading the user should hear of: "2,5" meant as 2.5 is the two values
// 2 and 5, and every value after it shifts by one. Text after the values (a
// comment) gives no note.
bool free_end(free_reader& reader, const char* name, std::string& note);

void read_header(int channel);  // a read of no values: skips one whole line
// A header line that may be absent: skips blank lines, then one whole line
// and returns true; false at the end of the file.
bool read_optional_header(int channel);
void read_begin(int channel);   // starts a read of values
std::int32_t read_int(int channel, const char* name);
double read_double(int channel, const char* name);
// Ends a read of values, as free_end: a further number on the line is
// ignored, with a warning on standard error (the report is unchanged).
// Returns true when it warned.
bool read_end(int channel, const char* name);
std::int32_t read_logical(int channel, const char* name);  // 1 for true, 0 for false
// True once the input file of `channel` has been opened in this run.
bool input_was_opened(int channel);
// The line number of the value read last on `channel`, for messages about
// that value; 0 when the channel is not open or has given no value yet.
int read_line_number(int channel);
// Refuses a value that was read well but breaks a rule of the input: one
// line " ERROR: fort.<n> line <line_number>: <rule>, found <value>", exit
// status 1.
[[noreturn]] void refuse_value(int channel, int line_number, const char* rule, double found);

}  // namespace kalvitro
