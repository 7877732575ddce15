// Output channels: files replaced from their beginning, configuration files
// replaced atomically (a replacement that fails is removed), the report file
// beside standard output, failures fatal.
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"
#include "tests/helpers.h"

namespace kalvitro {
namespace {

using test::file_exists;
using test::read_file;
using test::TempDir;

void write_text(int channel, const char* text) {
  text_line line{};
  put_text(line, text);
  write_line(channel, line);
}

TEST(Channels, ReplacementIsRenamedWholeAtTheRewind) {
  TempDir dir;
  write_replacing(8);
  for (int k = 0; k < 120; ++k) write_text(8, "long");
  rewind_channel(8);
  EXPECT_EQ(read_file("fort.8").size(), 120u * 5u);
  write_replacing(8);
  write_text(8, "short");
  write_text(8, "short");
  // Until the rewind the old configuration stands complete.
  EXPECT_EQ(read_file("fort.8").size(), 120u * 5u);
  rewind_channel(8);
  EXPECT_EQ(read_file("fort.8"), "short\nshort\n");
  EXPECT_FALSE(file_exists("fort.8.tmp"));
}

TEST(Channels, FirstWriteReplacesAnEarlierRunsFile) {
  TempDir dir;
  test::write_file("fort.66", "old sample 1\nold sample 2\nold sample 3\n");
  write_text(66, " 5 -3.0 1.0 0.5");
  flush_channel(66);
  EXPECT_EQ(read_file("fort.66"), " 5 -3.0 1.0 0.5\n");
}

TEST(Channels, EmptyLineIsJustTheEnd) {
  TempDir dir;
  write_empty_line(21);
  rewind_channel(21);
  EXPECT_EQ(read_file("fort.21"), "\n");
}

TEST(Channels, UnwritableFileIsFatalAndNamesIt) {
  TempDir dir;
  std::filesystem::create_directory("fort.8.tmp");  // the file cannot be opened
  write_replacing(8);
  EXPECT_FATAL(write_text(8, "x"), "^ ERROR: cannot open fort.8.tmp: ");
  std::filesystem::create_directory("fort.66");
  EXPECT_FATAL(write_text(66, "x"), "^ ERROR: cannot open fort.66: ");
}

TEST(Channels, FullDiskIsFatal) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  std::filesystem::create_symlink("/dev/full", "fort.66");
  EXPECT_FATAL(
      {
        for (int k = 0; k < 100000; ++k) write_text(66, "a sample line that fills the buffer");
        flush_channel(66);
      },
      "^ ERROR: cannot write fort.66: No space left on device");
}

// A write that fills the file system part-way is cut back to the last whole
// line: the file size limit makes the kernel take only part of a write.
TEST(Channels, ShortWriteLeavesWholeLines) {
  TempDir dir;
  const std::string line = "   1000 -1.2345678 0.75312 0.5000001";  // 36 characters + end
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = 1000;
        limit.rlim_max = 1000;
        setrlimit(RLIMIT_FSIZE, &limit);
        for (int k = 0; k < 10; ++k) write_text(66, line.c_str());
        flush_channel(66);
        for (int k = 0; k < 1000; ++k) write_text(66, line.c_str());
        flush_channel(66);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file("fort.66").size(), 10u * 37u);
}

// A kill can cut a write only between the pages the kernel copies it in, so
// a file channel writes the lines that end within the file's present page,
// or a line that crosses into the next page by itself (pages of 16 here).
TEST(Channels, WritesStopAtTheLastLineEndOfTheFilesPage) {
  struct piece_case {
    const char* text;
    std::uint64_t file_length;
    std::size_t expected;
  };
  const piece_case cases[] = {
      {"ab\ncd\n", 0, 6},                    // all within the page
      {"abcde\n", 10, 6},                     // ends exactly at the page's end
      {"aaaa\nbbbb\ncccc\ndddd\n", 0, 15},    // the fourth line crosses: three lines
      {"aaaa\nbbbb\ncccc\ndddd\n", 32, 15},   // the same from the start of a later page
      {"aaaa\nbbbb\n", 11, 5},                // the first line ends at the page's end
      {"aaaa\nbb\n", 14, 5},                  // the first line crosses: it alone
      {"aaaaaaaaaaaaaaaaaaaa\nb\n", 8, 21},   // a line longer than a page: it alone
  };
  for (const piece_case& c : cases)
    EXPECT_EQ(line_piece(c.text, std::strlen(c.text), c.file_length, 16), c.expected)
        << c.text << " at " << c.file_length;
}

// Lines written in pieces arrive whole and in order, across many pages.
TEST(Channels, LinesWrittenInPiecesArriveWhole) {
  TempDir dir;
  std::string expected;
  for (int k = 0; k < 3000; ++k) {
    const std::string line = std::to_string(k) + std::string(static_cast<size_t>(k % 53), 'x');
    write_text(66, line.c_str());
    expected += line + "\n";
    if (k % 1000 == 999) flush_channel(66);
  }
  flush_channel(66);
  EXPECT_EQ(read_file("fort.66"), expected);
}

