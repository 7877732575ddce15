// Particle and total energy: minimum image, ranges, the tail, and agreement
// with an independent pair sum.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model/conf.h"
#include "model/model.h"
#include "model/potential.h"
#include "model/system.h"
#include "tests/helpers.h"

namespace kalvitro {
namespace {

using test::place;

// epsilon = sigma = 1 in a box of edge l.
void unit_model_in_box(double l, double cutoff, bool tail) {
  test::set_model(1.0, 1.0, cutoff, tail, false);
  test::set_box(l, 1.0);
}

double pair_u(double r2) {
  double u;
  double w;
  ener(u, w, r2);
  return u;
}

TEST(Eneri, PairAcrossTheBoundaryUsesTheNearestImage) {
  unit_model_in_box(10.0, 5.0, false);
  conf1.particle_count = 2;
  place(1, 0.5, 1.0, 1.0);
  place(2, 9.7, 1.0, 1.0);
  double u;
  double w;
  eneri(conf1.x[1], conf1.y[1], conf1.z[1], 1, 1, u, w);
  const double dx = (0.5 - 9.7) + 10.0;  // -9.2 corrected to 0.8
  EXPECT_EQ(u, pair_u(dx * dx));
}

TEST(Eneri, ComponentOfExactlyHalfTheBoxIsNotCorrected) {
  unit_model_in_box(4.0, 2.0, false);
  conf1.particle_count = 1;
  place(1, 3.0, 0.0, 0.0);
  double u_plus;
  double w_plus;
  eneri(1.0, 0.0, 0.0, 2, 1, u_plus, w_plus);  // dx = -2 = -half_box
  double u_minus;
  double w_minus;
  eneri(5.0, 0.0, 0.0, 2, 1, u_minus, w_minus);  // dx = +2 = +half_box
  EXPECT_EQ(u_plus, pair_u(4.0));
  EXPECT_EQ(u_minus, pair_u(4.0));
  // One correction only: a component beyond 1.5 boxes is not brought to the nearest image.
  double u_far;
  double w_far;
  eneri(3.0 + 2.0 * 4.0 + 1.0, 0.0, 0.0, 2, 1, u_far, w_far);  // dx = 9 -> 5 after one correction
  EXPECT_EQ(u_far, 0.0);
}

TEST(Eneri, RangesAndTheSkippedSlot) {
  unit_model_in_box(10.0, 5.0, false);
  conf1.particle_count = 3;
  place(1, 1.0, 1.0, 1.0);
  place(2, 2.0, 1.0, 1.0);
  place(3, 1.0, 2.5, 1.0);
  // Seen from (1, 1, 3): squared distances 4, 5 and 6.25 to slots 1, 2, 3.
  double u;
  double w;
  eneri(1.0, 1.0, 3.0, 1, 4, u, w);  // first_index beyond the count
  EXPECT_EQ(u, 0.0);
  EXPECT_EQ(w, 0.0);
  double with_all;
  eneri(1.0, 1.0, 3.0, 7, 1, with_all, w);  // skip outside the range: nobody left out
  EXPECT_EQ(with_all, ((0.0 + pair_u(4.0)) + pair_u(5.0)) + pair_u(6.25));
  double without_1;
  eneri(1.0, 1.0, 3.0, 1, 1, without_1, w);
  EXPECT_EQ(without_1, (0.0 + pair_u(5.0)) + pair_u(6.25));
  double from_3;
  eneri(1.0, 1.0, 3.0, 2, 3, from_3, w);
  EXPECT_EQ(from_3, pair_u(6.25));
}

TEST(Eneri, EmptyBoxGivesZero) {
  unit_model_in_box(10.0, 2.5, true);
  double u = 1.0;
  double w = 1.0;
  eneri(conf1.x[1], conf1.y[1], conf1.z[1], 1, 1, u, w);
  EXPECT_EQ(u, 0.0);
  EXPECT_EQ(w, 0.0);
}

TEST(Toterg, EmptyAndSingleParticleWithTheTail) {
  unit_model_in_box(10.0, 2.5, true);
  double e;
  double w;
  conf1.particle_count = 0;
  toterg(e, w);
  EXPECT_EQ(e, 0.0);
  EXPECT_EQ(w, 0.0);
  conf1.particle_count = 1;
  place(1, 5.0, 5.0, 5.0);
  toterg(e, w);
  EXPECT_EQ(e, coru(2.5, 1.0 / 1000.0));
  EXPECT_EQ(w, 0.0);
  pot1.use_tail = 0;
  toterg(e, w);
  EXPECT_EQ(e, 0.0);
}

// An independent total: every pair with its nearest image by rounding,
// summed in long double.
void reference_total(long double& e, long double& w) {
  const double l = sys1.box_length;
  e = 0;
  w = 0;
  for (int i = 1; i <= conf1.particle_count; ++i)
    for (int j = i + 1; j <= conf1.particle_count; ++j) {
      double d[3] = {conf1.x[i] - conf1.x[j], conf1.y[i] - conf1.y[j], conf1.z[i] - conf1.z[j]};
      long double r2 = 0;
      for (double c : d) {
        c -= l * std::nearbyint(c / l);
        r2 += static_cast<long double>(c) * c;
      }
      if (r2 > pot1.cutoff_sq) continue;
      long double s6 = 1.0L / (r2 * r2 * r2);
      e += 4.0L * (s6 * s6 - s6);
      w += 48.0L * (s6 * s6 - 0.5L * s6);
    }
}

TEST(Toterg, AgreesWithAnIndependentPairSum) {
  unit_model_in_box(7.0, 3.0, true);
  conf1.particle_count = 200;
  test::DataStream stream{12345};
  auto next = [&stream]() { return test::next_uniform(stream); };
  for (int i = 1; i <= 200; ++i) place(i, 7.0 * next(), 7.0 * next(), 7.0 * next());
  double e;
  double w;
  toterg(e, w);
  long double re;
  long double rw;
  reference_total(re, rw);
  const double tail = 200.0 * coru(3.0, 200.0 / 343.0);
  EXPECT_NEAR(e, static_cast<double>(re) + tail, 1e-9 * std::fabs(static_cast<double>(re)));
  EXPECT_NEAR(w, static_cast<double>(rw), 1e-9 * std::fabs(static_cast<double>(rw)));
}

// Totals known exactly: at r = 1 a pair has energy 0 and virial 24, at r = 2
// energy 4 (2^-12 - 2^-6) = -0.0615234375 and virial 48 (2^-12 - 2^-7) =
// -0.36328125, all exact in binary. Epsilon = sigma = 1, no tail; a box of
// edge 10, so the pairs across the boundary see their nearest image.
struct TotalCase {
  const char* name;
  std::vector<std::array<double, 3>> positions;
  double energy;
  double virial;
};

class KnownTotal : public ::testing::TestWithParam<TotalCase> {};

TEST_P(KnownTotal, EveryPairCountedOnce) {
  const TotalCase& c = GetParam();
  unit_model_in_box(10.0, 3.0, false);
  conf1.particle_count = static_cast<std::int32_t>(c.positions.size());
  for (size_t k = 0; k < c.positions.size(); ++k)
    place(static_cast<std::int32_t>(k + 1), c.positions[k][0], c.positions[k][1],
          c.positions[k][2]);
  double e;
  double w;
  toterg(e, w);
  EXPECT_EQ(e, c.energy);
  EXPECT_EQ(w, c.virial);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KnownTotal,
    ::testing::Values(TotalCase{"one_pair_at_sigma", {{1, 1, 1}, {2, 1, 1}}, 0.0, 24.0},
                      TotalCase{"row_of_three",
                                {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}},
                                -0.0615234375,
                                48.0 - 0.36328125},
                      TotalCase{"row_across_the_boundary",
                                {{9.5, 1, 1}, {0.5, 1, 1}, {1.5, 1, 1}},
                                -0.0615234375,
                                48.0 - 0.36328125},
                      TotalCase{"pair_beyond_the_cutoff", {{1, 1, 1}, {5, 1, 1}}, 0.0, 0.0},
                      TotalCase{"square_of_four",
                                {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {2, 2, 1}},
                                // four sides at r = 1, two diagonals at r^2 = 2:
                                // 4 (2^-6 - 2^-3) = -0.4375 and 48 (2^-6 - 2^-4) = -2.25 each
                                2 * -0.4375,
                                4 * 24.0 + 2 * -2.25}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvitro
