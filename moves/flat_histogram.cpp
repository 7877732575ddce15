// The flat-histogram (transition-matrix) part of a run with a window: the
// collection matrix at every exchange attempt, the bias from its estimate,
// and the per-count statistics (docs/flat-histogram.md).
//
// The bias only multiplies the plain ratio: r e^(w(N') - w(N)). With w all
// zero that is r * exp(0.0) = r * 1.0 = r, so the acceptance test is the
// plain one bit for bit, and nothing here draws a random number.
#include <cmath>
#include <cstdint>

#include "model/window.h"

namespace kalvitro {
namespace {

// Scratch for the estimate the bias is taken from (static: no allocation).
double scratch_ln_pi[npmax + 1];

// min(1, r) as a probability; a NaN ratio counts as 0.
double acceptance_of(double r) {
  if (r < 1.0) return r;
  return r >= 1.0 ? 1.0 : 0.0;
}

// A transition N <-> N+1 counts as seen once each way holds acceptance
// probabilities worth window_seen_sum accepted moves. Fewer are not enough:
// a few attempts of tiny acceptance (an insertion into a dense box) give a
// difference too large by tens, and a bias from it would bar the walk from
// ever coming back to correct it.
bool seen(const collection_matrix& m, std::int32_t n) {
  return m.up[n] >= window_seen_sum && m.down[n + 1] >= window_seen_sum;
}

// ln P(N -> N+1) - ln P(N+1 -> N), both from C.
double seen_difference(const collection_matrix& m, std::int32_t n) {
  const double from_n = (m.down[n] + m.stay[n]) + m.up[n];
  const double from_next = (m.down[n + 1] + m.stay[n + 1]) + m.up[n + 1];
  return std::log(m.up[n] / from_n) - std::log(m.down[n + 1] / from_next);
}

}  // namespace

collection_matrix all_phases_matrix() {
  return {window1.c_down, window1.c_stay, window1.c_up};
}

collection_matrix production_matrix() {
  return {window1.p_down, window1.p_stay, window1.p_up};
}

collection_matrix result_matrix() {
  return window1.production != 0 ? production_matrix() : all_phases_matrix();
}

double window_exchange(std::int32_t n, std::int32_t n_new, double r) {
  const double a = acceptance_of(r);
  if (n_new > n)
    window1.c_up[n] += a;
  else
    window1.c_down[n] += a;
  window1.c_stay[n] += 1.0 - a;
  if (window1.production != 0) {
    if (n_new > n)
      window1.p_up[n] += a;
    else
      window1.p_down[n] += a;
    window1.p_stay[n] += 1.0 - a;
  }
  if (n_new < window1.n_min || n_new > window1.n_max) return -1.0;
  return r * std::exp(window1.w[n_new] - window1.w[n]);
}

void window_empty_removal() {
  window1.c_stay[0] += 1.0;
  if (window1.production != 0) window1.p_stay[0] += 1.0;
}

void window_visit(std::int32_t n, double energy) {
  window1.visits[n] += 1;
  window1.energy_sum[n] += energy;
  // A walk from one end to the other is half a round trip.
  std::int32_t end = window_end_none;
  if (n == window1.n_min) end = window_end_low;
  if (n == window1.n_max) end = window_end_high;
  if (end == window_end_none || end == window1.last_end) return;
  if (window1.last_end != window_end_none && window1.n_min != window1.n_max)
    window1.half_trips += 1;
  window1.last_end = end;
}

void window_cycle_end() {
  window1.cycles_done += 1;
  if (window1.bias_interval <= 0 || window1.cycles_done % window1.bias_interval != 0) return;
  window_estimate(all_phases_matrix(), scratch_ln_pi);
  for (std::int32_t n = window1.n_min; n <= window1.n_max; ++n) window1.w[n] = -scratch_ln_pi[n];
  window1.bias_updates += 1;
}

std::int32_t window_estimate(const collection_matrix& m, double* ln_pi) {
  const std::int32_t lo = window1.n_min;
  const std::int32_t hi = window1.n_max;
  // The differences d(N) = ln Pi(N+1) - ln Pi(N), N = lo..hi-1, seen ones first.
  std::int32_t count = 0;
  std::int32_t first_seen = -1;
  for (std::int32_t n = lo; n < hi; ++n) {
    if (!seen(m, n)) continue;
    ln_pi[n + 1] = seen_difference(m, n);
    count += 1;
    if (first_seen < 0) first_seen = n;
  }
  // Unseen differences push the walk towards them: above the first seen
  // one, min(0, the nearest seen difference below); below all seen ones,
  // max(0, the first seen difference); 0 when none was seen.
  double last = 0.0;
  for (std::int32_t n = lo; n < hi; ++n) {
    if (seen(m, n)) {
      last = ln_pi[n + 1];
    } else if (first_seen >= 0 && n > first_seen) {
      ln_pi[n + 1] = last < 0.0 ? last : 0.0;
    } else if (first_seen >= 0) {
      const double above = seen_difference(m, first_seen);
      ln_pi[n + 1] = above > 0.0 ? above : 0.0;
    } else {
      ln_pi[n + 1] = 0.0;
    }
  }
  // Summed from ln Pi(lo) = 0, then normalised with the largest value taken out.
  ln_pi[lo] = 0.0;
  double top = 0.0;
  for (std::int32_t n = lo + 1; n <= hi; ++n) {
    ln_pi[n] = ln_pi[n - 1] + ln_pi[n];
    if (ln_pi[n] > top) top = ln_pi[n];
  }
  double sum = 0.0;
  for (std::int32_t n = lo; n <= hi; ++n) sum += std::exp(ln_pi[n] - top);
  const double shift = top + std::log(sum);
  for (std::int32_t n = lo; n <= hi; ++n) ln_pi[n] = ln_pi[n] - shift;
  return count;
}

}  // namespace kalvitro
