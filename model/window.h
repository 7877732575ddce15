// `window1`: the flat-histogram (transition-matrix) state of a run with a
// window of particle counts n_min..n_max (docs/flat-histogram.md).
//
// Lifecycle: zero at program start (active 0: a plain run, which never
// reads or writes anything else here). Set by readwindow when fort.16 is
// present; then changed by the exchange move (the collection matrix), after
// every attempt (visits, energies, round trips) and at cycle boundaries (the
// bias). The checkpoint saves it whole (driver/checkpoint.cpp checks at
// compile time that it stays a plain record). Arrays are indexed by N,
// 0..npmax; only n_min..n_max is used.
#pragma once

#include <cstdint>

#include "model/parameter.h"

namespace kalvitro {

struct window_record {
  std::int32_t active;  // 1: a flat-histogram run; 0: a plain run
  std::int32_t n_min;   // the window, 0 <= n_min <= n_max < npmax
  std::int32_t n_max;
  std::int32_t bias_interval;  // cycles between updates of the bias; 0: never
  std::int64_t cycles_done;    // cycles of both phases so far (the bias schedule)
  std::int64_t bias_updates;   // updates of the bias so far
  std::int64_t half_trips;     // walks from one end of the window to the other
  std::int32_t last_end;       // the end the walk touched last: 0 none, 1 n_min, 2 n_max
  std::int32_t production;     // 1 from the start of production on
  // The collection matrix C(N,-1), C(N,0), C(N,+1): sums of unbiased
  // acceptance probabilities, over both phases. The bias comes from it.
  double c_down[npmax + 1];
  double c_stay[npmax + 1];
  double c_up[npmax + 1];
  // The same sums over production alone: the result (lnpi.csv). The
  // equilibration's configurations, the lattice start among them, are left
  // out of the result as they are of every other average.
  double p_down[npmax + 1];
  double p_stay[npmax + 1];
  double p_up[npmax + 1];
  // The bias w(N) = -ln Pi(N) of the last update (all 0 before the first).
  double w[npmax + 1];
  // Production only: attempts that ended at N, and the running energy
  // summed over them.
  std::int64_t visits[npmax + 1];
  double energy_sum[npmax + 1];
};
extern window_record window1;

// The sum of acceptance probabilities each way, C(N,+1) and C(N+1,-1), from
// which the estimate takes a transition N <-> N+1 as seen.
inline constexpr double window_seen_sum = 10.0;

// The end markers of last_end.
inline constexpr std::int32_t window_end_none = 0;
inline constexpr std::int32_t window_end_low = 1;
inline constexpr std::int32_t window_end_high = 2;

// ---- Operations on window1 (moves/flat_histogram.cpp) -----------------------
// The three sums of a collection matrix, by N.
struct collection_matrix {
  const double* down;
  const double* stay;
  const double* up;
};
// The matrix of both phases (the bias), and that of production alone.
collection_matrix all_phases_matrix();
collection_matrix production_matrix();
// The matrix of the result: production's once it has begun, before that the
// matrix so far.
collection_matrix result_matrix();

// An exchange attempt from n to n_new (n +- 1) whose unbiased ratio is r:
// adds min(1, r) to C(n, n_new - n) and 1 - min(1, r) to C(n, 0) (in
// production to the production matrix too), and returns the number the
// acceptance draw must stay below: r e^(w(n_new) - w(n)), or -1 (never
// accepted) when n_new is outside the window.
double window_exchange(std::int32_t n, std::int32_t n_new, double r);
// A removal attempted from an empty box: adds 1 to C(0, 0) (and in production
// to the production matrix's).
void window_empty_removal();
// After every attempt of production: a visit to the present count, its
// running energy, and the round trips.
void window_visit(std::int32_t n, double energy);
// At the end of every cycle: counts it and updates the bias when due.
void window_cycle_end();
// ln Pi(N) over the window from the collection matrix `m`, normalised so that
// the sum of e^ln_pi is 1, into ln_pi[n_min..n_max]. A transition not yet
// seen (C(N,+1) or C(N+1,-1) below window_seen_sum) gets a difference that
// pushes the walk into it: above the seen ones, min(0, the nearest seen
// difference below); below them all, max(0, the nearest seen difference
// above); 0 when none was seen. Returns the number of transitions N <-> N+1
// of the window that were seen.
std::int32_t window_estimate(const collection_matrix& m, double* ln_pi);

}  // namespace kalvitro
