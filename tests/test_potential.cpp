// Pair potential and tail corrections.
#include <cmath>

#include "model/model.h"
#include "model/potential.h"
#include <ostream>

#include "tests/helpers.h"

namespace kalvitro {
namespace {

// Turns the tail corrections off, so each pair case sees only the pair term and the chosen shift.
void set_model_without_tail(double epsilon, double sigma, double cutoff, bool shift) {
  test::set_model(epsilon, sigma, cutoff, false, shift);
}

struct PairCase {
  const char* name;
  double epsilon, sigma, dist_sq;
  bool shift;
  // Zero selects exact comparison, and any other value is the allowed absolute difference for both
  // energy and virial.
  double energy, virial, tolerance;  // tolerance 0: exact
  friend void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }
};

class PairEnergy : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairEnergy, MatchesTheLennardJonesValues) {
  const PairCase& c = GetParam();
  set_model_without_tail(c.epsilon, c.sigma, 2.5 * c.sigma, c.shift);
  // Both outputs start at -99, so a case where ener leaves them unwritten fails instead of passing
  // on a zero.
  double u = -99.0;
  double w = -99.0;
  ener(u, w, c.dist_sq);
  if (c.tolerance == 0.0) {
    EXPECT_EQ(u, c.energy);
    EXPECT_EQ(w, c.virial);
  } else {
    EXPECT_NEAR(u, c.energy, c.tolerance);
    EXPECT_NEAR(w, c.virial, c.tolerance);
  }
}

// 2^(1/3) is the squared distance of the minimum for sigma 1, where the energy is -epsilon and the
// virial zero; sigma 2 scales it by 4.
const double min_sq = std::pow(2.0, 1.0 / 3.0);
// The unshifted energy at r = 2.5 with epsilon = sigma = 1, the value the shifted model must
// subtract.
const double unshifted_at_rc = 4.0 * (std::pow(2.5, -12.0) - std::pow(2.5, -6.0));
const double virial_at_rc = 48.0 * (std::pow(2.5, -12.0) - 0.5 * std::pow(2.5, -6.0));

INSTANTIATE_TEST_SUITE_P(
    Cases, PairEnergy,
    ::testing::Values(PairCase{"at_sigma", 1.0, 1.0, 1.0, false, 0.0, 24.0, 0.0},
                      PairCase{"at_sigma_eps2", 2.0, 1.0, 1.0, false, 0.0, 48.0, 0.0},
                      PairCase{"minimum", 1.0, 1.0, min_sq, false, -1.0, 0.0, 1e-14},
                      PairCase{"minimum_sigma2", 1.0, 2.0, 4.0 * min_sq, false, -1.0, 0.0, 1e-14},
                      PairCase{"at_cutoff_shifted", 1.0, 1.0, 6.25, true, 0.0, virial_at_rc, 1e-15},
                      PairCase{"at_cutoff_unshifted", 1.0, 1.0, 6.25, false, unshifted_at_rc,
                               virial_at_rc, 1e-15},
                      PairCase{"beyond", 1.0, 1.0, 6.2500000001, false, 0.0, 0.0, 0.0},
                      PairCase{"beyond_shifted", 1.0, 1.0, 7.0, true, 0.0, 0.0, 0.0}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

TEST(PairEnergy, ShiftedEnergyAtTheCutoffIsExactlyZero) {
  set_model_without_tail(1.0, 1.0, 2.5, true);
  double u;
  double w;
  ener(u, w, pot1.cutoff_sq);
  EXPECT_EQ(u, 0.0);
  EXPECT_NEAR(w, virial_at_rc, 1e-15);  // the shift never enters the virial
  EXPECT_LT(w, 0.0);
  EXPECT_NEAR(pot1.shift_energy, unshifted_at_rc, 1e-15);
}

TEST(PairEnergy, ReadsItsInputsBeforeWritingTheEnergy) {
  // With the shift itself as the output, the result is the shifted energy
  // computed from the old shift, not from a half-written value.
  set_model_without_tail(1.0, 1.0, 2.5, false);
  // At r2 = 1 the unshifted energy is 0, so subtracting the old shift 0.5 gives the expected -0.5.
  pot1.use_shift = 1;
  pot1.shift_energy = 0.5;
  double scratch;
  double r2 = 1.0;
  ener(pot1.shift_energy, scratch, r2);
  EXPECT_EQ(pot1.shift_energy, -0.5);
}

TEST(TailCorrections, MatchTheClosedForms) {
  for (double sigma : {1.0, 1.3}) {
    set_model_without_tail(1.5, sigma, 2.5, false);
    const double rc = 2.5;
    const double rho = 0.6;
    const double pi = 4.0 * std::atan(1.0);
    const double s3 = sigma * sigma * sigma;
    const double sr3 = std::pow(sigma / rc, 3.0);
    // Per-particle energy and pressure tail terms with epsilon 1.5; sigma 1.3 checks that sigma
    // enters through s3 and sr3.
    const double u = (8.0 / 3.0) * pi * 1.5 * rho * s3 * (sr3 * sr3 * sr3 / 3.0 - sr3);
    const double p = (16.0 / 3.0) * pi * 1.5 * rho * rho * s3 * (2.0 * sr3 * sr3 * sr3 / 3.0 - sr3);
    EXPECT_NEAR(coru(rc, rho), u, 1e-14);
    EXPECT_NEAR(corp(rc, rho), p, 1e-14);
  }
}

TEST(TailCorrections, ZeroDensityGivesZero) {
  set_model_without_tail(1.0, 1.0, 2.5, false);
  EXPECT_EQ(coru(2.5, 0.0), 0.0);
  EXPECT_EQ(corp(2.5, 0.0), 0.0);
}

TEST(TailCorrections, DoNotLookAtTheSwitches) {
  set_model_without_tail(1.0, 1.0, 2.5, true);
  // The values are taken with one setting of the switches and compared under another, so coru and
  // corp depend on cut-off and density alone.
  pot1.use_tail = 0;
  const double u = coru(2.5, 0.5);
  const double p = corp(2.5, 0.5);
  pot1.use_tail = 1;
  pot1.use_shift = 0;
  EXPECT_EQ(coru(2.5, 0.5), u);
  EXPECT_EQ(corp(2.5, 0.5), p);
  EXPECT_LT(u, 0.0);
}

}  // namespace
}  // namespace kalvitro
