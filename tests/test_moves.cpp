// The displacement and exchange moves: their draws, their decisions and the
// bookkeeping they keep.
#include <cmath>
#include <cstdint>
#include <limits>

#include "model/conf.h"
#include "model/grand.h"
#include "model/model.h"
#include "model/potential.h"
#include "model/system.h"
#include "moves/moves.h"
#include "random/random.h"
#include <ostream>

#include "tests/helpers.h"

namespace kalvitro {
namespace {

using test::draws_since_script;
using test::script_draws;

using test::place;

// Epsilon = sigma = 1, cut-off 2.5, in a box of edge 10 at temperature 2,
// with the reservoir activity given.
void unit_model_with_activity(bool tail, double activity) {
  test::set_model(1.0, 1.0, 2.5, tail, false);
  test::set_box(10.0, 2.0);
  grand.activity = activity;
}

struct Counters {
  double energy = 0.0, virial = 0.0;
  move_count attempts = 0, accepted = 0;
  std::int32_t seed = 99;
};

void move(Counters& c, double max_displacement) {
  mcmove(c.energy, c.virial, c.attempts, c.accepted, max_displacement, c.seed);
}
void exchange(Counters& c) {
  mcexch(c.energy, c.virial, c.attempts, c.accepted, c.seed);
}

TEST(Mcmove, DownhillMoveIsAcceptedAfterFiveDraws) {
  unit_model_with_activity(false, 1.0);
  conf1.particle_count = 2;
  place(1, 5.0, 5.0, 5.0);
  place(2, 5.0, 5.0, 6.0);  // at r = 1: the energy falls as they part
  Counters c;
  // slot 2 (0.6 * 2 = 1.2), offsets move z by +0.1, acceptance number near 1
  script_draws({0.6, 0.5, 0.5, 0.6, 0.999999});
  move(c, 1.0);
  EXPECT_EQ(draws_since_script(), 5);
  EXPECT_EQ(c.attempts, 1);
  EXPECT_EQ(c.accepted, 1);
  EXPECT_EQ(conf1.z[2], 6.0 + (0.6 - 0.5) * 1.0);
  double u_old, w_old, u_new, w_new;
  ener(u_old, w_old, 1.0);
  const double dz = 6.0 + (0.6 - 0.5) * 1.0 - 5.0;
  ener(u_new, w_new, dz * dz);
  EXPECT_EQ(c.energy, u_new - u_old);
  EXPECT_EQ(c.virial, w_new - w_old);
}

TEST(Mcmove, RejectedMoveChangesOnlyTheAttemptCount) {
  unit_model_with_activity(false, 1.0);
  conf1.particle_count = 2;
  place(1, 5.0, 5.0, 5.0);
  place(2, 5.0, 5.0, 6.5);
  Counters c;
  c.energy = -3.0;
  c.virial = 7.0;
  script_draws({0.6, 0.5, 0.5, 0.0, 0.999999});  // z of slot 2 toward slot 1: 6.5 -> 6.0, uphill
  move(c, 1.0);
  EXPECT_EQ(draws_since_script(), 5);
  EXPECT_EQ(c.attempts, 1);
  EXPECT_EQ(c.accepted, 0);
  EXPECT_EQ(c.energy, -3.0);
  EXPECT_EQ(c.virial, 7.0);
  EXPECT_EQ(conf1.z[2], 6.5);
  EXPECT_EQ(conf1.particle_count, 2);
}

TEST(Mcmove, ZeroStepIsAlwaysAcceptedAndMovesNothing) {
  unit_model_with_activity(true, 1.0);
  conf1.particle_count = 3;
  place(1, 1.0, 1.0, 1.0);
  place(2, 2.0, 1.0, 1.0);
  place(3, 1.0, 2.1, 1.0);
  Counters c;
  c.energy = 1.5;
  std::int32_t seed = 5;
  ranset(seed);
  for (int k = 0; k < 30; ++k) move(c, 0.0);
  EXPECT_EQ(c.attempts, 30);
  EXPECT_EQ(c.accepted, 30);
  EXPECT_EQ(c.energy, 1.5);
  EXPECT_EQ(conf1.x[2], 2.0);
  EXPECT_EQ(conf1.y[3], 2.1);
}

// The acceptance test leaves out the exponential for a draw below 1 and a
// move clearly downhill; everywhere else, and at every edge of that region,
// it must decide exactly as r < exp(x) does.
TEST(Metropolis, DecidesAsTheExponentialItself) {
  const double tiny = std::nextafter(0.0, 1.0);
  const double below_one = std::nextafter(1.0, 0.0);
  const double draws[] = {0.0, tiny, 1e-300, 0.25, 0.5, 0.999999, below_one, 1.0, -1e-9};
  const double edge = 0x1p-50;
  const double exponents[] = {0.0,
                              -0.0,
                              tiny,
                              1e-300,
                              0x1p-60,
                              std::nextafter(edge, 0.0),
                              edge,
                              std::nextafter(edge, 1.0),
                              1e-10,
                              1.0,
                              709.0,
                              800.0,  // exp overflows to infinity
                              -tiny,
                              -1e-17,
                              -1e-10,
                              -1.0,
                              -800.0,  // exp underflows to 0
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
  for (double r : draws)
    for (double x : exponents)
      EXPECT_EQ(metropolis_accepts(r, x), r < std::exp(x)) << "draw " << r << " exponent " << x;
  // Near the edge of the shortcut, draws just below 1 against exponents
  // just around 2^-50 and 0 on a fine grid.
  for (int k = -2000; k <= 2000; ++k) {
    const double x = edge + k * 0x1p-60;
    EXPECT_EQ(metropolis_accepts(below_one, x), below_one < std::exp(x)) << x;
    EXPECT_EQ(metropolis_accepts(1.0, x), 1.0 < std::exp(x)) << x;
    const double x0 = k * 0x1p-62;
    EXPECT_EQ(metropolis_accepts(below_one, x0), below_one < std::exp(x0)) << x0;
  }
}

// A draw of exactly 1.0 (which the generator can give) with Delta U = 0: the
// exponential is 1, and 1 < 1 is false, so the move is rejected; downhill
// by enough to raise the exponential above 1, it is accepted.
TEST(Mcmove, DrawOfOneAcceptsOnlyWhatTheExponentialExceeds) {
  unit_model_with_activity(false, 1.0);
  conf1.particle_count = 2;
  place(1, 5.0, 5.0, 5.0);
  place(2, 5.0, 5.0, 6.0);
  Counters c;
  script_draws({0.6, 0.5, 0.5, 0.5, 1.0});  // slot 2, zero offsets
  move(c, 1.0);
  EXPECT_EQ(draws_since_script(), 5);
  EXPECT_EQ(c.accepted, 0);
  script_draws({0.6, 0.5, 0.5, 0.6, 1.0});  // slot 2 away from slot 1: downhill
  move(c, 1.0);
  EXPECT_EQ(draws_since_script(), 5);
  EXPECT_EQ(c.accepted, 1);
  EXPECT_EQ(conf1.z[2], 6.0 + (0.6 - 0.5) * 1.0);
}

struct FoldCase {
  double start, draw, max_displacement, stored;
  friend void PrintTo(const FoldCase& c, std::ostream* os) { *os << "from " << c.start; }
};

class Folding : public ::testing::TestWithParam<FoldCase> {};

TEST_P(Folding, BringsTheTrialCoordinateBackIntoTheBox) {
  const FoldCase& f = GetParam();
  unit_model_with_activity(false, 1.0);
  conf1.particle_count = 1;  // alone: every move is accepted
  place(1, f.start, 5.0, 5.0);
  Counters c;
  script_draws({0.0, f.draw, 0.5, 0.5, 0.5});
  move(c, f.max_displacement);
  EXPECT_EQ(c.accepted, 1);
  EXPECT_EQ(conf1.x[1], f.stored);
  EXPECT_EQ(conf1.y[1], 5.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Folding,
    ::testing::Values(FoldCase{0.1, 0.0, 0.4, (0.1 + (0.0 - 0.5) * 0.4) + 10.0},    // -0.1 -> 9.9
                      FoldCase{9.9, 0.75, 1.2, (9.9 + (0.75 - 0.5) * 1.2) - 10.0},  // 10.2 -> 0.2
                      FoldCase{9.5, 0.75, 2.0, 10.0},           // exactly L stays
                      FoldCase{0.5, 0.25, 2.0, 0.0},            // exactly 0 stays
                      FoldCase{0.5, 0.0, 30.0, -14.5 + 10.0}),  // beyond one box
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Mcmove, EmptyBoxAttemptCountsAndWritesNothing) {
  unit_model_with_activity(true, 1.0);
  conf1.particle_count = 0;
  place(1, 3.0, 3.0, 3.0);  // a left-over
  Counters c;
  script_draws({0.3, 0.9, 0.9, 0.9, 0.5});
  move(c, 1.0);
  EXPECT_EQ(draws_since_script(), 5);
  EXPECT_EQ(c.attempts, 1);
  EXPECT_EQ(c.accepted, 1);
  EXPECT_EQ(c.energy, 0.0);
  EXPECT_EQ(conf1.x[1], 3.0);
  EXPECT_EQ(conf1.particle_count, 0);
}

TEST(PickSlot, DrawOfOneIsHeldAtTheLastSlot) {
  EXPECT_EQ(pick_slot(5, 0.0), 1);
  EXPECT_EQ(pick_slot(5, 0.99999), 5);
  EXPECT_EQ(pick_slot(5, 1.0), 5);
  EXPECT_EQ(pick_slot(10000, 1.0), 10000);
  EXPECT_EQ(pick_slot(5, -1e-9), 1);  // the generator's rare tiny negative number
  EXPECT_EQ(pick_slot(0, 0.7), 1);
}

TEST(Mcexch, HalfIsAnInsertionOfFiveDraws) {
  unit_model_with_activity(false, 1.0);
  Counters c;
  script_draws({0.5, 0.1, 0.2, 0.3, 0.0});
  exchange(c);
  EXPECT_EQ(draws_since_script(), 5);
  EXPECT_EQ(conf1.particle_count, 1);
  EXPECT_EQ(conf1.x[1], 0.1 * 10.0);
  EXPECT_EQ(conf1.z[1], 0.3 * 10.0);
  EXPECT_EQ(c.accepted, 1);
}

TEST(Mcexch, RemovalFromAnEmptyBoxDrawsOnce) {
  unit_model_with_activity(true, 1.0);
  Counters c;
  script_draws({0.9, 0.1, 0.1});
  exchange(c);
  EXPECT_EQ(draws_since_script(), 1);
  EXPECT_EQ(c.attempts, 1);
  EXPECT_EQ(c.accepted, 0);
  EXPECT_EQ(c.energy, 0.0);
}

TEST(Mcexch, InsertionIntoAnEmptyBoxWithTheTail) {
  // A = z V exp(-beta coru(rc, 1/V)); pick z so that A is just above and just
  // below the acceptance number.
  const double v = 1000.0;
  unit_model_with_activity(true, 1.0);
  const double du = coru(2.5, 1.0 / v);
  const double a = (v * std::exp(-(0.5 * du)));
  EXPECT_GT(du, -0.001);
  for (double factor : {1.0001, 0.9999}) {
    unit_model_with_activity(true, factor * 0.5 / a);  // A = factor * 0.5
    Counters c;
    script_draws({0.2, 0.5, 0.5, 0.5, 0.5});
    exchange(c);
    EXPECT_EQ(c.accepted, factor > 1.0 ? 1 : 0);
    EXPECT_EQ(c.energy, factor > 1.0 ? du : 0.0);
    EXPECT_EQ(draws_since_script(), 5);
  }
}

TEST(Mcexch, RemovalOfTheOnlyParticle) {
  for (bool tail : {false, true}) {
    unit_model_with_activity(tail, 0.004);  // 1 / (z V) = 0.25 without the tail
    conf1.particle_count = 1;
    place(1, 2.0, 2.0, 2.0);
    Counters c;
    c.energy = tail ? coru(2.5, 0.001) : 0.0;
    script_draws({0.9, 0.3, 0.2});
    exchange(c);
    EXPECT_EQ(draws_since_script(), 3);
    const double du = tail ? -coru(2.5, 0.001) : -0.0;
    const double a = std::exp(-(0.5 * du)) / (0.004 * 1000.0);
    EXPECT_EQ(c.accepted, 0.2 < a ? 1 : 0);
    EXPECT_EQ(conf1.particle_count, 0);
    EXPECT_NEAR(c.energy, 0.0, 1e-15);
  }
}

TEST(Mcexch, RemovalMovesTheLastParticleIntoTheFreedSlot) {
  unit_model_with_activity(false, 1e-6);  // removal is certain
  conf1.particle_count = 4;
  for (int i = 1; i <= 4; ++i) place(i, i * 2.0, 1.0, 1.0);
  Counters c;
  script_draws({0.9, 0.3, 0.0});  // slot trunc(4 * 0.3) + 1 = 2
  exchange(c);
  EXPECT_EQ(conf1.particle_count, 3);
  EXPECT_EQ(conf1.x[2], 8.0);
  EXPECT_EQ(conf1.x[4], 8.0);      // the old last slot keeps its values
  script_draws({0.9, 0.99, 0.0});  // the last slot: the list only shortens
  exchange(c);
  EXPECT_EQ(conf1.particle_count, 2);
  EXPECT_EQ(conf1.x[1], 2.0);
  EXPECT_EQ(conf1.x[2], 8.0);
  script_draws({0.9, 1.0, 0.0});  // a draw of exactly 1 removes the last particle
  exchange(c);
  EXPECT_EQ(conf1.particle_count, 1);
  EXPECT_EQ(conf1.x[1], 2.0);
}

TEST(Mcexch, OverlappingInsertionIsRejectedQuietly) {
  unit_model_with_activity(false, 1e6);
  conf1.particle_count = 1;
  place(1, 5.0, 5.0, 5.0);
  Counters c;
  script_draws({0.1, 0.5, 0.5, 0.50001, 0.0});  // 1e-4 from the particle
  exchange(c);
  EXPECT_EQ(c.accepted, 0);
  EXPECT_EQ(conf1.particle_count, 1);
}

TEST(Mcexch, FullBoxStopsOnAnAcceptedInsertionOnly) {
  unit_model_with_activity(false, 1.0);
  conf1.particle_count = 10000;
  for (int i = 1; i <= 10000; ++i) place(i, 100.0, 100.0, 100.0);  // all beyond the cut-off
  sys1.box_length = 1000.0;
  sys1.half_box = 500.0;
  Counters c;
  script_draws({0.1, 0.5, 0.5, 0.5, 0.9999});  // A = zV/(N+1) ~ 1e5: accepted
  EXPECT_FATAL(exchange(c), "^  ERROR: array npmax too small\n$");
  grand.activity = 1e-12;  // A ~ 1e-7: rejected, the run goes on
  script_draws({0.1, 0.5, 0.5, 0.5, 0.5});
  exchange(c);
  EXPECT_EQ(conf1.particle_count, 10000);
}

TEST(Moves, RunningTotalsFollowTheConfiguration) {
  for (bool tail : {false, true}) {
    unit_model_with_activity(tail, 0.4);
    std::int32_t seed = 77;
    ranset(seed);
    conf1.particle_count = 0;
    Counters c;
    toterg(c.energy, c.virial);
    for (int k = 0; k < 20000; ++k) {
      if (ranf(seed) * 3.0 < 2.0)
        move(c, 0.8);
      else
        exchange(c);
      ASSERT_GE(conf1.particle_count, 0);
      ASSERT_LE(conf1.particle_count, 10000);
    }
    EXPECT_GT(conf1.particle_count, 100);  // the box filled up from empty
    double e;
    double w;
    toterg(e, w);
    EXPECT_NEAR(c.energy, e, 1e-9 * std::fabs(e));
    EXPECT_NEAR(c.virial, w, 1e-9 * std::fabs(w) + 1e-9);
    for (int i = 1; i <= conf1.particle_count; ++i) {
      ASSERT_GE(conf1.x[i], 0.0);
      ASSERT_LE(conf1.x[i], 10.0);
    }
  }
}

}  // namespace
}  // namespace kalvitro
