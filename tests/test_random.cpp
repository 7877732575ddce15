// The lagged subtract-with-borrow generator and its seeding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "random/random.h"
#include "tests/helpers.h"

namespace kalvitro {
namespace {

// The generator in its sequence form, written independently of ranf:
// x(n) = x(n-24) - x(n-10) - c(n-1), plus 1 with c(n) = 2^-24 when negative.
struct Sequence {
  double x[2000];
  int count;  // x[0..23] hold x(-23)..x(0); x[23 + n] is the n-th number
};

Sequence sequence_for(std::int32_t seed, int numbers) {
  Sequence s{};
  std::int64_t state = seed;
  auto lcg = [&state]() {
    state = (1366 * state + 150889) % 714025;
    return static_cast<double>(state) * (1.0 / 714025.0);
  };
  for (int k = 0; k < 100; ++k) lcg();
  // lags(1) = x(0), lags(2) = x(-1), ..., lags(24) = x(-23)
  for (int k = 1; k <= 24; ++k) s.x[24 - k] = lcg();
  double c = 0.0;
  for (int n = 1; n <= numbers; ++n) {
    double v = (s.x[23 + n - 24] - s.x[23 + n - 10]) - c;
    c = 0.0;
    if (v < 0.0) {
      v += 1.0;
      c = 1.0 / 16777216.0;
    }
    s.x[23 + n] = v;
  }
  s.count = numbers;
  return s;
}

TEST(Generator, FollowsTheSequenceFormForManyDraws) {
  for (std::int32_t seed : {0, 1, 1234, 714024, 1500000}) {
    test::reset_state();
    ranset(seed);
    Sequence s = sequence_for(seed, 1500);
    for (int n = 1; n <= 1500; ++n) {
      double got = ranf(seed);
      ASSERT_EQ(got, s.x[23 + n]) << "seed " << seed << " draw " << n;
    }
  }
}

// A decimated stream is the plain stream with all but the first 24 numbers
// of every block thrown away, from the seeding on; reseeding starts a block.
TEST(Generator, LuxuryUsesTheFirst24NumbersOfEveryBlock) {
  for (const std::int32_t block : {24, 25, 97, 223, 389}) {
    for (const std::int32_t seed : {1, 4321}) {
      test::reset_state();
      luxury1.block = block;
      const int blocks = 1900 / block;
      const Sequence s = sequence_for(seed, blocks * block);
      for (int pass = 0; pass < 2; ++pass) {
        ranset(seed);
        for (int b = 0; b < blocks; ++b)
          for (int k = 1; k <= 24; ++k)
            ASSERT_EQ(ranf(seed), s.x[23 + b * block + k])
                << "block " << block << " seed " << seed << " pass " << pass << " number "
                << b * block + k;
        ranf(seed);  // a number into the next block: the reseeding must forget it
      }
    }
  }
}

TEST(Generator, DiscardedStepsLeaveTheStateOfSingleSteps) {
  for (const std::int32_t count : {0, 1, 10, 23, 24, 199, 256, 257, 365, 9976}) {
    test::reset_state();
    ranset(7);
    for (int k = 0; k < 5; ++k) rcarry();
    const random_record start = random;
    for (std::int32_t k = 0; k < count; ++k) rcarry();
    const random_record stepped = random;
    random = start;
    rcarry_discard(count);
    EXPECT_EQ(std::memcmp(random.lags, stepped.lags, sizeof random.lags), 0) << count;
    EXPECT_EQ(random.borrow, stepped.borrow) << count;
    EXPECT_EQ(random.lag_i, stepped.lag_i) << count;
    EXPECT_EQ(random.lag_j, stepped.lag_j) << count;
  }
}

// One step in the written-out form, with its branch.
void reference_step(random_record& r) {
  double x = (r.lags[r.lag_i] - r.lags[r.lag_j]) - r.borrow;
  r.borrow = 0.0;
  if (x < 0.0) {
    x = x + 1.0;
    r.borrow = 1.0 / 16777216.0;
  }
  r.lags[r.lag_i] = x;
  r.lag_i = r.lag_i == 1 ? 24 : r.lag_i - 1;
  r.lag_j = r.lag_j == 1 ? 24 : r.lag_j - 1;
}

// Differences at the borrow's edges: 0, exactly 2^-24, just below it, and
// negative, with and without a borrow pending: single steps and discarded
// steps both follow the written-out form.
TEST(Generator, StepsAtTheBorrowsEdges) {
  constexpr double e = 1.0 / 16777216.0;
  const double values[] = {0.5, 0.5 + e, 0.5 + e / 2, 0.25, 0.5, 0.5 - e, 0.0, 0.999999};
  for (const double borrow : {0.0, e}) {
    for (int shift = 0; shift < 8; ++shift) {
      test::reset_state();
      for (int k = 1; k <= 24; ++k) random.lags[k] = values[(k * 5 + shift) % 8];
      random.lag_i = 24;
      random.lag_j = 10;
      random.borrow = borrow;
      const random_record start = random;
      random_record stepped = start;
      for (int k = 0; k < 60; ++k) {
        reference_step(stepped);
        ASSERT_EQ(rcarry(), stepped.lags[stepped.lag_i == 24 ? 1 : stepped.lag_i + 1]) << k;
        ASSERT_EQ(random.borrow, stepped.borrow) << k;
      }
      random = start;
      rcarry_discard(60);
      EXPECT_EQ(std::memcmp(random.lags, stepped.lags, sizeof random.lags), 0) << shift;
      EXPECT_EQ(random.borrow, stepped.borrow) << shift;
      EXPECT_EQ(random.lag_i, stepped.lag_i) << shift;
    }
  }
}

TEST(Generator, SeedZeroStartsTheCongruentialStateAt150889) {
  std::int32_t s = 0;
  EXPECT_EQ(randx(s), 150889 * (1.0 / 714025.0));
  EXPECT_EQ(s, 150889);
  EXPECT_EQ(1.0 / 714025.0, 1.4005111865831029e-06);
}

TEST(Generator, LagPositionsReturnAfter24Draws) {
  test::reset_state();
  std::int32_t seed = 7;
  rstart(seed);
  EXPECT_EQ(random.lag_i, 24);
  EXPECT_EQ(random.lag_j, 10);
  ranf(seed);
  EXPECT_EQ(random.lag_i, 23);
  EXPECT_EQ(random.lag_j, 9);
  for (int k = 0; k < 23; ++k) ranf(seed);
  EXPECT_EQ(random.lag_i, 24);
  EXPECT_EQ(random.lag_j, 10);
}

TEST(Generator, ZeroDifferenceGivesZeroAndNoBorrow) {
  test::reset_state();
  random.lag_i = 24;
  random.lag_j = 10;
  random.lags[24] = 0.25;
  random.lags[10] = 0.25;
  random.borrow = 0.0;
  EXPECT_EQ(rcarry(), 0.0);
  EXPECT_EQ(random.borrow, 0.0);
}

TEST(Generator, NegativeDifferenceBorrowsAndTheNextStepPaysIt) {
  test::reset_state();
  random.lag_i = 24;
  random.lag_j = 10;
  random.lags[24] = 0.25;
  random.lags[10] = 0.5;
  random.lags[23] = 0.75;
  random.lags[9] = 0.25;
  EXPECT_EQ(rcarry(), 0.75);  // 0.25 - 0.5 + 1
  EXPECT_EQ(random.borrow, 1.0 / 16777216.0);
  EXPECT_EQ(rcarry(), (0.75 - 0.25) - 1.0 / 16777216.0);
  EXPECT_EQ(random.borrow, 0.0);
  EXPECT_EQ(random.lags[24], 0.75);  // each draw overwrites the slot it read first
}

TEST(Generator, CallersSeedIsUntouchedAndReseedingRestarts) {
  test::reset_state();
  std::int32_t seed = 1234;
  ranset(seed);
  double first = ranf(seed);
  for (int k = 0; k < 50; ++k) ranf(seed);
  EXPECT_EQ(seed, 1234);
  rstart(seed);
  EXPECT_EQ(ranf(seed), first);
}

TEST(Generator, WrappingFirstStepOfAHugeSeedIsDefined) {
  // 1366 * 2000000000 + 150889 wraps in 32 bits; the result is what two's
  // complement arithmetic gives.
  std::int32_t s = 2000000000;
  std::int64_t t = (1366LL * 2000000000LL + 150889LL) % 4294967296LL;
  if (t >= 2147483648LL) t -= 4294967296LL;
  std::int64_t expected = t - (t / 714025) * 714025;
  if (expected < 0) {
    EXPECT_FATAL(randx(s), "Random number is negative");
  } else {
    randx(s);
    EXPECT_EQ(s, expected);
  }
}

TEST(Generator, NegativeSeedStopsBeforeTheTitleLine) {
  test::reset_state();
  std::int32_t seed = -111;
  EXPECT_FATAL(rantest(seed), "^\\*\\*\\* Random number is negative \\*\\*\\*\n$");
  std::int32_t last_good = -110;
  std::int32_t s = last_good;
  randx(s);  // -110 gives 1366 * -110 + 150889 = 629 >= 0
  EXPECT_EQ(s, 629);
}

TEST(Generator, StartUpCheckPrintsTheFirstFiveNumbers) {
  test::reset_state();
  std::int32_t seed = 1234;
  Sequence s = sequence_for(seed, 6);
  ::testing::internal::CaptureStdout();
  rantest(seed);
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  // Compare numerically per line: the printed form is the shortest round trip.
  std::vector<double> printed;
  size_t pos = 0;
  while ((pos = out.find("i,ranf() ", pos)) != std::string::npos) {
    pos += 9;
    int index = 0;
    double value = 0;
    std::sscanf(out.c_str() + pos, "%d %lf", &index, &value);
    printed.push_back(value);
  }
  ASSERT_EQ(printed.size(), 5u);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(printed[static_cast<size_t>(k)], s.x[24 + k]);
  EXPECT_EQ(out.substr(0, out.find('\n')), "  ******** test random numbers ***********");
  EXPECT_NE(out.find("\n  i,ranf()  1 "), std::string::npos);
  EXPECT_EQ(ranf(seed), s.x[29]);  // the next draw is the sixth
}

}  // namespace
}  // namespace kalvitro
