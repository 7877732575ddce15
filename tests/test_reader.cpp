// The free-format reader: its rules and its errors.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/helpers.h"

// flock as this test program sees it: the system's, or a failure with the
// error a test sets (a file system without locks cannot be had here).
namespace {
int flock_failure = 0;
}  // namespace
extern "C" int flock(int fd, int operation) {
  if (flock_failure != 0) {
    errno = flock_failure;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace kalvitro {
namespace {

using test::TempDir;
using test::write_file;

TEST(Reader, ValuesGoOnToTheNextLineAndTheRestIsDiscarded) {
  TempDir dir;
  write_file("fort.15",
             "header with 1 2 3, anything\n"
             "  1,2 , 3\n"
             "4  5 6 extra words ignored\n"
             "7\n");
  read_header(15);
  read_begin(15);
  EXPECT_EQ(read_int(15, "a"), 1);
  EXPECT_EQ(read_int(15, "b"), 2);
  EXPECT_EQ(read_int(15, "c"), 3);
  EXPECT_EQ(read_int(15, "d"), 4);  // the line ran out: the read went on
  // A new read starts on a fresh line: 5, 6 and the words are dropped.
  read_begin(15);
  EXPECT_EQ(read_int(15, "e"), 7);
  rewind_channel(15);
}

TEST(Reader, AcceptedForms) {
  TempDir dir;
  write_file("fort.15",
             "+12\t-7\r\n"
             "1.5 -2.5e-3 1.0D0 3d2 42 .5 5. +1E+2\n"
             "T f .TRUE. .false. True Fx t.\n");
  read_begin(15);
  EXPECT_EQ(read_int(15, "a"), 12);
  EXPECT_EQ(read_int(15, "b"), -7);
  read_begin(15);
  const double expected[] = {1.5, -2.5e-3, 1.0, 300.0, 42.0, 0.5, 5.0, 100.0};
  for (double x : expected) EXPECT_EQ(read_double(15, "x"), x);
  read_begin(15);
  const int logicals[] = {1, 0, 1, 0, 1, 0, 1};
  for (int v : logicals) EXPECT_EQ(read_logical(15, "l"), v);
  rewind_channel(15);
}

TEST(Reader, IntegerLimitsOf32Bits) {
  TempDir dir;
  write_file("fort.15", "2147483647 -2147483648\n");
  read_begin(15);
  EXPECT_EQ(read_int(15, "a"), 2147483647);
  EXPECT_EQ(read_int(15, "b"), -2147483647 - 1);
  rewind_channel(15);
}

TEST(Reader, RewindStartsAgainAtTheFirstLine) {
  TempDir dir;
  write_file("fort.11", "1\n2\n");
  read_begin(11);
  EXPECT_EQ(read_int(11, "a"), 1);
  rewind_channel(11);
  read_begin(11);
  EXPECT_EQ(read_int(11, "a"), 1);
  rewind_channel(11);
}

struct BadInput {
  const char* name;
  const char* text;
  char kind;  // i, d, l, h (header)
  const char* message;
  friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }
};

class ReaderErrors : public ::testing::TestWithParam<BadInput> {};

TEST_P(ReaderErrors, StopWithFileLineAndExpectation) {
  const BadInput& c = GetParam();
  TempDir dir;
  write_file("fort.15", c.text);
  EXPECT_FATAL(
      {
        read_header(15);
        read_begin(15);
        if (c.kind == 'i') read_int(15, "equil_cycles");
        if (c.kind == 'i') read_int(15, "prod_cycles");
        if (c.kind == 'd') read_double(15, "temperature");
        if (c.kind == 'l') read_logical(15, "use_tail");
        if (c.kind == 'h') read_header(15);
      },
      c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderErrors,
    ::testing::Values(
        BadInput{"word", "h\nten\n", 'i',
                 "^ ERROR: fort.15 line 2: expected an integer \\(equil_cycles\\), found 'ten'\n$"},
        BadInput{"real_for_int", "h\n1.5\n", 'i', "line 2: expected an integer .*found '1.5'"},
        BadInput{"too_big", "h\n2147483648\n", 'i',
                 "line 2: expected an integer within 32 bits \\(equil_cycles\\)"},
        BadInput{"too_small", "h\n-2147483649\n", 'i', "within 32 bits"},
        BadInput{"early_end", "h\n\n\n", 'i',
                 "fort.15 line 4: expected an integer \\(equil_cycles\\), found end of file"},
        BadInput{"no_data_line", "h\n", 'd',
                 "line 2: expected a number \\(temperature\\), found end"},
        BadInput{"nan", "h\nnan\n", 'd', "expected a number \\(temperature\\), found 'nan'"},
        BadInput{"inf", "h\nInfinity\n", 'd', "found 'Infinity'"},
        BadInput{"overflow", "h\n1e999\n", 'd', "within double range"},
        BadInput{"hex", "h\n0x10\n", 'd', "found '0x10'"},
        BadInput{"bare_exponent", "h\n1e\n", 'd', "found '1e'"},
        BadInput{"two_points", "h\n1.2.3\n", 'd', "found '1.2.3'"},
        BadInput{"empty_value", "h\n,1\n", 'd', "found an empty value"},
        BadInput{"double_comma", "h\n1,,2\n", 'i', "^ ERROR: fort.15 line 2: .*an empty value"},
        BadInput{"logical_word", "h\nyes\n", 'l',
                 "expected a logical \\(T or F\\) \\(use_tail\\), found 'yes'"},
        BadInput{"logical_digit", "h\n1\n", 'l', "found '1'"},
        BadInput{"logical_dot_only", "h\n.\n", 'l', "found '.'"},
        BadInput{"control_chars",
                 "h\n\x01"
                 "ab\n",
                 'i', "found '\\?ab'"},
        BadInput{"header_missing", "h\n", 'h',
                 "line 2: expected a line \\(header\\), found end of file"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST(Reader, LineNumberOfTheLastValueRead) {
  TempDir dir;
  write_file("fort.15", "header 1 2\n\n 1 2\n3\n\n4\n");
  EXPECT_EQ(read_line_number(15), 0);  // not open yet
  read_header(15);
  EXPECT_EQ(read_line_number(15), 0);  // a header holds no value
  read_begin(15);
  read_int(15, "a");
  EXPECT_EQ(read_line_number(15), 3);  // the empty line 2 was passed over
  read_int(15, "b");
  EXPECT_EQ(read_line_number(15), 3);
  read_int(15, "c");
  EXPECT_EQ(read_line_number(15), 4);
  read_begin(15);
  read_int(15, "d");
  EXPECT_EQ(read_line_number(15), 6);
  rewind_channel(15);
  EXPECT_EQ(read_line_number(15), 0);
}

// A file that never ends a line must not grow the line without bound.
TEST(Reader, LinesOfOneMegabyteAndNoLonger) {
  TempDir dir;
  const size_t limit = 1 << 20;
  write_file("fort.15", "7" + std::string(limit - 1, ' ') + "\n8\n");
  read_begin(15);
  EXPECT_EQ(read_int(15, "a"), 7);
  read_begin(15);
  EXPECT_EQ(read_int(15, "b"), 8);
  rewind_channel(15);
  write_file("fort.25", "h\n7" + std::string(limit, ' ') + "\n");
  EXPECT_FATAL(
      {
        read_header(25);
        read_begin(25);
        read_int(25, "a");
      },
      "^ ERROR: fort.25 line 2: expected a line of at most 1048576 characters, found a longer "
      "one\n$");
}

TEST(Reader, DirectoryOrFifoInPlaceOfTheFileHasItsOwnMessage) {
  TempDir dir;
  std::filesystem::create_directory("fort.15");
  EXPECT_FATAL(read_header(15), "^ ERROR: cannot read fort.15: it is a directory, not a file\n$");
  ASSERT_EQ(mkfifo("fort.25", 0600), 0);
  // Opening a FIFO would wait for a writer: the check comes first.
  EXPECT_FATAL(read_header(25),
               "^ ERROR: cannot read fort.25: it is a FIFO \\(named pipe\\), not a file\n$");
}

TEST(Reader, RefusedValueNamesFileLineRuleAndValue) {
  EXPECT_FATAL(refuse_value(15, 8, "temperature must be a positive number", -1.0),
               "^ ERROR: fort.15 line 8: temperature must be a positive number, found -1\n$");
  EXPECT_FATAL(refuse_value(11, 1, "box edge must be a positive number", 1e-320),
               "^ ERROR: fort.11 line 1: box edge must be a positive number, found 1e-320\n$");
}

// The parsers every reader shares, the program's and the tools': one table
// of forms and what each gives.
TEST(FileLayer, ParsersOfNumbersIntegersAndLogicals) {
  struct number_case {
    const char* text;
    parse_result result;
    double value;
  };
  const number_case numbers[] = {
      {"1.5", parse_result::ok, 1.5},       {"-2d3", parse_result::ok, -2000.0},
      {".5E-1", parse_result::ok, 0.05},    {"+7.", parse_result::ok, 7.0},
      {"1e-320", parse_result::ok, 1e-320}, {"1e400", parse_result::out_of_range, 0},
      {"nan", parse_result::bad_form, 0},   {"inf", parse_result::bad_form, 0},
      {"0x10", parse_result::bad_form, 0},  {"1e", parse_result::bad_form, 0},
      {"", parse_result::bad_form, 0},      {"1.5.2", parse_result::bad_form, 0},
  };
  for (const number_case& c : numbers) {
    double v = 0.0;
    EXPECT_EQ(parse_double(c.text, v), c.result) << c.text;
    if (c.result == parse_result::ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // The form has no length limit: a number of many digits (a value pasted
  // from a tool that prints all it has) is a number like any other.
  for (const std::string& text :
       {"1." + std::string(200, '0') + "1", std::string(150, '0') + "2.5e0"}) {
    double v = 0.0;
    EXPECT_EQ(parse_double(text, v), parse_result::ok) << text;
    EXPECT_EQ(v, text[0] == '1' ? 1.0 : 2.5) << text;
  }
  std::int32_t i = 0;
  EXPECT_EQ(parse_int32("+0042", i), parse_result::ok);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(parse_int32("-2147483648", i), parse_result::ok);
  EXPECT_EQ(parse_int32("2147483648", i), parse_result::out_of_range);
  EXPECT_EQ(parse_int32("4.0", i), parse_result::bad_form);
  EXPECT_EQ(parse_int32("", i), parse_result::bad_form);
  bool b = false;
  for (const char* t : {"T", ".true.", "True", "t"}) EXPECT_TRUE(parse_logical(t, b) && b) << t;
  for (const char* t : {"F", ".FALSE.", "f"}) EXPECT_TRUE(parse_logical(t, b) && !b) << t;
  for (const char* t : {"", ".", "x", "T1", ".T.."}) EXPECT_FALSE(parse_logical(t, b)) << t;
}

// A whole-file read (the checkpoint's) refuses what is no regular file with
// its reason, and a FIFO without waiting for a writer.
TEST(FileLayer, WholeFileReadRefusesFifoDirectoryAndDevice) {
  TempDir dir;
  std::string data, why;
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  EXPECT_FALSE(read_whole_file("fifo", data, 1000, why));
  EXPECT_EQ(why, "it is a FIFO (named pipe), not a file");
  std::filesystem::create_directory("folder");
  EXPECT_FALSE(read_whole_file("folder", data, 1000, why));
  EXPECT_EQ(why, "it is a directory, not a file");
  EXPECT_FALSE(read_whole_file("/dev/null", data, 1000, why));
  EXPECT_EQ(why, "it is a character device, not a file");
  write_file("big", std::string(1001, 'x'));
  EXPECT_FALSE(read_whole_file("big", data, 1000, why));
  EXPECT_EQ(why, "larger than 1000 bytes");
  write_file("small", "abc");
  EXPECT_TRUE(read_whole_file("small", data, 1000, why));
  EXPECT_EQ(data, "abc");
}

// A tool may read a pipe on purpose (file_use::stream), with the same line
// bound; a directory is refused either way.
TEST(FileLayer, StreamsAreReadWithTheLineBound) {
  TempDir dir;
  std::vector<std::string> lines;
  bool torn = false;
  std::string error;
  EXPECT_FALSE(read_text_lines("/dev/zero", file_use::stream, lines, torn, error));
  EXPECT_EQ(error,
            "/dev/zero line 1: expected a line of at most 1048576 characters, found a longer one");
  EXPECT_FALSE(read_text_lines("/dev/null", file_use::regular, lines, torn, error));
  EXPECT_EQ(error, "cannot read /dev/null: it is a character device, not a file");
  EXPECT_TRUE(read_text_lines("/dev/null", file_use::stream, lines, torn, error));
  EXPECT_TRUE(lines.empty());
  std::filesystem::create_directory("d");
  EXPECT_FALSE(read_text_lines("d", file_use::stream, lines, torn, error));
  EXPECT_EQ(error, "cannot read d: it is a directory, not a file");
  write_file("t", "a\nb");
  ASSERT_TRUE(read_text_lines("t", file_use::regular, lines, torn, error));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(torn);
}

// The lock query the tools use sees the lock a run takes.
TEST(FileLayer, FolderLockHeldIsSeenByTheQuery) {
  TempDir dir;
  EXPECT_FALSE(folder_lock_held("kalvitro.lock"));  // no file
  write_file("kalvitro.lock", "");
  EXPECT_FALSE(folder_lock_held("kalvitro.lock"));
  ASSERT_TRUE(lock_folder("kalvitro.lock"));
  EXPECT_TRUE(folder_lock_held("kalvitro.lock"));
}

// A lock held elsewhere is a folder in use; a lock that cannot be taken at
// all (a file system without locks) is said as such, not as a folder in use.
TEST(FileLayer, FolderThatCannotBeLockedIsNotCalledInUse) {
  TempDir dir;
  flock_failure = ENOLCK;
  EXPECT_FATAL(lock_folder("kalvitro.lock"),
               "^ ERROR: cannot lock kalvitro.lock: No locks available\n$");
  flock_failure = EWOULDBLOCK;
  EXPECT_FALSE(lock_folder("kalvitro.lock"));
  flock_failure = 0;
  EXPECT_TRUE(lock_folder("kalvitro.lock"));
}

// An atomic replacement that cannot be written names the temporary file and
// leaves the old file and no temporary.
TEST(FileLayer, FailedReplacementLeavesTheOldFile) {
  TempDir dir;
  write_file("kept", "old\n");
  std::filesystem::create_directory("kept.tmp");  // the temporary cannot be opened
  std::string error;
  EXPECT_FALSE(replace_file("kept", "new\n", error));
  EXPECT_EQ(error, "cannot write kept.tmp: Is a directory");
  EXPECT_EQ(test::read_file("kept"), "old\n");
  std::filesystem::remove("kept.tmp");
  EXPECT_TRUE(replace_file("kept", "new\n", error));
  EXPECT_EQ(test::read_file("kept"), "new\n");
  EXPECT_FALSE(std::filesystem::exists("kept.tmp"));
}

// Whether this process waits for a lock now: a blocked request in
// /proc/locks is shown with "->", and names the process.
bool lock_awaited() {
  const std::string locks = test::read_file("/proc/locks");
  const std::string pid = " " + std::to_string(::getpid()) + " ";
  for (size_t at = 0; at < locks.size();) {
    const size_t end = std::min(locks.find('\n', at), locks.size());
    const std::string line = locks.substr(at, end - at);
    if (line.find("->") != std::string::npos && line.find(pid) != std::string::npos) return true;
    at = end + 1;
  }
  return false;
}

// Two writers replace one file at once (two summaries of one sweep): the
// second waits while the first writes and renames its temporary, then
// writes its own. Without the wait it wrote over the first one's temporary
// and renamed it away, and the first failed with "cannot write kept: No
// such file or directory" (or put the second's half-written file in place).
TEST(FileLayer, ReplacementsOfOneFileTakeTurns) {
  if (!test::file_exists("/proc/locks")) GTEST_SKIP() << "no /proc here";
  TempDir dir;
  write_file("kept", "old\n");
  // The first writer, half-way: its temporary written, not yet renamed.
  const int first = ::open("kept.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(first, 0);
  ASSERT_EQ(::flock(first, LOCK_EX), 0);
  ASSERT_EQ(::write(first, "first\n", 6), 6);
  std::atomic<bool> second_done{false};
  bool second_ok = false;
  std::string second_error;
  std::thread second([&] {
    second_ok = replace_file("kept", "second\n", second_error);
    second_done = true;
  });
  // The second writer has either finished or is waiting for the first.
  EXPECT_TRUE(test::wait_until([&] { return second_done || lock_awaited(); }, 30));
  const bool renamed = std::rename("kept.tmp", "kept") == 0;
  ::close(first);
  second.join();
  EXPECT_TRUE(renamed) << "the first writer's temporary was taken away";
  EXPECT_TRUE(second_ok) << second_error;
  EXPECT_EQ(test::read_file("kept"), "second\n");
  EXPECT_FALSE(std::filesystem::exists("kept.tmp"));
}

// `kalvitro --continue` with a FIFO or a folder where the checkpoint should
// be: refused at once with the reason (a FIFO used to block the run for
// ever, a folder was called "File too large").
TEST(FileLayer, ContinueRefusesAFifoOrAFolderAsCheckpoint) {
  struct checkpoint_case {
    const char* name;
    void (*make)();
    const char* reason;
  };
  const checkpoint_case cases[] = {
      {"fifo", [] { ASSERT_EQ(mkfifo("kalvitro.checkpoint", 0600), 0); },
       "it is a FIFO (named pipe), not a file"},
      {"folder", [] { std::filesystem::create_directory("kalvitro.checkpoint"); },
       "it is a directory, not a file"},
  };
  for (const checkpoint_case& c : cases) {
    TempDir dir;
    test::RunParameters run;
    run.prod_cycles = 10;
    test::write_parameters(run, test::ModelParameters{});
    c.make();
    // `timeout` ends a run that waits on the FIFO instead of refusing it.
    const test::RunResult r =
        test::run_program("timeout", "10 '" + std::string(KALVITRO_BINARY) + "' --continue");
    EXPECT_EQ(r.exit_status, 1) << c.name;
    EXPECT_NE(r.output.find(std::string(" ERROR: cannot continue from kalvitro.checkpoint: ") +
                            c.reason + "\n"),
              std::string::npos)
        << c.name << ": " << r.output;
  }
}

TEST(Reader, MissingFileIsFatal) {
  TempDir dir;
  EXPECT_FATAL(read_header(25), "^ ERROR: cannot open fort.25: No such file or directory\n$");
}

}  // namespace
}  // namespace kalvitro