// A full disk while a configuration is written: the error names the file
// that failed and every file that lost lines with it, and the sample file
// still ends at a line end.
TEST(Channels, WriteErrorNamesEveryFileThatLostLines) {
  TempDir dir;
  const std::string line = "   1000 -1.2345678 0.75312 0.5000001";
  EXPECT_FATAL(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        for (int k = 0; k < 5; ++k) write_text(66, line.c_str());
        flush_channel(66);
        for (int k = 0; k < 10; ++k) write_text(66, line.c_str());  // held, not yet written
        rlimit limit{};
        limit.rlim_cur = 300;
        limit.rlim_max = 300;
        setrlimit(RLIMIT_FSIZE, &limit);
        write_replacing(8);
        for (int k = 0; k < 20; ++k) write_text(8, line.c_str());
        rewind_channel(8);
      },
      "^ ERROR: cannot write fort.8.tmp: File too large; fort.66 lost its last lines\n$");
  EXPECT_EQ(read_file("fort.66").size(), 5u * 37u);
  EXPECT_FALSE(file_exists("fort.8"));
  EXPECT_FALSE(file_exists("fort.8.tmp"));
}

// A full disk under a configuration being replaced: the error names the
// replacement, which is removed; the configuration it was to replace stays.
TEST(Channels, FullDiskRemovesTheReplacement) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  test::write_file("fort.8", "the earlier snapshot\n");
  std::filesystem::create_symlink("/dev/full", "fort.8.tmp");
  EXPECT_FATAL(
      {
        write_replacing(8);
        for (int k = 0; k < 20; ++k) write_text(8, "1.0 2.0 3.0");
        rewind_channel(8);
      },
      "^ ERROR: cannot write fort.8.tmp: No space left on device\n$");
  EXPECT_FALSE(std::filesystem::is_symlink("fort.8.tmp"));
  EXPECT_EQ(read_file("fort.8"), "the earlier snapshot\n");
}

// A replacement whose rename fails (a directory entry the file system has
// no room for; here a folder in its place) is removed too: only the error
// line tells of it.
TEST(Channels, FailedRenameRemovesTheReplacement) {
  TempDir dir;
  std::filesystem::create_directory("fort.8");
  test::write_file("fort.8/kept", "x\n");
  EXPECT_FATAL(
      {
        write_replacing(8);
        write_text(8, "1.0 2.0 3.0");
        rewind_channel(8);
      },
      "^ ERROR: cannot rename fort.8.tmp to fort.8: ");
  EXPECT_FALSE(file_exists("fort.8.tmp"));
  EXPECT_EQ(read_file("fort.8/kept"), "x\n");
}

// The report file takes the report so far, replacing an earlier file whole,
// then every later line; a fatal stop's message is its last line.
TEST(Channels, ReportFileHoldsTheWholeReportAndTheFatalLine) {
  TempDir dir;
  test::write_file("kalvitro.log", "an earlier run's report, longer than this one\n");
  EXPECT_FATAL(
      {
        restore_report("");
        report_text(" first");
        report_to_file("kalvitro.log");
        report_text(" second");
        flush_channel(report_channel);
        if (read_file("kalvitro.log") != " first\n second\n") std::abort();
        report_text(" third");
        fatal_stop(" ERROR: something failed");
      },
      "^ first\n second\n third\n ERROR: something failed\n$");
  EXPECT_EQ(read_file("kalvitro.log"), " first\n second\n third\n ERROR: something failed\n");
  EXPECT_FALSE(file_exists("kalvitro.log.tmp"));
}

// A fatal stop for another reason still writes out the samples held so
// far, in whole lines.
TEST(Channels, FatalStopKeepsHeldSamples) {
  TempDir dir;
  EXPECT_FATAL(
      {
        write_text(66, " 1 -2.5 0.1 0.5");
        write_text(66, " 2 -2.6 0.2 0.5");
        fatal_stop(" ERROR: something else");
      },
      "^ ERROR: something else\n$");
  EXPECT_EQ(read_file("fort.66"), " 1 -2.5 0.1 0.5\n 2 -2.6 0.2 0.5\n");
}

TEST(Channels, FatalStopWritesTheMessageOnStandardOutput) {
  EXPECT_FATAL(fatal_stop("*** Random number is negative ***"),
               "^\\*\\*\\* Random number is negative \\*\\*\\*\n$");
  EXPECT_FATAL(fatal_item(" ERROR: array npmax too small"), "^  ERROR: array npmax too small\n$");
}

}  // namespace
}  // namespace kalvitro
