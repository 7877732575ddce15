// Run input and set-up: the parameter files, derived constants, the start
// configuration and the report.
#include <cmath>
#include <cstdint>
#include <string>

#include "io/io.h"
#include "model/conf.h"
#include "model/grand.h"
#include "model/model.h"
#include "model/potential.h"
#include "model/system.h"
#include "platform/platform.h"
#include "tests/helpers.h"

namespace kalvitro {
namespace {

using test::ModelParameters;
using test::RunParameters;
using test::TempDir;

// Collects the values readdat hands back through its reference parameters, so a test can check
// them after the call alongside the global state it fills.
struct RunInput {
  std::int32_t equil_cycles, prod_cycles, sample_interval, displ_per_cycle, exch_per_cycle, seed;
  double max_displacement;
};

// Clears the shared state (sys1, conf1, pot1, grand) before reading, so values left by an earlier
// call in the same test cannot pass for values read now; used where EXPECT_FATAL checks the output
// itself.
void readdat_into(RunInput& in) {
  test::reset_state();
  readdat(in.equil_cycles, in.prod_cycles, in.sample_interval, in.displ_per_cycle,
          in.max_displacement, in.exch_per_cycle, in.seed);
}

// Same reset and read as readdat_into, but returns everything readdat printed so a test can
// compare the report text.
std::string run_readdat(RunInput& in) {
  test::reset_state();
  ::testing::internal::CaptureStdout();
  readdat(in.equil_cycles, in.prod_cycles, in.sample_interval, in.displ_per_cycle,
          in.max_displacement, in.exch_per_cycle, in.seed);
  // Flushes the buffered standard output first, or the end of the report could still be in the
  // buffer when the capture stops.
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// A lattice start with both the shifted potential and the tail correction on, so every block of
// the report appears in its fixed order.
TEST(Readdat, CompleteReportOfALatticeStartWithShiftAndTail) {
  TempDir dir;
  RunParameters run;
  run.equil_cycles = 50;
  run.prod_cycles = 100;
  run.sample_interval = 5;
  run.displ_per_cycle = 400;
  run.exch_per_cycle = 100;
  run.particle_count = 500;
  ModelParameters model;
  model.use_shift = "T";
  // Fields left unset keep the RunParameters and ModelParameters defaults, which the report below
  // shows as temperature 2, density 0.5, reservoir pressure 0.756 and cut-off 2.5.
  test::write_parameters(run, model);
  RunInput in{};
  std::string report = run_readdat(in);
  EXPECT_EQ(report,
            " Initialisation on lattice: \n"
            "       500 particles placed on a lattice\n"
            "  Number of equilibration cycles             :        50\n"
            "  Number of production cycles                :       100\n"
            "  Sample frequency                           :         5\n"
            "\n"
            "  Number of att. to displ. a part. per cycle :       400\n"
            "  Maximum displacement                       :     0.300\n"
            "  Number of att. to exchange part. per cycle :       100\n"
            "\n"
            "\n"
            "  Number of particles                        :       500\n"
            "  Temperature                                :     2.000\n"
            "  Ideal gas pressure reservoir               :     0.756\n"
            "  Density                                    :     0.500\n"
            "  Box length                                 :    10.000\n"
            "\n"
            "  Model parameters: \n"
            "     epsilon: 1.000\n"
            "     sigma  : 1.000\n"
            "     mass   : 1.000\n"
            " Simulations with TRUNCATED AND SHIFTED potential: \n"
            " Potential truncated at :     2.500\n"
            " Energy shif            : -0.016317\n"
            "\n"
            "\n"
            " Simulations with tail correction: \n"
            " Potential truncated at  Rc =:     2.500\n"
            " Tail corrections:   energy =     -0.268 pressure     -0.267\n"
            "\n"
            "\n");
  EXPECT_EQ(in.equil_cycles, 50);
  // The seed is returned but never printed; 1234 is the value the default parameters write.
  EXPECT_EQ(in.seed, 1234);
  EXPECT_EQ(in.max_displacement, 0.3);
  // The box of 500 particles at density 0.5: 1000 to the double nearest 1/3
  // is a little below 10.
  EXPECT_EQ(sys1.box_length, 9.9999999999999982);
  EXPECT_EQ(sys1.half_box, 0.5 * sys1.box_length);
  // beta is the inverse temperature: 1 / 2.0 = 0.5.
  EXPECT_EQ(sys1.beta, 0.5);
  // The activity is beta times the reservoir pressure, 0.5 × 0.756 = 0.378, compared as that same
  // product so the rounding matches.
  EXPECT_EQ(grand.activity, 0.5 * 0.756);
  EXPECT_EQ(pot1.pi, 4.0 * std::atan(1.0));
  EXPECT_EQ(pot1.cutoff_sq, 6.25);
  // The shift is the potential at the cut-off: (sigma/rc)² = 1/6.25 = 0.16, and 4 × (0.16⁶ −
  // 0.16³) = 4 × (0.0000168 − 0.004096) ≈ −0.016317, as the report prints.
  EXPECT_EQ(pot1.shift_energy, 4.0 * ((std::pow(0.16, 6.0) - std::pow(0.16, 3.0))));
  EXPECT_EQ(conf1.particle_count, 500);
}

TEST(Readdat, NeitherSwitchMeansNoModelBlocksAndNoShift) {
  TempDir dir;
  RunParameters run;
  ModelParameters model;
  // Both spellings are read as false, so the dotted form and a lower-case letter are accepted as
  // logicals.
  model.use_tail = ".false.";
  model.use_shift = "f";
  test::write_parameters(run, model);
  RunInput in{};
  std::string report = run_readdat(in);
  // With both switches off, neither "Simulations" block is printed and the model block is the last
  // thing in the report.
  EXPECT_EQ(report.find("Simulations"), std::string::npos);
  const std::string last = "     mass   : 1.000\n";
  EXPECT_EQ(report.substr(report.size() - last.size()), last);
  EXPECT_EQ(pot1.shift_energy, 0.0);
  EXPECT_EQ(pot1.use_tail, 0);
}

TEST(Readdat, CutoffIsLimitedToHalfTheBox) {
  TempDir dir;
  // 125 particles at density 1: the box is a little below 5, so a cut-off of
  // 2.5 is limited to that half box.
  RunParameters run;
  // 125 particles at density 1 give a volume of 125, whose cube root comes out just below 5, so
  // half the box is just below the default cut-off of 2.5.
  run.particle_count = 125;
  run.density = "1.0";
  ModelParameters model;
  test::write_parameters(run, model);
  RunInput in{};
  run_readdat(in);
  EXPECT_LT(sys1.half_box, 2.5);
  // The cut-off is replaced by half the box, and its square follows from the replaced value, not
  // from 2.5.
  EXPECT_EQ(pot1.cutoff, sys1.half_box);
  EXPECT_EQ(pot1.cutoff_sq, sys1.half_box * sys1.half_box);
}

TEST(Readdat, CutoffOnAStoredBoxOfFive) {
  TempDir dir;
  RunParameters run;
  run.start_from_file = 1;
  ModelParameters model;
  model.cutoff = "3.0";
  model.use_shift = "T";
  test::write_parameters(run, model);
  // A stored configuration holds the box length, the particle count, the maximum step and then one
  // line of x y z per particle.
  test::write_file("fort.11", "5.0\n1\n0.1\n1.0 1.0 1.0\n");
  RunInput in{};
  std::string report = run_readdat(in);
  // 3.0 is above half the stored box of 5, so it is cut to 2.5, and both report blocks print the
  // limited value.
  EXPECT_EQ(pot1.cutoff, 2.5);
  EXPECT_EQ(pot1.cutoff_sq, 6.25);
  EXPECT_NE(report.find(" Potential truncated at :     2.500\n"), std::string::npos);
  EXPECT_NE(report.find(" Potential truncated at  Rc =:     2.500\n"), std::string::npos);
  // A cut-off equal to half the box is left as read.
  model.cutoff = "2.5";
  test::write_parameters(run, model);
  run_readdat(in);
  EXPECT_EQ(pot1.cutoff, 2.5);
}

TEST(Readdat, StoredStartReplacesCountBoxAndStep) {
  TempDir dir;
  RunParameters run;
  run.start_from_file = 1;
  run.particle_count = 9999;  // replaced by the stored count
  ModelParameters model;
  test::write_parameters(run, model);
  // The word after the box length does not stop the read; the count 2 replaces 9999 and the stored
  // step 0.25 replaces the one from fort.15.
  test::write_file("fort.11", " 6.0 extra\n 2\n 0.25\n 1.5 2.5 3.5\n -1.0 7.0 0.0\n");
  RunInput in{};
  std::string report = run_readdat(in);
  // The stored density is 2 / 6³ = 0.00926, printed with two decimals as 0.01 here and with three
  // as 0.009 in the Density line.
  EXPECT_EQ(report.substr(0, report.find("  Number of equil")),
            "  read conf from disk \n"
            " Requested density:  0.50 different from density on disk:  0.01\n");
  EXPECT_NE(report.find("  Maximum displacement                       :     0.250\n"),
            std::string::npos);
  EXPECT_NE(report.find("  Number of particles                        :         2\n"),
            std::string::npos);
  EXPECT_NE(report.find("  Density                                    :     0.009\n"),
            std::string::npos);
  EXPECT_NE(report.find("  Box length                                 :     6.000\n"),
            std::string::npos);
  // The requested and stored densities differ, yet no rescaling is reported.
  EXPECT_EQ(report.find("Rescaling"), std::string::npos);
  EXPECT_EQ(conf1.particle_count, 2);
  EXPECT_EQ(sys1.box_length, 6.0);
  EXPECT_EQ(sys1.half_box, 3.0);
  EXPECT_EQ(in.max_displacement, 0.25);
  // Coordinates are used as they stand, also outside the box.
  EXPECT_EQ(conf1.x[2], -1.0);
  EXPECT_EQ(conf1.y[2], 7.0);
  // The tail corrections use the stored density.
  const double rho = 2.0 / 216.0;
  char expected[128];
  char u[16];
  char p[16];
  // Built with format_f at width 10 and 3 decimals, the layout the report uses, so the line
  // matches only if the correction was computed from the stored density.
  format_f(u, coru(2.5, rho), 10, 3);
  format_f(p, corp(2.5, rho), 10, 3);
  std::snprintf(expected, sizeof expected, " Tail corrections:   energy = %s pressure %s\n", u, p);
  EXPECT_NE(report.find(expected), std::string::npos);
}

TEST(Readdat, CapacityOfTheRunParameterFile) {
  TempDir dir;
  RunParameters run;
  run.particle_count = 10001;
  test::write_parameters(run, ModelParameters{});
  // With the model file gone, the run can only fail with the count error, which shows that error
  // comes before anything is read from fort.25.
  std::remove("fort.25");  // nothing may be read from it
  RunInput in{};
  // Named with its file, line and value, and before the density of 0 (which
  // is refused otherwise).
  run.density = "0";
  test::write_parameters(run, ModelParameters{});
  std::remove("fort.25");
  EXPECT_FATAL(readdat_into(in),
               "^ ERROR: fort.15 line 8: particle_count must be at most 10000 \\(the capacity of "
               "this build\\), found 10001\n$");
  // Before the rules of the other values on the run file: a negative number
  // of attempts per cycle is refused only after it.
  for (const int negative_move : {0, 1}) {
    // Each pass makes one kind of move count negative, and the count error must still be the one
    // reported.
    RunParameters moves = run;
    (negative_move == 0 ? moves.displ_per_cycle : moves.exch_per_cycle) = -1;
    test::write_parameters(moves, ModelParameters{});
    std::remove("fort.25");
    EXPECT_FATAL(readdat_into(in),
                 "^ ERROR: fort.15 line 8: particle_count must be at most 10000 \\(the capacity "
                 "of this build\\), found 10001\n$");
  }
  run.density = "0.5";
  run.start_from_file = 1;  // the stored count would replace it, but the test comes first
  test::write_parameters(run, ModelParameters{});
  // The stored count of 1 would replace 10001, but the error still names fort.15, so the capacity
  // check runs before fort.11 is opened.
  test::write_file("fort.11", "10.0\n1\n0.1\n1 1 1\n");
  EXPECT_FATAL(readdat_into(in),
               "^ ERROR: fort.15 line 8: particle_count must be at most 10000 \\(the capacity of "
               "this build\\), found 10001\n$");
  run.start_from_file = 0;
  // A negative count fails with its own message at the same file and line.
  run.particle_count = -1;
  test::write_parameters(run, ModelParameters{});
  EXPECT_FATAL(readdat_into(in),
               "^ ERROR: fort.15 line 8: particle_count must not be negative, found -1\n$");
}

TEST(Readdat, TenThousandParticlesPass) {
  TempDir dir;
  RunParameters run;
  // The capacity is inclusive: exactly 10000 is placed on a lattice without error.
  run.particle_count = 10000;
  test::write_parameters(run, ModelParameters{});
  RunInput in{};
  std::string report = run_readdat(in);
  EXPECT_NE(report.find("     10000 particles placed on a lattice\n"), std::string::npos);
  EXPECT_EQ(conf1.particle_count, 10000);
}

TEST(Readdat, StoredCountOutsideTheArraysStopsBeforeAnyCoordinate) {
  TempDir dir;
  RunParameters run;
  run.start_from_file = 1;
  test::write_parameters(run, ModelParameters{});
  // The stored count is refused right after the "read conf from disk" line, while the file holds a
  // single coordinate line; reading 10001 of them would go past the arrays.
  test::write_file("fort.11", "10.0\n10001\n0.1\n1 1 1\n");
  RunInput in{};
  EXPECT_FATAL(readdat_into(in),
               "^  read conf from disk \n ERROR: fort.11 line 2: particle_count must be at most "
               "10000 \\(the capacity of this build\\), found 10001\n$");
  // A negative stored count is refused before the step or any coordinate is needed.
  test::write_file("fort.11", "10.0\n-3\n0.1\n");
  EXPECT_FATAL(readdat_into(in),
               "^  read conf from disk \n ERROR: fort.11 line 2: particle_count must not be "
               "negative, found -3\n$");
}

TEST(Readdat, ParseErrorsNameTheFileLineAndValue) {
  TempDir dir;
  test::write_parameters(RunParameters{}, ModelParameters{});
  // The second line of fort.15 carries a word where equil_cycles belongs.
  test::write_file("fort.15", "h\n0 ten 0 1 1\n");
  RunInput in{};
  EXPECT_FATAL(readdat_into(in),
               "^ ERROR: fort.15 line 2: expected an integer \\(equil_cycles\\), found 'ten'\n$");
  test::write_parameters(RunParameters{}, ModelParameters{});
  test::write_file("fort.25", "h\nT F\nh\n1.0 1.0 1.0\n");
  EXPECT_FATAL(readdat_into(in),
               "fort.25 line 5: expected a number \\(cutoff\\), found end of file");
  // "yes" is not accepted as a logical.
  test::write_file("fort.25", "h\nyes F\n");
  EXPECT_FATAL(readdat_into(in), "fort.25 line 2: expected a logical \\(T or F\\) \\(use_tail\\)");
  test::write_parameters(RunParameters{1}, ModelParameters{});
  test::write_file("fort.11", "10.0\n2\n0.1\n1 1 1\n2 2\n");
  EXPECT_FATAL(readdat_into(in), "fort.11 line 6: expected a number \\(z coordinate\\), found end");
}

TEST(Lattice, FillsTheGridZFastest) {
  TempDir dir;
  test::reset_state();
  // Nine particles in a box of 3: the integer part of 9^(1/3) ≈ 2.08 is 2, so the grid has 3
  // points per edge and the spacing is 3 / 3 = 1.
  conf1.particle_count = 9;
  sys1.box_length = 3.0;
  ::testing::internal::CaptureStdout();
  lattice();
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " Initialisation on lattice: \n         9 particles placed on a lattice\n");
  const double s = 1.0;  // the edge 3 of a volume of 27 over a grid of 3
  // z changes fastest, then y, then x; with only 9 of the 27 points filled, x never leaves 0.
  const double expected[9][3] = {{0, 0, 0},     {0, 0, s},     {0, 0, s + s},
                                 {0, s, 0},     {0, s, s},     {0, s, s + s},
                                 {0, s + s, 0}, {0, s + s, s}, {0, s + s, s + s}};
  for (int i = 1; i <= 9; ++i) {
    EXPECT_EQ(conf1.x[i], expected[i - 1][0]) << i;
    EXPECT_EQ(conf1.y[i], expected[i - 1][1]) << i;
    EXPECT_EQ(conf1.z[i], expected[i - 1][2]) << i;
  }
  // After the reset, slots past the count stay 0, so lattice writes no more than particle_count
  // positions.
  EXPECT_EQ(conf1.x[10], 0.0);  // nothing beyond the count
}

// Known lattices in the box of density 0.5: the box edge, the spacing (the z
// of particle 2) and the last particle placed. The grid has one point more
// per edge than the integer part of N^(1/3) as the power function gives it:
// 8 gives a grid of 3 and 64 a full grid of 4. Planes lie at repeated sums of
// the spacing, which is not always k times it: for N = 500 the last x plane
// is 8.7499999999999982, where 7 times the spacing is 8.7499999999999964.
struct LatticeCase {
  // Worked case n = 8: the box is (8 / 0.5)^(1/3) = 2.5198, the grid is 2 + 1 = 3, the spacing
  // 2.5198 / 3 = 0.83995, and particle 8 is grid point 7 = 0·9 + 2·3 + 1, giving (0, 2s, s).
  int n;
  double box_length;
  double spacing;
  // For n = 500 the last point is 499 = 7·64 + 6·8 + 3 on a grid of 8, so (7s, 6s, 3s) ≈ (8.75,
  // 7.5, 3.75).
  double last[3];
};

class Lattice : public ::testing::TestWithParam<LatticeCase> {};

TEST_P(Lattice, KnownGridInsideTheBox) {
  const LatticeCase& c = GetParam();
  test::reset_state();
  conf1.particle_count = c.n;
  sys1.box_length = c.box_length;
  ::testing::internal::CaptureStdout();
  lattice();
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  char expected[64];
  std::snprintf(expected, sizeof expected, "%10d particles placed on a lattice\n", c.n);
  EXPECT_NE(out.find(expected), std::string::npos);
  EXPECT_EQ(conf1.z[2], c.spacing);  // for N = 1: slot 2 untouched
  EXPECT_EQ(conf1.x[c.n], c.last[0]);
  EXPECT_EQ(conf1.y[c.n], c.last[1]);
  EXPECT_EQ(conf1.z[c.n], c.last[2]);
  // Every placed particle must lie in [0, box) on each axis; only x is checked against 0.
  for (int i = 1; i <= c.n; ++i) {
    ASSERT_GE(conf1.x[i], 0.0);
    ASSERT_LT(conf1.x[i], c.box_length);
    ASSERT_LT(conf1.y[i], c.box_length);
    ASSERT_LT(conf1.z[i], c.box_length);
  }
}

// For n = 10000 the box is 20000^(1/3) = 27.144 and the grid is 21 + 1 = 22, so the spacing is
// 27.144 / 22 = 1.2338.
INSTANTIATE_TEST_SUITE_P(
    Density05, Lattice,
    ::testing::Values(LatticeCase{1, 1.2599210498948732, 0.0, {0.0, 0.0, 0.0}},
                      LatticeCase{8,
                                  2.5198420997897464,
                                  0.83994736659658209,
                                  {0.0, 1.6798947331931642, 0.83994736659658209}},
                      LatticeCase{27,
                                  3.7797631496846193,
                                  0.94494078742115473,
                                  {0.94494078742115473, 1.8898815748423095, 1.8898815748423095}},
                      LatticeCase{64,
                                  5.0396841995794919,
                                  1.2599210498948727,
                                  {3.7797631496846185, 3.7797631496846185, 3.7797631496846185}},
                      LatticeCase{500,
                                  9.9999999999999982,
                                  1.2499999999999996,
                                  {8.7499999999999982, 7.4999999999999982, 3.7499999999999987}},
                      LatticeCase{10000,
                                  27.144176165949062,
                                  1.2338261893613209,
                                  {24.676523787226408, 17.273566651058488, 13.572088082974528}}),
    [](const auto& info) { return "n" + std::to_string(info.param.n); });

}  // namespace
}  // namespace kalvitro
