// The generator record `random` and its operations: a lagged
// subtract-with-borrow generator (lags 24 and 10, borrow 2^-24) in double
// precision, its table seeded from a congruential generator
// s' = (1366 s + 150889) mod 714025.
//
// Lifecycle: all zero at program start (unseeded: positions 0 lie outside the
// table, so no draw may come before seeding); `rstart` (through `ranset` or
// `rantest`) seeds it; every `ranf` advances it by one number. It lives for
// the whole run; a checkpoint saves it whole and a continued run restores
// it, so the stream goes on exactly where it stopped.
#pragma once

#include <cstdint>

namespace kalvitro {

struct random_record {
  double lags[25];     // lag table, slots 1..24 (slot 0 unused): the last 24 numbers
  double borrow;       // borrow left by the last step: 0.0 or 2^-24
  std::int32_t lag_i;  // slot read and then overwritten by the next draw (value of 24 draws back)
  std::int32_t lag_j;  // slot holding the value of 10 draws back
  std::int32_t lcg_state;  // congruential state, used only while seeding
};
extern random_record random;

// Decimation of the stream (Luscher's "luxury", as in RANLUX): of every
// `block` numbers the generator makes, the first 24 are used and the rest
// thrown away. The subtract-with-borrow stream alone has correlations over
// its lags that shift exchange statistics, by up to about 1 % in a run with
// more exchanges than displacements: too much for a flat-histogram run's
// ln Pi(N); throwing numbers away breaks them up.
// Lifecycle: zero at program start (block 0: every number used, the plain
// run's stream); readwindow sets `block` for a flat-histogram run, seeding
// clears `used`, every ranf counts one. Saved whole in the checkpoint.
struct luxury_record {
  std::int32_t block;  // numbers made per 24 used; 0 or 24: every number used
  std::int32_t used;   // numbers used of the present block, 0..24
};
extern luxury_record luxury1;
// 223: luxury level 3 of RANLUX, the block of the C++ library's ranlux24.
inline constexpr std::int32_t luxury_default_block = 223;
inline constexpr std::int32_t luxury_max_block = 10000;

// The borrow of a subtract-with-borrow step, 2^-24.
inline constexpr double two_to_minus_24 = 1.0 / 16777216.0;

// Seeds the generator from `seed` (only read); ranset does exactly what rstart does.
void ranset(const std::int32_t& seed);
void rstart(const std::int32_t& seed);
// One congruential step on `s` (replaced by the next state); value s/714025.
// Ends the run with "*** Random number is negative ***" on a negative value.
double randx(std::int32_t& s);
// The state after one congruential step from `s`, as randx forms it.
std::int32_t lcg_step(std::int32_t s);
// Whether rstart can seed from `seed`: its first step is not negative (all
// later ones then stay in 0..714024). For the tools that check seeds before
// any run starts.
bool seed_accepted(std::int32_t seed);
// `count` subtract-with-borrow steps whose numbers are thrown away: the
// state afterwards is exactly that of `count` calls of rcarry.
void rcarry_discard(std::int32_t count);
// One subtract-with-borrow step: x(n) = x(n-24) - x(n-10) - c(n-1), plus 1
// with the borrow c(n) = 2^-24 when the difference is negative. Inline, and
// the sign taken by selects rather than a branch: a move draws five numbers,
// and a branch on a sign that is as good as random is mispredicted half the
// time.
inline double rcarry() {
  const double x = (random.lags[random.lag_i] - random.lags[random.lag_j]) - random.borrow;
  const bool negative = x < 0.0;
  const double value = negative ? x + 1.0 : x;
  random.borrow = negative ? two_to_minus_24 : 0.0;
  random.lags[random.lag_i] = value;
  random.lag_i = random.lag_i == 1 ? 24 : random.lag_i - 1;
  random.lag_j = random.lag_j == 1 ? 24 : random.lag_j - 1;
  return value;
}
// Throws away the rest of a decimation block (luxury1.block - 24 numbers)
// and starts the next one.
void ranf_next_block();
// The next uniform number of the run's one stream; the argument is the
// caller's seed variable, neither read nor changed. Inline: every move draws
// from it several times.
inline double ranf(const std::int32_t& /*seed*/) {
  if (luxury1.block > 24) {
    if (luxury1.used == 24) ranf_next_block();
    luxury1.used += 1;
  }
  return rcarry();
}
// Seeds through ranset and prints the first five numbers as a start-up check.
void rantest(const std::int32_t& seed);

}  // namespace kalvitro
