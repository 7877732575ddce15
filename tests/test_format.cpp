// Formatted fields and free-format items.
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include <ostream>

#include "tests/helpers.h"

namespace kalvitro {
namespace {

// Room for the widest field of the table below.
constexpr int widest = 128;
// Formats v into a stack buffer of widest+1 chars and returns a copy; since std::string reads a
// char pointer up to its terminating null, format_f must end the text within that buffer.
std::string f(double v, int w, int d) {
  char out[widest + 1];
  format_f(out, v, w, d);
  return out;
}
std::string e(double v, int w, int d) {
  char out[widest + 1];
  format_e(out, v, w, d);
  return out;
}
std::string i(std::int64_t v, int w) {
  char out[widest + 1];
  format_i(out, v, w);
  return out;
}

struct FieldCase {
  char kind;
  double value;
  int width, decimals;
  std::string text;
  friend void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.kind << c.width << "." << c.decimals << " " << c.value;
  }
};

class FieldTable : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldTable, WritesTheClassicText) {
  const FieldCase& c = GetParam();
  // For the integer kind the double is truncated to int64, so 3000000000.0 stays 3000000000 and
  // tests a value past the 32-bit range.
  std::string got = c.kind == 'F'   ? f(c.value, c.width, c.decimals)
                    : c.kind == 'E' ? e(c.value, c.width, c.decimals)
                                    : i(static_cast<std::int64_t>(c.value), c.width);
  EXPECT_EQ(got, c.text) << c.kind << c.width << "." << c.decimals << " of " << c.value;
}

