// The configuration file: written by store, read back bit for bit.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "io/io.h"
#include "model/conf.h"
#include "model/system.h"
#include "tests/helpers.h"

namespace kalvitro {
namespace {

using test::read_file;
using test::TempDir;

// Counts newline characters only, so a last line without an end is not counted; store ends each
// line, which makes the count the number of lines.
int count_lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += (c == '\n');
  return n;
}

// Compares the bytes, not the values: == would call -0.0 and 0.0 equal and so would not notice a
// lost sign.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Writes into the shared sys1 and conf1 state at indices 1..n, with index 0 left unused. Each
// coordinate is chosen to be hard to print and read back: x has a long mantissa, y is -0.0 for
// even i and subnormal for odd i.
void fill_awkward(std::int32_t n, double l) {
  sys1.box_length = l;
  conf1.particle_count = n;
  for (std::int32_t i = 1; i <= n; ++i) {
    conf1.x[i] = std::nextafter(l, 0.0) / i;        // many significant digits
    conf1.y[i] = (i % 2 == 0) ? -0.0 : 1e-310 * i;  // signed zero, subnormals
    conf1.z[i] = std::sqrt(static_cast<double>(i)) * 0.1;
  }
}

TEST(Configuration, ReadsBackBitForBit) {
  TempDir dir;
  test::reset_state();
  fill_awkward(57, 9.999999999999998);
  const double step = 0.47953129184792491;
  store(21, step);
  // store(21) wrote fort.21, but readconf_head reads fort.11, so the snapshot is copied there.
  test::write_file("fort.11", read_file("fort.21"));
  const double l = sys1.box_length;
  double x[58], y[58], z[58];
  // The values are copied before reset_state clears them; the arrays have 58 entries so that
  // indices 1..57 fit.
  for (int i = 1; i <= 57; ++i) x[i] = conf1.x[i], y[i] = conf1.y[i], z[i] = conf1.z[i];
  test::reset_state();
  double back_step = 0.0;
  // The header must be read before the coordinates, since it supplies the particle count that
  // readconf_coords reads.
  readconf_head(back_step);
  readconf_coords();
  EXPECT_TRUE(same_bits(sys1.box_length, l));
  EXPECT_EQ(conf1.particle_count, 57);
  EXPECT_TRUE(same_bits(back_step, step));
  for (int i = 1; i <= 57; ++i) {
    ASSERT_TRUE(same_bits(conf1.x[i], x[i])) << i;
    ASSERT_TRUE(same_bits(conf1.y[i], y[i])) << i;
    ASSERT_TRUE(same_bits(conf1.z[i], z[i])) << i;
  }
}

TEST(Configuration, EmptyBoxIsThreeLines) {
  TempDir dir;
  test::reset_state();
  sys1.box_length = 12.5;
  store(8, 0.3);
  // Box length, particle count 0 and step, each on its own line with a leading space; there are no
  // coordinate lines.
  EXPECT_EQ(read_file("fort.8"), " 12.5\n 0\n 0.3\n");
  test::write_file("fort.11", read_file("fort.8"));
  test::reset_state();
  double step = 0.0;
  readconf_head(step);
  readconf_coords();
  EXPECT_EQ(conf1.particle_count, 0);
  EXPECT_EQ(sys1.box_length, 12.5);
}

TEST(Configuration, ShorterSnapshotLeavesNoOldLines) {
  TempDir dir;
  test::reset_state();
  fill_awkward(120, 10.0);
  store(8, 0.3);
  // 120 particles plus the three header lines make 123 lines.
  EXPECT_EQ(count_lines(read_file("fort.8")), 123);
  conf1.particle_count = 100;
  store(8, 0.3);
  // 103 lines, not 123: a second store of fewer particles replaces the file rather than leaving
  // the old tail.
  EXPECT_EQ(count_lines(read_file("fort.8")), 103);
}

// A further number on a line is ignored with a warning (a decimal comma
// reads as two values), words without one; among the coordinates only the
// first such line is named.
TEST(Configuration, FurtherValuesAreIgnoredWithAWarning) {
  TempDir dir;
  test::reset_state();
  // Traced: box 8.0 with '9.0' warned; count 3 with '3' warned; step 0.1 where 'junk' is not
  // warned; particle 1 gets 1 2 3 with '4' warned; "4,5,6" gives particle 2; "7 8 9,5" gives
  // particle 3 and its extra 5 goes unnamed.
  test::write_file("fort.11", "8.0 9.0 10.0\n3, 3\n0.1 junk\n1 2 3 4\n4,5,6\n7 8 9,5\n");
  double step = 0.0;
  testing::internal::CaptureStderr();
  readconf_head(step);
  readconf_coords();
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sys1.box_length, 8.0);
  EXPECT_EQ(conf1.particle_count, 3);
  EXPECT_EQ(step, 0.1);
  EXPECT_EQ(conf1.z[1], 3.0);
  EXPECT_EQ(conf1.x[2], 4.0);
  EXPECT_EQ(conf1.z[3], 9.0);
  const char* const why = " is ignored (commas separate values: 2,5 is two values)\n";
  EXPECT_EQ(warnings, std::string("kalvitro: warning: fort.11 line 1: the value '9.0' after box_length") +
                          why + "kalvitro: warning: fort.11 line 2: the value '3' after particle_count" +
                          why + "kalvitro: warning: fort.11 line 4: the value '4' after z coordinate" +
                          why);
}

TEST(Configuration, AStoredConfigurationGivesNoWarning) {
  TempDir dir;
  test::reset_state();
  fill_awkward(20, 10.0);
  store(21, 0.3);
  test::write_file("fort.11", read_file("fort.21"));
  test::reset_state();
  double step = 0.0;
  testing::internal::CaptureStderr();
  readconf_head(step);
  readconf_coords();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Configuration, CoordinatesMaySpanLines) {
  TempDir dir;
  test::reset_state();
  // One coordinate per line: particle 1 still gets 1, 2 and 3.
  test::write_file("fort.11", "8.0\n1\n0.1\n1\n2\n3\n");
  double step = 0.0;
  readconf_head(step);
  readconf_coords();
  EXPECT_EQ(conf1.z[1], 3.0);
}

}  // namespace
}  // namespace kalvitro
