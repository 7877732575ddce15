// Output channels: files replaced from their beginning, configuration files
// replaced atomically, failures fatal.
#include <filesystem>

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

TEST(Channels, ConfigurationIsReplacedWholeAtTheRewind) {
  TempDir dir;
  for (int k = 0; k < 120; ++k) write_text(8, "long");
  rewind_channel(8);
  EXPECT_EQ(read_file("fort.8").size(), 120u * 5u);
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
  EXPECT_FATAL(write_text(8, "x"), "^ ERROR: cannot open fort.8: ");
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

TEST(Channels, FatalStopWritesTheMessageOnStandardOutput) {
  EXPECT_FATAL(fatal_stop("*** Random number is negative ***"),
               "^\\*\\*\\* Random number is negative \\*\\*\\*\n$");
  EXPECT_FATAL(fatal_item(" ERROR: array npmax too small"), "^  ERROR: array npmax too small\n$");
}

}  // namespace
}  // namespace kalvitro