// The infinity and NaN rows expect "Infinity" right-justified when it fits, "Inf" in narrower
// fields such as F5.3, and stars when even that is too long, e.g. -Inf in width 3.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A value that does not fit fills the whole field with stars. For -0.5 the expected F5.3 text is
// "-.500", with only the leading zero dropped, while F4.3 gets "****". Each row is named case0,
// case1 and so on by its index, because gtest names must be identifiers.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldTable,
    ::testing::Values(
        FieldCase{'F', 0.125, 4, 2, "0.12"},  // half to even on the exact binary value
        FieldCase{'F', 0.375, 4, 2, "0.38"},
        FieldCase{'F', static_cast<double>(3.125f), 5, 2, " 3.12"},
        FieldCase{'F', static_cast<double>(100.0f), 5, 2, "*****"},
        FieldCase{'F', 0.5, 10, 3, "     0.500"},
        FieldCase{'F', -0.5, 5, 3, "-.500"},  // only the leading zero did not fit
        FieldCase{'F', -0.5, 4, 3, "****"}, FieldCase{'F', -0.000001, 12, 5, "    -0.00000"},
        FieldCase{'F', 0.0625, 6, 3, " 0.062"}, FieldCase{'F', 1.0e300, 12, 5, "************"},
        FieldCase{'F', 9.999999999999998, 10, 3, "    10.000"},
        FieldCase{'F', -1749.498361, 12, 5, " -1749.49836"},
        FieldCase{'F', 99.995, 5, 2, "*****"},  // the binary value lies just above the tie
        FieldCase{'F', 99.994, 5, 2, "99.99"}, FieldCase{'F', inf, 12, 5, "    Infinity"},
        FieldCase{'F', -inf, 12, 5, "   -Infinity"}, FieldCase{'F', nan, 12, 5, "         NaN"},
        FieldCase{'F', inf, 5, 3, "  Inf"}, FieldCase{'F', -inf, 4, 3, "-Inf"},
        FieldCase{'F', -inf, 3, 1, "***"}, FieldCase{'F', nan, 2, 1, "**"},
        FieldCase{'E', 0.0, 12, 5, " 0.00000E+00"},
        FieldCase{'E', -1.234567e-7, 12, 5, "-0.12346E-06"},
        FieldCase{'E', 1.0e-100, 12, 5, " 0.10000E-99"},
        FieldCase{'E', 1.0e200, 12, 5, " 0.10000+201"},  // three exponent digits: no letter
        FieldCase{'E', 5.4570e-12, 12, 5, " 0.54570E-11"},
        FieldCase{'E', 0.999999, 12, 5, " 0.10000E+01"},  // rounding carries into the exponent
        FieldCase{'E', -1.0, 11, 5, "-.10000E+01"}, FieldCase{'E', inf, 12, 5, "    Infinity"},
        // Wide fields: their digits need more room than the usual widths.
        FieldCase{'E', 1.0, 70, 60, "    0.1" + std::string(59, '0') + "E+01"},
        FieldCase{'E', -0.0625, 128, 120, " -0.625" + std::string(117, '0') + "E-01"},
        FieldCase{'E', 1.0, 120, 120, std::string(120, '*')},
        FieldCase{'F', 0.5, 100, 90, std::string(8, ' ') + "0.5" + std::string(89, '0')},
        FieldCase{'I', -7, 100, 0, std::string(98, ' ') + "-7"},
        FieldCase{'I', -2147483648.0, 10, 0, "**********"},
        FieldCase{'I', 500, 10, 0, "       500"}, FieldCase{'I', -12, 3, 0, "-12"},
        FieldCase{'I', 1234567, 7, 0, "1234567"}, FieldCase{'I', 12345678, 7, 0, "*******"},
        FieldCase{'I', 3000000000.0, 10, 0, "3000000000"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Every free-format item expects one blank before it, so the trailing blank of "Done " plus the
// blank before 10 gives two spaces.
TEST(FreeFormat, ItemsGetOneLeadingBlankEach) {
  text_line line{};
  free_text(line, "======>> Done ");
  free_int(line, 10);
  free_text(line, " out of ");
  free_int(line, -50);
  EXPECT_EQ(std::string(line.text, static_cast<size_t>(line.length)),
            " ======>> Done  10  out of  -50");
}

TEST(FreeFormat, DoublesAndSinglesReadBackExactly) {
  const double doubles[] = {9.999999999999998, 0.1, -0.0, 1e-300, 5e-324, 1.7976931348623157e308};
  for (double d : doubles) {
    text_line line{};
    free_double(line, d);
    // Drops the leading blank added by free_double so only the number is parsed.
    std::string s(line.text + 1, static_cast<size_t>(line.length - 1));
    double back = std::strtod(s.c_str(), nullptr);
    // Comparing bytes instead of using == makes -0.0 fail unless its sign survives the round trip.
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << s;
  }
  const float singles[] = {-3.0306590f, 1.0120340f, 0.481f, 1e-30f};
  for (float x : singles) {
    text_line line{};
    free_single(line, x);
    std::string s(line.text + 1, static_cast<size_t>(line.length - 1));
    EXPECT_EQ(std::strtof(s.c_str(), nullptr), x) << s;
    // A float written in the shortest form that reads back exactly is expected to fit in 15
    // characters.
    EXPECT_LE(s.size(), 15u) << "single precision needs no double's digits";
  }
}

TEST(FormattedLine, PiecesStandAsTheyAre) {
  text_line line{};
  put_text(line, " success: ");
  put_i(line, 11198, 10);
  put_text(line, "(= ");
  // 55.98f widened to double is not exactly 55.98, yet F5.2 must still round it to "55.98".
  put_f(line, static_cast<double>(55.98f), 5, 2);
  put_text(line, "%)");
  EXPECT_EQ(std::string(line.text, static_cast<size_t>(line.length)),
            " success:      11198(= 55.98%)");
}

TEST(FormattedLine, AFieldWiderThanUsualStandsWhole) {
  text_line line{};
  put_text(line, "x");
  put_e(line, 1.0, 80, 60);
  put_f(line, 0.25, 90, 2);
  put_i(line, 42, 70);
  // The three fields sum to 80+90+70 chars. "0.1", 59 zeros and "E+01" take 66 of 80, leaving 14
  // blanks. "0.25" leaves 86 blanks in 90. "42" leaves 68 blanks in 70.
  EXPECT_EQ(std::string(line.text, static_cast<size_t>(line.length)),
            "x" + std::string(14, ' ') + "0.1" + std::string(59, '0') + "E+01" +
                std::string(86, ' ') + "0.25" + std::string(68, ' ') + "42");
}

TEST(FormattedLine, AFieldAsWideAsTheLineFillsIt) {
  text_line line{};
  // A field as wide as line_capacity must be written whole, without stars or truncation, leaving
  // the line exactly full.
  put_i(line, 5, line_capacity);
  ASSERT_EQ(line.length, line_capacity);
  EXPECT_EQ(std::string(line.text, static_cast<size_t>(line.length)),
            std::string(line_capacity - 1, ' ') + "5");
}

}  // namespace
}  // namespace kalvitro
