// The run's one stream of uniform numbers: the records random and luxury1,
// the seeding (ranset, rstart, randx, lcg_step, seed_accepted) and the
// steps that throw numbers away (rcarry_discard, ranf_next_block).
//
// ranf and rcarry are inline in random.h: rcarry computes
// x(n) = x(n-24) - x(n-10) - c(n-1), adding 1 and setting the borrow
// c(n) = 2^-24 when the difference is negative. A draw costs two table
// reads, two subtractions, one comparison and one addition: no division and
// no library call.
#include "random/random.h"

#include "platform/platform.h"

namespace kalvitro {

random_record random;
luxury_record luxury1;

namespace {
// The double nearest to 1/714025; IEEE division is correctly rounded, so the
// constant expression gives exactly that double. Seeding multiplies by it
// rather than dividing by 714025.
constexpr double inverse_modulus = 1.0 / 714025.0;
}  // namespace

std::int32_t lcg_step(std::int32_t s) {
  // 1366 s + 150889 in 32-bit two's complement, wrapping on overflow: the
  // unsigned arithmetic wraps by definition, and the conversion back to a
  // signed value is modular.
  const std::uint32_t wrapped = 1366u * static_cast<std::uint32_t>(s) + 150889u;
  const std::int32_t t = static_cast<std::int32_t>(wrapped);
  // Truncating division: the remainder keeps the sign of t, so only a first
  // step from a negative or huge seed can give a negative state (from a
  // state in 0..714024, 1366 s + 150889 stays below 2^31).
  return t - (t / 714025) * 714025;
}

bool seed_accepted(std::int32_t seed) {
  return lcg_step(seed) >= 0;
}

double randx(std::int32_t& s) {
  s = lcg_step(s);
  double value = static_cast<double>(s) * inverse_modulus;
  if (value < 0.0) fatal_stop("*** Random number is negative ***");
  return value;
}

void rstart(const std::int32_t& seed) {
  random.lag_i = 24;
  random.lag_j = 10;
  random.borrow = 0.0;
  random.lcg_state = seed;
  luxury1.used = 0;
  // Discard the first 100 congruential values, then fill lags(1..24).
  for (int k = 1; k <= 100; ++k) randx(random.lcg_state);
  for (int k = 1; k <= 24; ++k) random.lags[k] = randx(random.lcg_state);
}

void ranset(const std::int32_t& seed) {
  rstart(seed);
}

void rcarry_discard(std::int32_t count) {
  // The same steps as rcarry, on the stream laid out in order in a local
  // buffer: x(n - 24) .. x(n - 1) first, each step appending x(n) =
  // x(n - 24) - x(n - 10) - c, so that the two reads are at fixed distances
  // behind the write and no ring index is wrapped per step (the table's
  // slot of x(n - m) is lag_i + m, counted round 1..24: x[m], which is
  // x(n - 24 + m), comes from slot lag_i - m). No branch on the
  // sign (as good as random, so a branch would be mispredicted half the
  // time): the borrow is kept as a bit c and found from the difference t
  // alone, t - c 2^-24 being negative exactly when t < 0, or c is set and
  // t < 2^-24 (the subtraction is correctly rounded, so its sign is that of
  // the exact difference). Every step forms the same doubles as rcarry.
  constexpr std::int32_t chunk = 256;
  double x[24 + chunk];
  const auto slot = [](std::int32_t i, std::int32_t m) { return (i - 1 - m + 48) % 24 + 1; };
  const std::int32_t i = random.lag_i;
  for (std::int32_t m = 0; m < 24; ++m) x[m] = random.lags[slot(i, m)];
  unsigned c = random.borrow != 0.0;
  for (std::int32_t left = count; left > 0;) {
    const std::int32_t n = left < chunk ? left : chunk;
    for (std::int32_t k = 0; k < n; ++k) {
      const double t = x[k] - x[k + 14];
      const double d = t - static_cast<double>(c) * two_to_minus_24;
      c = static_cast<unsigned>(t < 0.0) | (c & static_cast<unsigned>(t < two_to_minus_24));
      x[k + 24] = d + static_cast<double>(c);
    }
    // The last 24 numbers move to the front for the next piece.
    for (std::int32_t m = 0; m < 24; ++m) x[m] = x[n + m];
    left -= n;
  }
  // Back into the table: count steps move lag_i (and lag_j, 14 behind it)
  // back by count, round 1..24.
  const std::int32_t i_after = slot(i, count % 24);
  for (std::int32_t m = 0; m < 24; ++m) random.lags[slot(i_after, m)] = x[m];
  random.lag_i = i_after;
  random.lag_j = slot(i_after, 14);
  random.borrow = static_cast<double>(c) * two_to_minus_24;
}

// The numbers of a block beyond the first 24 thrown away (a flat-histogram
// run's decimated stream).
void ranf_next_block() {
  rcarry_discard(luxury1.block - 24);
  luxury1.used = 0;
}

}  // namespace kalvitro
