// Run control pieces: the maximum-displacement control and the sample line.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "model/conf.h"
#include "model/model.h"
#include "model/potential.h"
#include "model/system.h"
#include "platform/platform.h"
#include <ostream>

#include "tests/helpers.h"

namespace kalvitro {
namespace {

// The fflush is needed so that text printed by adjust through stdio reaches the captured stream
// before it is read back.
std::string adjust_output(move_count attempts, move_count accepted, double& step,
                          adjust_memory& memory) {
  ::testing::internal::CaptureStdout();
  adjust(attempts, accepted, step, memory);
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

struct AdjustCase {
  std::int32_t accepted;  // of 1000 attempts
  double factor;          // expected new / old
  friend void PrintTo(const AdjustCase& c, std::ostream* os) { *os << c.accepted << " of 1000"; }
};

class AdjustFactor : public ::testing::TestWithParam<AdjustCase> {};

// The factor is twice the accepted fraction, clamped to [0.5, 1.5]. For example, 300 of 1000 gives
// 0.6, 200 gives 0.4 raised to 0.5, and 800 gives 1.6 lowered to 1.5. A half_box of 50 keeps the
// box cap far away.
TEST_P(AdjustFactor, TwiceTheFractionHeldWithinHalfAndOneAndAHalf) {
  test::reset_state();
  sys1.half_box = 50.0;
  double step = 0.4;
  adjust_memory memory{};
  // A call with zero attempts prints nothing and records its counts as the baseline for the next
  // call.
  adjust_output(0, 0, step, memory);  // clears the memory
  adjust_output(1000, GetParam().accepted, step, memory);
  EXPECT_DOUBLE_EQ(step, 0.4 * GetParam().factor);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdjustFactor,
                         ::testing::Values(AdjustCase{0, 0.5}, AdjustCase{200, 0.5},
                                           AdjustCase{300, 0.6}, AdjustCase{500, 1.0},
                                           AdjustCase{600, 1.2}, AdjustCase{800, 1.5},
                                           AdjustCase{1000, 1.5}),
                         [](const auto& info) {
                           return "accepted" + std::to_string(info.param.accepted);
                         });

TEST(Adjust, ReportsTheCountsSinceItsLastCall) {
  test::reset_state();
  sys1.half_box = 5.0;
  double step = 0.3;
  adjust_memory memory{};
  EXPECT_EQ(adjust_output(0, 0, step, memory), "");
  EXPECT_EQ(adjust_output(3992, 2991, step, memory),
            " Max. displ. set to :  0.450 (old :  0.300)\n"
            " Frac. acc.: 0.75 attempts:    3992 succes:    2991\n");
  // Traced: 2991/3992 = 0.7492; divided by 0.5 this is 1.4985; times 0.3 it is 0.4495, printed as
  // 0.450.
  EXPECT_EQ(step, 0.3 * std::fabs((2991.0 / 3992.0) / 0.5));
  // Only the attempts since the previous call count: 4024 and 2303 more.
  std::string out = adjust_output(8016, 5294, step, memory);
  EXPECT_NE(out.find(" Frac. acc.: 0.57 attempts:    4024 succes:    2303\n"), std::string::npos);
}

TEST(Adjust, NoNewAttemptsChangesNothing) {
  test::reset_state();
  sys1.half_box = 5.0;
  double step = 0.3;
  adjust_memory memory{};
  adjust_output(0, 0, step, memory);
  adjust_output(100, 50, step, memory);
  EXPECT_EQ(adjust_output(100, 50, step, memory), "");
  EXPECT_EQ(step, 0.3);
  // A call with zero attempts prints nothing but remembers the counts passed.
  EXPECT_EQ(adjust_output(0, 7, step, memory), "");
  // The baseline is now (0, 7), so (10, 12) reports 10 attempts and 5 successes.
  std::string out = adjust_output(10, 12, step, memory);
  EXPECT_NE(out.find("attempts:      10 succes:       5"), std::string::npos);
}

TEST(Adjust, CountsBeyond32BitsOfALongPhase) {
  test::reset_state();
  sys1.half_box = 5.0;
  double step = 0.4;
  adjust_memory memory{};
  adjust_output(0, 0, step, memory);
  // The counts exceed 32 bits and overflow the printed field as asterisks; the fraction 0.5 gives
  // a factor of 1.
  std::string out = adjust_output(3000000000LL, 1500000000LL, step, memory);
  EXPECT_EQ(step, 0.4);  // fraction one half: factor 1
  EXPECT_NE(out.find(" Frac. acc.: 0.50 attempts: ******* succes: *******\n"), std::string::npos);
  // The differences are 100 and 20, so only the counts since the previous call are printed.
  out = adjust_output(3000000100LL, 1500000020LL, step, memory);
  EXPECT_NE(out.find(" Frac. acc.: 0.20 attempts:     100 succes:      20\n"), std::string::npos);
}

// With half_box 3 the step is capped at 1.5: full acceptance would give 1.4 × 1.5 = 2.1, and a
// second full acceptance stays at the cap.
TEST(Adjust, CapAtAQuarterOfTheBoxWins) {
  test::reset_state();
  sys1.half_box = 3.0;
  double step = 1.4;
  adjust_memory memory{};
  adjust_output(0, 0, step, memory);
  adjust_output(100, 100, step, memory);
  EXPECT_EQ(step, 1.5);
  adjust_output(200, 200, step, memory);
  EXPECT_EQ(step, 1.5);
}

// A zero step times any factor stays zero.
TEST(Adjust, ZeroStepStaysZero) {
  test::reset_state();
  sys1.half_box = 3.0;
  double step = 0.0;
  adjust_memory memory{};
  adjust_output(0, 0, step, memory);
  std::string out = adjust_output(100, 100, step, memory);
  EXPECT_EQ(step, 0.0);
  EXPECT_EQ(out.substr(0, out.find('\n')), " Max. displ. set to :  0.000 (old :  0.000)");
}

void set_sample_state(std::int32_t n, bool tail) {
  test::set_model(1.0, 1.0, 2.5, tail, false);
  test::set_box(10.0, 2.0);
  conf1.particle_count = n;
}

TEST(Sample, LineHoldsCycleEnergyPressureDensityInSinglePrecision) {
  test::TempDir dir;
  set_sample_state(500, false);
  std::int32_t cycle = 15;
  double energy = -1654.80788;
  double virial = 436.56603;
  // Three samples are written: without tail correction, with it, and for an empty box.
  sample(cycle, energy, virial);
  pot1.use_tail = 1;
  sample(cycle, energy, virial);
  conf1.particle_count = 0;
  sample(cycle, energy, virial);
  // The flush is needed so that the samples are in fort.66 before the file is read.
  flush_channel(66);
  const double rho = 500.0 / 1000.0;
  // Traced: rho = 500/1000 = 0.5, so p = 0.5/0.5 + 436.56603/3000 ≈ 1.14552.
  const float p = static_cast<float>(rho / 0.5 + virial / (3.0 * 1000.0));
  const float pt = static_cast<float>(rho / 0.5 + virial / (3.0 * 1000.0) + corp(2.5, rho));
  // Compare values, not spellings: read the file back as floats.
  std::string text = test::read_file("fort.66");
  int c1 = 0;
  int c2 = 0;
  int c3 = 0;
  // The third sample's values start at 1 so that reading zeros proves the file held zeros.
  float e1 = 0, p1 = 0, r1 = 0, e2 = 0, p2 = 0, r2 = 0, e3 = 1, p3 = 1, r3 = 1;
  ASSERT_EQ(std::sscanf(text.c_str(), "%d %f %f %f %d %f %f %f %d %f %f %f", &c1, &e1, &p1, &r1,
                        &c2, &e2, &p2, &r2, &c3, &e3, &p3, &r3),
            12)
      << text;
  EXPECT_EQ(c1, 15);
  EXPECT_EQ(e1, static_cast<float>(energy / 500.0));
  EXPECT_EQ(p1, p);
  EXPECT_EQ(r1, 0.5f);
  EXPECT_EQ(p2, pt);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(e3, 0.0f);
  EXPECT_EQ(p3, 0.0f);
  EXPECT_EQ(r3, 0.0f);
  // The empty-box sample prints plain zeros for energy, pressure and density.
  EXPECT_EQ(text.substr(text.rfind(" 15 ")), " 15 0 0 0\n");
}

}  // namespace
}  // namespace kalvitro
