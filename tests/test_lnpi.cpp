// Flat-histogram analysis: the estimate of ln Pi(N) from a collection matrix
// whose answer is known (the ideal gas), stitching, refusals, reweighting,
// coexistence on a hand-made two-peak distribution, replicas, the comparison
// with a published curve, and the commands through the real binary.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/helpers.h"
#include "tools/analyze/analysis.h"
#include "tools/analyze/lnpi.h"

namespace kalvitro {
namespace {

using namespace analysis;

lnpi_state ideal_state() {
  lnpi_state s;
  s.temperature = 1.2;
  s.volume = 100.0;
  s.ln_z = std::log(0.2);  // zV = 20
  s.cutoff = 3.0;
  s.tail = true;
  return s;
}

// A window whose collection matrix holds the exact acceptance probabilities:
// from N, an insertion (ratio up(N)) and a removal (ratio down(N)) attempted
// equally often, attempts(N) times in all; energy U_N = energy(N).
lnpi_data window_from(long n_min, long n_max, const lnpi_state& s,
                      const std::function<double(long)>& up,
                      const std::function<double(long)>& down,
                      const std::function<double(long)>& attempts,
                      const std::function<double(long)>& energy) {
  lnpi_data d;
  d.source = "window " + std::to_string(n_min) + ".." + std::to_string(n_max);
  d.state = s;
  d.n_min = n_min;
  for (long n = n_min; n <= n_max; ++n) {
    const double a = attempts(n);
    const double a_up = 0.5 * a * std::min(1.0, up(n));
    const double a_down = n == 0 ? 0.0 : 0.5 * a * std::min(1.0, down(n));
    d.c_up.push_back(a_up);
    d.c_down.push_back(a_down);
    d.c_stay.push_back(a - a_up - a_down);
    d.visits.push_back(a);
    d.energy.push_back(energy(n));
    d.ln_pi.push_back(0.0);
  }
  return d;
}

// The ideal gas: insertion ratio zV/(N+1), removal ratio N/(zV).
lnpi_data ideal_gas(long n_min, long n_max, double attempts_scale = 1.0,
                    lnpi_state s = ideal_state()) {
  const double zv = std::exp(s.ln_z) * s.volume;
  return window_from(
      n_min, n_max, s, [zv](long n) { return zv / static_cast<double>(n + 1); },
      [zv](long n) { return static_cast<double>(n) / zv; },
      [attempts_scale](long n) {
        return attempts_scale * (1000.0 + 37.0 * static_cast<double>(n));
      },
      [](long n) { return -1.5 * static_cast<double>(n); });
}

// ln Pi(N) = N ln(zV) - ln N!, normalised over n_min..n_max.
std::vector<double> ideal_exact(long n_min, long n_max, double zv) {
  std::vector<double> x;
  double top = -1e300;
  for (long n = n_min; n <= n_max; ++n) {
    x.push_back(static_cast<double>(n) * std::log(zv) - std::lgamma(static_cast<double>(n) + 1.0));
    top = std::max(top, x.back());
  }
  double sum = 0.0;
  for (double v : x) sum += std::exp(v - top);
  for (double& v : x) v -= top + std::log(sum);
  return x;
}

// A window whose C gives exactly the curve `ln_pi` (Metropolis acceptance of
// the ratio Pi(N+1)/Pi(N)), for hand-made distributions.
lnpi_data window_of_curve(long n_min, const std::vector<double>& ln_pi, const lnpi_state& s,
                          const std::function<double(long)>& energy) {
  const long n_max = n_min + static_cast<long>(ln_pi.size()) - 1;
  auto at = [&](long n) { return ln_pi[static_cast<size_t>(n - n_min)]; };
  return window_from(
      n_min, n_max, s, [&](long n) { return n < n_max ? std::exp(at(n + 1) - at(n)) : 1.0; },
      [&](long n) { return n > n_min ? std::exp(at(n - 1) - at(n)) : 1.0; },
      [](long) { return 1000.0; }, energy);
}

double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  double m = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

TEST(LnPiEstimate, IdealGasIsRecoveredToRoundingInAnyWindow) {
  for (auto [lo, hi] : {std::pair{0L, 80L}, {17L, 60L}, {35L, 36L}}) {
    lnpi_data d = ideal_gas(lo, hi);
    std::string error;
    ASSERT_TRUE(estimate_ln_pi(d, error)) << error;
    EXPECT_LT(max_difference(d.ln_pi, ideal_exact(lo, hi, 20.0)), 1e-12) << lo << ".." << hi;
  }
}

TEST(LnPiEstimate, ATransitionNeverSeenIsNamed) {
  lnpi_data d = ideal_gas(10, 40);
  d.c_down[21 - 10] = 0.0;  // no removal from 21 ever seen
  std::string error;
  EXPECT_FALSE(estimate_ln_pi(d, error));
  EXPECT_EQ(error,
            "window 10..40: the transition 20 <-> 21 was never seen (c_down at N = 21 is "
            "0); run longer");
}

TEST(LnPiStitch, OverlappingTouchingWindowsAndReplicasEqualOneWindow) {
  lnpi_data whole = ideal_gas(0, 100);
  std::string error;
  ASSERT_TRUE(estimate_ln_pi(whole, error));
  const std::vector<std::vector<lnpi_data>> cases = {
      {ideal_gas(40, 100, 3.0), ideal_gas(0, 60)},                    // overlapping
      {ideal_gas(0, 49), ideal_gas(50, 100, 0.1)},                    // touching
      {ideal_gas(0, 100), ideal_gas(0, 100, 7.0)},                    // replicas
      {ideal_gas(0, 30), ideal_gas(31, 70), ideal_gas(25, 100, 2.0)}  // both
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    lnpi_data out;
    ASSERT_TRUE(stitch(cases[k], out, error)) << error;
    EXPECT_EQ(out.n_min, 0) << k;
    EXPECT_LT(max_difference(out.ln_pi, whole.ln_pi), 1e-12) << "case " << k;
    EXPECT_LT(max_difference(out.energy, whole.energy), 1e-12) << "case " << k;
  }
  // The energies where windows overlap are weighted by the visits.
  lnpi_data a = ideal_gas(0, 10), b = ideal_gas(5, 10);
  for (double& u : b.energy) u = 0.0;
  for (double& v : b.visits) v = 3.0 * 1000.0;
  lnpi_data out;
  ASSERT_TRUE(stitch({a, b}, out, error));
  const double visits_a = 1000.0 + 37.0 * 7.0;
  EXPECT_DOUBLE_EQ(out.energy[7], -1.5 * 7.0 * visits_a / (visits_a + 3000.0));
  EXPECT_DOUBLE_EQ(out.visits[7], visits_a + 3000.0);
}

TEST(LnPiStitch, RefusalsNameTheFault) {
  struct refusal {
    const char* what;
    std::function<void(lnpi_data&)> change;
    long second_min, second_max;
    const char* message;
  };
  const refusal cases[] = {
      // A gap of one N is named as that N, a longer one as its range.
      {"gap", [](lnpi_data&) {}, 42, 100,
       "windows leave a gap at N = 41 (window 0..40 holds 0..40, window 42..100 holds "
       "42..100); windows must overlap or touch"},
      {"longer gap", [](lnpi_data&) {}, 44, 100,
       "windows leave a gap at N = 41..43 (window 0..40 holds 0..40, window 44..100 holds "
       "44..100); windows must overlap or touch"},
      {"temperature", [](lnpi_data& d) { d.state.temperature = 1.3; }, 30, 100,
       "window 0..40 and window 30..100 are not one state point (temperature 1.2 and 1.3); only "
       "runs of one temperature, volume, activity and model stitch (of a sweep of several, give "
       "one row's folder; coexistence-curve takes them all)"},
      {"volume", [](lnpi_data& d) { d.state.volume = 125.0; }, 30, 100, "(volume 100 and 125)"},
      // Boxes that differ in the last bit are shown with the digits that
      // tell them apart, not as "100 and 100".
      {"volume to the bit", [](lnpi_data& d) { d.state.volume = std::nextafter(100.0, 200.0); }, 30,
       100, "(volume 100 and 100.00000000000001)"},
      {"cut-off to the bit", [](lnpi_data& d) { d.state.cutoff = 2.9999999999999996; }, 30, 100,
       "(cutoff 3 and 2.9999999999999996)"},
      {"activity", [](lnpi_data& d) { d.state.ln_z = -1.0; }, 30, 100, "(ln_z "},
      {"cut-off", [](lnpi_data& d) { d.state.cutoff = 2.5; }, 30, 100, "(cutoff 3 and 2.5)"},
      {"tail", [](lnpi_data& d) { d.state.tail = false; }, 30, 100, "(tail T and F)"},
      {"shift", [](lnpi_data& d) { d.state.shift = true; }, 30, 100, "(shift F and T)"},
      {"epsilon", [](lnpi_data& d) { d.state.epsilon = 2.0; }, 30, 100, "(epsilon 1 and 2)"},
      {"unseen", [](lnpi_data& d) { d.c_up[50 - 30] = 0.0; }, 30, 100,
       "the transition 50 <-> 51 was never seen (c_up at N = 50 is 0)"},
  };
  for (const refusal& r : cases) {
    lnpi_data first = ideal_gas(0, 40);
    lnpi_data second = ideal_gas(r.second_min, r.second_max);
    r.change(second);
    lnpi_data out;
    std::string error;
    EXPECT_FALSE(stitch({first, second}, out, error)) << r.what;
    EXPECT_NE(error.find(r.message), std::string::npos) << r.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << r.what;
  }
}

TEST(LnPiReweight, IdealGasGivesThePoissonMeanAndPressure) {
  lnpi_data d = ideal_gas(0, 150);
  std::string error;
  ASSERT_TRUE(estimate_ln_pi(d, error));
  for (double z : {0.2, 0.35, 0.05}) {
    const lnpi_averages a = averages_at(d, std::log(z));
    EXPECT_NEAR(a.mean_n, z * 100.0, 1e-9) << z;
    EXPECT_NEAR(a.density, z, 1e-11) << z;
    // beta p V = ln Xi = zV for the ideal gas: p = z T.
    ASSERT_TRUE(a.has_pressure);
    EXPECT_NEAR(a.pressure, z * 1.2, 1e-11) << z;
    ASSERT_TRUE(a.has_energy);
    EXPECT_NEAR(a.energy_per_particle, -1.5, 1e-12) << z;
  }
  // A window far from 0: <N> to rounding, not off by the rounding of a
  // normalisation of numbers N (ln z - ln z0) near 10^8 times N.
  const long far = 999999000;
  std::vector<double> bell;
  for (long n = far; n <= far + 200; ++n)
    bell.push_back(-0.02 * static_cast<double>((n - far - 100) * (n - far - 100)));
  lnpi_data high = window_of_curve(far, bell, ideal_state(), [](long) { return -1.0; });
  ASSERT_TRUE(estimate_ln_pi(high, error)) << error;
  for (double shift : {0.0, 0.1, -0.35}) {
    // The curve tilted by shift N, summed from its middle.
    double w = 0.0, m = 0.0;
    for (long k = -100; k <= 100; ++k) {
      const double p =
          std::exp(-0.02 * static_cast<double>(k * k) + shift * static_cast<double>(k));
      w += p;
      m += p * static_cast<double>(k);
    }
    const lnpi_averages a = averages_at(high, high.state.ln_z + shift);
    EXPECT_NEAR(a.mean_n - static_cast<double>(far + 100), m / w, 1e-5) << shift;
  }
  // A window not starting at 0 has no pressure.
  lnpi_data upper = ideal_gas(5, 150);
  ASSERT_TRUE(estimate_ln_pi(upper, error));
  EXPECT_FALSE(averages_at(upper, std::log(0.2)).has_pressure);
}

// ln Pi(N) of two Gaussians of width 5 at N = a and N = b, tilted by -t N, at
// ln z0: equal weights at ln z0 + t, when a and b lie symmetric in 0..a+b.
std::vector<double> two_peaks(double a, double b, double t, long n_max) {
  std::vector<double> x;
  for (long n = 0; n <= n_max; ++n) {
    const double dn = static_cast<double>(n);
    x.push_back(
        std::log(std::exp(-(dn - a) * (dn - a) / 50.0) + std::exp(-(dn - b) * (dn - b) / 50.0)) -
        t * dn);
  }
  return x;
}

lnpi_state liquid_state(double temperature) {
  lnpi_state s = ideal_state();
  s.temperature = temperature;
  s.volume = 200.0;
  s.ln_z = -1.0;
  return s;
}

double phase_energy(long n) {
  return (n < 60 ? -1.0 : -5.0) * static_cast<double>(n);
}

TEST(LnPiCoexistence, TwoGaussianPeaksOfKnownWeights) {
  // --min-barrier 0 (any valley at all parts two peaks) finds the same point:
  // a side without a valley holds no third peak.
  for (auto [min_barrier, t] :
       {std::pair{0.5, 0.05}, {0.5, -0.3}, {0.5, 0.0}, {0.0, 0.05}, {0.0, -0.3}, {0.0, 0.0}}) {
    lnpi_data d;
    d.source = "two peaks";
    d.state = liquid_state(0.9);
    d.ln_pi = two_peaks(30.0, 90.0, t, 120);
    for (long n = 0; n <= 120; ++n) d.energy.push_back(phase_energy(n));
    lnpi_coexistence c;
    std::string error;
    ASSERT_TRUE(find_coexistence(d, min_barrier, c, error)) << min_barrier << ": " << error;
    EXPECT_NEAR(c.ln_z, -1.0 + t, 1e-9) << t;
    EXPECT_EQ(c.split, 60) << t;
    EXPECT_NEAR(c.rho_vapour, 30.0 / 200.0, 1e-7) << t;
    EXPECT_NEAR(c.rho_liquid, 90.0 / 200.0, 1e-7) << t;
    EXPECT_NEAR(c.energy_vapour, -1.0, 1e-7) << t;
    EXPECT_NEAR(c.energy_liquid, -5.0, 1e-7) << t;
    EXPECT_NEAR(c.barrier, 18.0 - std::log(2.0), 1e-6) << t;
    // beta p V = ln(W_vapour / Pi(0)) = ln(sqrt(50 pi)) + 18 at equal weights.
    ASSERT_TRUE(c.has_pressure);
    EXPECT_NEAR(c.pressure, (std::log(std::sqrt(50.0 * M_PI)) + 18.0) * 0.9 / 200.0, 1e-8) << t;
  }
}

TEST(LnPiCoexistence, OnePeakOrAShallowValleyIsNoCoexistence) {
  lnpi_data d;
  d.source = "one peak";
  d.state = liquid_state(1.5);
  for (long n = 0; n <= 120; ++n) {
    const double dn = static_cast<double>(n);
    d.ln_pi.push_back(-(dn - 60.0) * (dn - 60.0) / 200.0);
    d.energy.push_back(-dn);
  }
  lnpi_coexistence c;
  std::string error;
  EXPECT_FALSE(find_coexistence(d, 0.5, c, error));
  EXPECT_EQ(error,
            "one peak: no two peaks of equal weight at any activity (above the critical "
            "temperature, or the window does not hold both phases)");
  // A window that cuts a peak off: its edge is no peak.
  for (auto [lo, hi] : {std::pair{0L, 80L}, {40L, 120L}}) {
    const std::vector<double> full = two_peaks(30.0, 90.0, 0.0, 120);
    lnpi_data cut = d;
    cut.n_min = lo;
    cut.ln_pi.assign(full.begin() + lo, full.begin() + hi + 1);
    cut.energy.assign(d.energy.begin() + lo, d.energy.begin() + hi + 1);
    EXPECT_FALSE(find_coexistence(cut, 0.5, c, error)) << lo << ".." << hi << ": " << c.ln_z;
  }
  // Peaks close together: a valley 0.3 deep is found with a lower threshold only.
  d.ln_pi = two_peaks(53.0, 67.0, 0.0, 120);
  EXPECT_FALSE(find_coexistence(d, 0.5, c, error));
  ASSERT_TRUE(find_coexistence(d, 0.1, c, error)) << error;
  EXPECT_NEAR(c.ln_z, -1.0, 1e-9);
}

// Two peaks of width `width` at N = a and b in the window 0..a+b, mirror
// images of each other about its middle, beyond which steep walls (of
// length `wall`; 0: none) stand, tilted by -t N: the weights are equal at
// ln z0 + t whatever the peaks' shape, and <N> of the phases adds up to a + b.
TEST(LnPiCoexistence, MirrorImagePeaksAreFoundWhereverTheirCrossingFalls) {
  struct pair {
    const char* what;
    long a, b;
    double width, wall;
  };
  const pair cases[] = {
      // The valley's bottom lies between N = 60 and 61: the deepest count
      // moves from one to the other just where the weights cross.
      {"valley between two counts", 30, 91, 8.0, 0.0},
      // Near the critical point: a barrier of about 1 between peaks 150 apart,
      // in a window whose steep ends make its slopes span 60 units of ln z;
      // the two peaks stand side by side over less than one step of a grid
      // of 2000 over those.
      {"two peaks over a sliver of activities", 75, 225, 40.0, 20.0},
  };
  for (const pair& c : cases) {
    for (double t : {0.05, -0.02}) {
      lnpi_data d;
      d.source = c.what;
      d.state = liquid_state(1.2);
      const double middle = 0.5 * static_cast<double>(c.a + c.b);
      for (long n = 0; n <= c.a + c.b; ++n) {
        const double dn = static_cast<double>(n);
        const double s2 = 2.0 * c.width * c.width;
        const double ga = -(dn - c.a) * (dn - c.a) / s2, gb = -(dn - c.b) * (dn - c.b) / s2;
        const double top = std::max(ga, gb);
        const double out = std::fabs(dn - middle) - 0.5 * static_cast<double>(c.b - c.a);
        const double wall = c.wall > 0.0 && out > 0.0 ? std::pow(out / c.wall, 4.0) : 0.0;
        d.ln_pi.push_back(top + std::log(std::exp(ga - top) + std::exp(gb - top)) - wall - t * dn);
        d.energy.push_back(-dn);
      }
      lnpi_coexistence co;
      std::string error;
      ASSERT_TRUE(find_coexistence(d, 0.5, co, error)) << c.what << " " << t << ": " << error;
      EXPECT_NEAR(co.ln_z, -1.0 + t, 1e-9) << c.what << " " << t;
      EXPECT_NEAR((co.rho_vapour + co.rho_liquid) * 200.0, static_cast<double>(c.a + c.b), 1e-7)
          << c.what << " " << t;
      EXPECT_GT(co.barrier, 0.5) << c.what << " " << t;
      EXPECT_LE(std::fabs(static_cast<double>(co.split) - middle), 0.5) << c.what << " " << t;
    }
  }
  // Three peaks of equal height: the vapour's peak weighs as much as the two
  // others where the split lies between it and them, but the liquid's side
  // then holds two peaks; no one point.
  lnpi_data three;
  three.source = "three peaks";
  three.state = liquid_state(1.2);
  for (long n = 0; n <= 120; ++n) {
    const double dn = static_cast<double>(n);
    double sum = 0.0;
    for (double centre : {30.0, 60.0, 90.0}) sum += std::exp(-(dn - centre) * (dn - centre) / 50.0);
    three.ln_pi.push_back(std::log(sum));
    three.energy.push_back(-dn);
  }
  lnpi_coexistence co;
  std::string error;
  EXPECT_FALSE(find_coexistence(three, 0.5, co, error));
  EXPECT_FALSE(co.one_phase);
  EXPECT_EQ(error.rfind("three peaks: more than two peaks: at the equal weights (ln z = ", 0), 0u)
      << error;
  EXPECT_NE(error.find(") a valley at N = 75, 3.6 deep, splits the liquid's side; no single "
                       "coexistence point"),
            std::string::npos)
      << error;
}

// A window that cuts into a phase: its density and the equal weights would
// be those of a truncated peak, so the point is refused, naming the edge,
// unless the phase has all but a thousandth of its weight inside. Peaks of
// width 5 at N = 30 and 90.
TEST(LnPiCoexistence, APhaseTheWindowCutsIsNamedNotMeasured) {
  struct window {
    long lo, hi;
    const char* message;  // "" when the point is found
  };
  const window cases[] = {
      {0, 95,
       "the liquid runs past the window's upper edge N = 95 (an estimated 0.29 of its weight "
       "lies beyond it; at most 0.001 may): raise n_max"},
      {0, 80,
       "the liquid runs past the window's upper edge N = 80 (its weight still rises towards "
       "it): raise n_max"},
      {22, 150,
       "the vapour runs past the window's lower edge N = 22 (an estimated 0.067 of its weight "
       "lies beyond it; at most 0.001 may): lower n_min"},
      // Just past the peak: more weight estimated beyond the edge than within.
      {0, 91,
       "the liquid runs past the window's upper edge N = 91 (an estimated 11 times its weight "
       "within the window lies beyond it; at most 0.001 of it may): raise n_max"},
      {0, 110, ""},  // 4 widths beyond the liquid peak
      {12, 150, ""},
  };
  const std::vector<double> full = two_peaks(30.0, 90.0, 0.0, 150);
  for (const window& w : cases) {
    lnpi_data d;
    d.source = "cut";
    d.state = liquid_state(0.9);
    d.n_min = w.lo;
    d.ln_pi.assign(full.begin() + w.lo, full.begin() + w.hi + 1);
    for (long n = w.lo; n <= w.hi; ++n) d.energy.push_back(phase_energy(n));
    lnpi_coexistence c;
    std::string error;
    const bool found = find_coexistence(d, 0.5, c, error);
    EXPECT_EQ(found, w.message[0] == '\0') << w.lo << ".." << w.hi << ": " << error;
    if (found) {
      // What the edge leaves out moves them by less than its share.
      EXPECT_NEAR(c.ln_z, -1.0, 1e-5) << w.lo << ".." << w.hi;
      EXPECT_NEAR(c.rho_vapour, 30.0 / 200.0, 5e-5) << w.lo << ".." << w.hi;
      EXPECT_NEAR(c.rho_liquid, 90.0 / 200.0, 5e-5) << w.lo << ".." << w.hi;
      continue;
    }
    EXPECT_FALSE(c.one_phase) << w.lo << ".." << w.hi;
    EXPECT_EQ(error.rfind("cut: at the two peaks' equal weights (ln z = ", 0), 0u) << error;
    EXPECT_NE(error.find(w.message), std::string::npos) << error;
  }
  // No two peaks at all is the other kind of failure.
  lnpi_data one;
  one.source = "one peak";
  one.state = liquid_state(1.5);
  for (long n = 0; n <= 120; ++n) {
    one.ln_pi.push_back(-(n - 60.0) * (n - 60.0) / 200.0);
    one.energy.push_back(-1.0 * static_cast<double>(n));
  }
  lnpi_coexistence c;
  std::string error;
  EXPECT_FALSE(find_coexistence(one, 0.5, c, error));
  EXPECT_TRUE(c.one_phase);
}

// The share beyond an edge in a refusal reads as what it is: never as the
// limit itself, never as "12 of its weight".
TEST(LnPiCoexistence, TheShareBeyondAnEdgeIsToldAsItIs) {
  const std::pair<double, const char*> cases[] = {
      {0.29, "an estimated 0.29 of its weight lies beyond it; at most 0.001 may"},
      {0.0013, "an estimated 0.0013 of its weight lies beyond it; at most 0.001 may"},
      {0.00104, "an estimated 0.00104 of its weight lies beyond it; at most 0.001 may"},
      {0.0010004, "an estimated 0.0010004 of its weight lies beyond it; at most 0.001 may"},
      {12.3,
       "an estimated 12 times its weight within the window lies beyond it; at most 0.001 of it "
       "may"},
      {std::numeric_limits<double>::infinity(), "its weight still rises towards it"},
  };
  for (const auto& [share, text] : cases) EXPECT_EQ(beyond_text(share), text) << share;
}

// Replica values whose plain sums overflow (the squared deviations near
// 1e200, the values themselves near 1e308) or underflow (near 1e-200) give
// the mean and error of the same values at an ordinary scale, scaled back.
TEST(LnPiReplicas, ErrorOfValuesAtTheEdgesOfTheRangeIsFinite) {
  const double top = std::numeric_limits<double>::max();
  struct edge {
    std::vector<double> values;
    double mean, error;
  };
  const edge cases[] = {
      {{1e200, 2e200, 3e200, 4e200}, 2.5e200, std::sqrt(5.0 / 3.0) / 2.0 * 1e200},
      {{-1e200, 1e200}, 0.0, 1e200},
      {{1.7e308, 1.7e308, 1.6e308}, 1.7e308 - 1e308 / 30.0, 1e308 / 30.0},
      {{-1.7e308, 1.7e308}, 0.0, 1.7e308},
      {{-top, top, -top, top}, 0.0, top / std::sqrt(3.0)},
      {{top, top}, top, 0.0},
      {{1e-200, 2e-200, 3e-200, 4e-200}, 2.5e-200, std::sqrt(5.0 / 3.0) / 2.0 * 1e-200},
  };
  for (const edge& c : cases) {
    const replica_stat s = over_replicas(c.values);
    EXPECT_TRUE(s.has_error);
    EXPECT_NEAR(s.mean, c.mean, 1e-15 * std::fabs(c.values[0])) << c.values[0];
    EXPECT_NEAR(s.error, c.error, 1e-15 * c.error) << c.values[0];
    EXPECT_TRUE(std::isfinite(s.error)) << c.values[0];
  }
}

TEST(LnPiReplicas, StandardErrorOfTheMean) {
  const replica_stat s = over_replicas({1.0, 2.0, 3.0, 4.0});
  EXPECT_DOUBLE_EQ(s.mean, 2.5);
  EXPECT_DOUBLE_EQ(s.error, std::sqrt(5.0 / 3.0) / 2.0);
  EXPECT_TRUE(s.has_error);
  EXPECT_FALSE(over_replicas({1.0}).has_error);
  // Files of equal windows are replicas in the order given; with unequal
  // numbers of files per window there are no replica errors.
  lnpi_set set;
  std::string error;
  ASSERT_TRUE(gather_set(
      {ideal_gas(0, 60), ideal_gas(40, 100), ideal_gas(40, 100, 2.0), ideal_gas(0, 60, 3.0)}, {},
      set, error))
      << error;
  EXPECT_EQ(set.replicas.size(), 2u);
  ASSERT_TRUE(
      gather_set({ideal_gas(0, 60), ideal_gas(40, 100), ideal_gas(40, 100, 2.0)}, {}, set, error));
  EXPECT_TRUE(set.replicas.empty());
  // A replica that misses part of the range is refused.
  EXPECT_FALSE(gather_set({ideal_gas(0, 60), ideal_gas(40, 100), ideal_gas(0, 60, 2.0)}, {1, 1, 2},
                          set, error));
  EXPECT_EQ(error,
            "replica 2 holds N = 0..60, all the files together 0..100; every replica needs "
            "the whole range for error bars");
}

TEST(LnPiCompare, NinetyFivePercentOfTheNMustAgree) {
  lnpi_curve ref;
  for (long n = 0; n < 100; ++n) {
    ref.ln_pi.push_back(-0.001 * static_cast<double>((n - 50) * (n - 50)));
    ref.error.push_back(0.01);
  }
  for (auto [off, agrees] : {std::pair{4, true}, {5, true}, {6, false}}) {
    lnpi_curve run = ref;
    // A few far-off N, the rest equal (after normalisation, the far-off ones
    // shift the others by less than the errors).
    for (int k = 0; k < off; ++k) run.ln_pi[static_cast<size_t>(10 + 17 * k)] -= 0.2;
    lnpi_comparison c;
    std::string error;
    ASSERT_TRUE(compare_curves(run, 0.0, ref, c, error));
    EXPECT_EQ(c.count, 100);
    EXPECT_EQ(c.agreeing, 100 - off);
    EXPECT_EQ(c.curve_agrees, agrees) << off;
  }
}

// ---- through the real binary -----------------------------------------------

test::RunResult analyze(const std::string& arguments) {
  return test::run_program(KALVITRO_ANALYZE, arguments);
}

const std::string reference = std::string(KALVITRO_SOURCE_DIR) + "/validation/lj_lnpi_T1.5.csv";

// The state of the published curve (T 1.5, V 512, cut-off 3 with the tail
// correction) at activity ln z.
lnpi_state published_state(double ln_z) {
  lnpi_state s;
  s.temperature = 1.5;
  s.volume = 512.0;
  s.ln_z = ln_z;
  s.cutoff = 3.0;
  s.tail = true;
  return s;
}

TEST(LnPiCommands, StitchReweightAndRefuseThroughTheBinary) {
  test::TempDir dir;
  test::write_file("a.csv", lnpi_csv(ideal_gas(0, 60), nullptr));
  test::write_file("b.csv", lnpi_csv(ideal_gas(40, 120, 2.0), nullptr));
  test::RunResult r = analyze("lnpi-stitch a.csv b.csv -o all.csv");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  const lnpi_data all = read_lnpi("all.csv");
  EXPECT_EQ(all.n_min, 0);
  ASSERT_EQ(all.c_up.size(), 121u);
  lnpi_data whole = all;
  std::string error;
  ASSERT_TRUE(estimate_ln_pi(whole, error));
  const std::vector<double> exact = ideal_exact(0, 120, 20.0);
  EXPECT_LT(max_difference(whole.ln_pi, exact), 1e-12);
  // The ln_pi column written is the estimate, to 17 digits.
  const csv_table t = read_csv("all.csv");
  double v = 0.0;
  ASSERT_TRUE(parse_number(cell(t, 20, "ln_pi"), v));
  EXPECT_NEAR(v, exact[20], 1e-12);

  r = analyze("lnpi-reweight all.csv --ln-z -1.6094379124341003,-1.2");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  EXPECT_EQ(r.output.substr(0, r.output.find('\n')),
            "ln_z,mean_n,mean_n_err,density,density_err,energy_per_particle,"
            "energy_per_particle_err,pressure,pressure_err");
  EXPECT_NE(r.output.find("\n-1.609437912,20,,0.2,,-1.5,,0.24,\n"), std::string::npos) << r.output;

  // Refusals: one line, exit status 1, nothing written.
  lnpi_data hot = ideal_gas(50, 120);
  hot.state.temperature = 1.3;
  // Its first row, which states its state point, on line 4.
  std::string hot_text = lnpi_csv(hot, nullptr);
  hot_text.insert(hot_text.find('\n') + 1, "\n,,\n");
  test::write_file("hot.csv", hot_text);
  test::write_file("far.csv", lnpi_csv(ideal_gas(70, 120), nullptr));
  test::write_file("one.csv", lnpi_csv(ideal_gas(7, 7), nullptr));
  struct refusal {
    std::string arguments, message;
  };
  const refusal cases[] = {
      {"lnpi-stitch a.csv far.csv -o out.csv",
       "windows leave a gap at N = 61..69 (a.csv holds 0..60, far.csv holds 70..120); windows "
       "must overlap or touch"},
      {"lnpi-reweight a.csv hot.csv --ln-z 0",
       "a.csv line 2 and hot.csv line 4 are not one state point (temperature 1.2 and 1.3); only "
       "runs of one "
       "temperature, volume, activity and model stitch (of a sweep of several, give one row's "
       "folder; coexistence-curve takes them all)"},
      {"lnpi-reweight a.csv", "lnpi-reweight needs the activities: --ln-z A[,B,...]"},
      {"lnpi-reweight a.csv --ln-z 1,x", "--ln-z needs a number, not 'x'"},
      {"lnpi-reweight a.csv --ln-z 1,1e308 -o out.csv",
       "a.csv: at ln z = 1e+308 the <N> is not a finite number: the activity is too far from the "
       "run's"},
      {"lnpi-stitch a.csv --svg x.svg -o out.csv",
       "lnpi-stitch: unknown option --svg (see kalvitro-analyze --help)"},
      {"coexistence a.csv",
       "a.csv: no two peaks of equal weight at any activity (above the critical temperature, or "
       "the window does not hold both phases)"},
      // An activity whose distribution the window does not hold: its
      // averages would be the window's, not the box's.
      {"lnpi-reweight a.csv --ln-z -1.6094379124341003,0 -o out.csv",
       "a.csv: at ln z = 0 the distribution runs past the window's upper edge N = 60 (its "
       "weight still rises towards it): widen the window, or --within-window for the window's "
       "own averages"},
      {"lnpi-reweight a.csv --ln-z -0.8 -o out.csv",
       "a.csv: at ln z = -0.8 the distribution runs past the window's upper edge N = 60 (an "
       "estimated 0.016 of its weight lies beyond it; at most 0.001 may): widen the window, or "
       "--within-window for the window's own averages"},
      {"lnpi-reweight b.csv --ln-z -1.6094379124341003 -o out.csv",
       "b.csv: at ln z = -1.609437912 the distribution runs past the window's lower edge N = 40 "
       "(its weight still rises towards it): widen the window, or --within-window for the "
       "window's own averages"},
      // A window of one N: no step to tell the weight beyond it by.
      {"lnpi-reweight one.csv --ln-z -1.6 -o out.csv",
       "one.csv: at ln z = -1.6 the distribution runs past the window's lower edge N = 7 (a "
       "window of one N shows nothing of the weight beyond it): widen the window, or "
       "--within-window for the window's own averages"},
      {"lnpi-compare a.csv", "lnpi-compare needs the activity of the published curve: --ln-z0 X"},
      // One file named twice would pass for two replicas that agree exactly
      // (an error bar of 0) with its counts doubled.
      {"lnpi-stitch a.csv a.csv -o out.csv",
       "a.csv is given twice (as a.csv): one run counted twice would pass for two replicas"},
      {"lnpi-reweight a.csv ./a.csv --ln-z 0",
       "a.csv is given twice (as ./a.csv): one run counted twice would pass for two replicas"},
  };
  for (const refusal& c : cases) {
    r = analyze(c.arguments);
    EXPECT_EQ(r.exit_status, 1) << c.arguments;
    EXPECT_EQ(r.error, "kalvitro-analyze: " + c.message + "\n") << c.arguments;
  }
  EXPECT_FALSE(test::file_exists("out.csv"));
  // The window's own averages, when asked for: <N> of the Poisson
  // distribution of mean 100 cut at 60.
  r = analyze("lnpi-reweight a.csv --ln-z 0 --within-window");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  double cut_mean = 0.0;
  ASSERT_EQ(std::sscanf(r.output.c_str(), "%*[^\n]\n0,%lf", &cut_mean), 1) << r.output;
  double weight = 0.0, moment = 0.0;
  for (int n = 0; n <= 60; ++n) {
    const double p = std::exp(n * std::log(100.0) - std::lgamma(n + 1.0) - 200.0);
    weight += p;
    moment += n * p;
  }
  EXPECT_NEAR(cut_mean, moment / weight, 1e-7);

  // Each command is explained by --help, after the command too.
  const test::RunResult help = analyze("lnpi-reweight --ln-z 1 --help");
  EXPECT_EQ(help.exit_status, 0);
  for (const char* word : {"lnpi-stitch", "lnpi-reweight", "coexistence-curve", "lnpi-plot",
                           "lnpi-compare", "--min-barrier", "--reference-replicas"})
    EXPECT_NE(help.output.find(word), std::string::npos) << word;

  // A broken file: the line and the column.
  std::string text = lnpi_csv(ideal_gas(0, 5), nullptr);
  const size_t row3 = text.find("\n2,");
  text.replace(row3 + 1, 1, "7");
  test::write_file("bad.csv", text);
  r = analyze("lnpi-stitch bad.csv -o out.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(
      r.error,
      "kalvitro-analyze: bad.csv line 4: expected N = 2 (one row per N, in order), found '7'\n");
  // Numbers too large for the sums: named, not a curve of infinities.
  lnpi_data huge = ideal_gas(0, 5);
  huge.c_stay[3] = 1.7e308;
  huge.c_up[3] = 1.7e308;
  test::write_file("huge.csv", lnpi_csv(huge, nullptr));
  r = analyze("lnpi-plot huge.csv -o out.svg");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error,
            "kalvitro-analyze: huge.csv: the collection matrix at N = 2, 3 gives no "
            "finite ratio (values out of range)\n");
  test::write_file("bad.csv", "N,ln_pi\n0,0\n");
  r = analyze("lnpi-stitch bad.csv -o out.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.error.find("bad.csv line 1: no column 'energy'"), std::string::npos) << r.error;
}

// A file with one cell wrong, through the binary: one line naming the file,
// the line and what was expected, exit status 1, nothing written.
TEST(LnPiCommands, AMalformedFileIsRefusedWithItsLine) {
  test::TempDir dir;
  const std::string good = lnpi_csv(ideal_gas(0, 5), nullptr);
  // The text with the cell of `column` on line `line` (1: the header) replaced.
  auto with_cell = [&good](size_t line, const std::string& column, const std::string& value) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = good.find('\n', start)) != std::string::npos;
         start = end + 1)
      lines.push_back(good.substr(start, end - start));
    const std::vector<std::string> header = [&] {
      std::vector<std::string> cells;
      for (size_t start = 0;;) {
        const size_t comma = lines[0].find(',', start);
        cells.push_back(lines[0].substr(start, comma - start));
        if (comma == std::string::npos) return cells;
        start = comma + 1;
      }
    }();
    const size_t k =
        static_cast<size_t>(std::find(header.begin(), header.end(), column) - header.begin());
    std::string& l = lines[line - 1];
    size_t begin = 0;
    for (size_t c = 0; c < k; ++c) begin = l.find(',', begin) + 1;
    l.replace(begin, l.find(',', begin) - begin, value);
    std::string out;
    for (const std::string& x : lines) out += x + "\n";
    return out;
  };
  struct fault {
    size_t line;
    const char *column, *value, *message;
  };
  const fault cases[] = {
      {2, "N", "1000000000",
       "bad.csv line 2: expected a particle count N (a whole number from 0 to 999999999), found "
       "'1000000000'"},
      {4, "N", "1", "bad.csv line 4: expected N = 2 (one row per N, in order), found '1'"},
      {3, "N", "3", "bad.csv line 3: expected N = 1 (one row per N, in order), found '3'"},
      {3, "c_up", "nan", "bad.csv line 3: expected a number (c_up), found 'nan'"},
      {3, "energy", "-inf", "bad.csv line 3: expected a number (energy), found '-inf'"},
      {5, "c_down", "-1", "bad.csv line 5: expected a number of 0 or more (c_down), found '-1'"},
      {6, "volume", "100.00000000000001",
       "bad.csv line 6: the state point differs from the first row (volume 100 and "
       "100.00000000000001); a file holds one state point"},
      // Two columns named N: which one holds the counts is a guess.
      {1, "shift", "shift,N", "bad.csv line 1: column 'N' appears twice (columns 1 and 16)"},
  };
  for (const fault& f : cases) {
    std::string text = with_cell(f.line, f.column, f.value);
    // A column added in the header gets a cell on every row.
    if (f.line == 1)
      for (size_t at = text.find('\n'); (at = text.find('\n', at + 1)) != std::string::npos;)
        text.insert(at, ",7"), at += 2;
    test::write_file("bad.csv", text);
    for (const char* command : {"lnpi-stitch bad.csv -o out.csv", "coexistence bad.csv"}) {
      const test::RunResult r = analyze(command);
      EXPECT_EQ(r.exit_status, 1) << f.value << ": " << command;
      EXPECT_EQ(r.error, "kalvitro-analyze: " + std::string(f.message) + "\n") << command;
      EXPECT_EQ(r.output, "") << command;
    }
  }
  EXPECT_FALSE(test::file_exists("out.csv"));
}

// Values each in range whose sums are not: a one-line refusal that says so,
// never inf or nan in a table or in a stitched file (which no reader takes
// back). And a zero is written 0, never -0.
TEST(LnPiCommands, NumbersBeyondRangeAreNamedNotWritten) {
  test::TempDir dir;
  // A vapour of <N> 0.16 (ln Pi = -2 N) and a liquid of equal weight at
  // N = 60, with energies of -1e308 in the vapour: its energy per particle,
  // and that of the box far below the run's activity, is beyond range.
  std::vector<double> curve;
  for (long n = 0; n <= 120; ++n) {
    const double dn = static_cast<double>(n);
    curve.push_back(std::log(std::exp(-2.0 * dn) + std::exp(-(dn - 60.0) * (dn - 60.0) / 50.0 +
                                                            std::log(1.0 / (1.0 - std::exp(-2.0)) /
                                                                     std::sqrt(50.0 * M_PI)))));
  }
  const lnpi_data peaks = window_of_curve(0, curve, liquid_state(0.9), [](long n) {
    return n <= 5 ? -1e308 : -static_cast<double>(n);
  });
  test::write_file("peaks.csv", lnpi_csv(peaks, nullptr));
  // Two windows visited 1e308 times each at N = 40..60: the visits add up to inf.
  lnpi_data low = ideal_gas(0, 60), high = ideal_gas(40, 100);
  for (double& v : low.visits) v = 1e308;
  for (double& v : high.visits) v = 1e308;
  test::write_file("low.csv", lnpi_csv(low, nullptr));
  test::write_file("high.csv", lnpi_csv(high, nullptr));
  struct refusal {
    const char *arguments, *message;
  };
  const refusal cases[] = {
      {"coexistence peaks.csv -o out.csv",
       "peaks.csv: at the two peaks' equal weights (ln z = -1) the energy per particle of the "
       "vapour is not a finite number (values out of range)"},
      {"lnpi-reweight peaks.csv --ln-z -6 --within-window -o out.csv",
       "peaks.csv: at ln z = -6 the energy per particle is not a finite number: the energies are "
       "out of range"},
      {"lnpi-stitch low.csv high.csv -o out.csv",
       "the 2 files: the visits and energies at N = 40 add up to no finite mean energy (values "
       "out of range)"},
  };
  for (const refusal& c : cases) {
    const test::RunResult r = analyze(c.arguments);
    EXPECT_EQ(r.exit_status, 1) << c.arguments;
    EXPECT_EQ(r.error, "kalvitro-analyze: " + std::string(c.message) + "\n") << c.arguments;
  }
  EXPECT_FALSE(test::file_exists("out.csv"));
  // Far below the run's activity the box is empty: a pressure of 0, not -0.
  const test::RunResult r = analyze("lnpi-reweight low.csv --ln-z -1e300 --within-window");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  EXPECT_EQ(r.output.substr(r.output.find('\n') + 1), "-1e+300,0,,0,,,,0,\n");
}

TEST(LnPiCommands, ReplicaErrorsInTheReweightedAverages) {
  test::TempDir dir;
  // Two replicas of one window whose curves differ a little.
  const lnpi_state s = ideal_state();
  std::vector<double> one = ideal_exact(0, 80, 20.0), two = one;
  for (size_t i = 0; i < two.size(); ++i) two[i] += 0.002 * static_cast<double>(i);
  auto energy = [](long n) { return -1.5 * static_cast<double>(n); };
  const lnpi_data r1 = window_of_curve(0, one, s, energy), r2 = window_of_curve(0, two, s, energy);
  test::write_file("r1.csv", lnpi_csv(r1, nullptr));
  test::write_file("r2.csv", lnpi_csv(r2, nullptr));
  const test::RunResult r = analyze("lnpi-reweight r1.csv r2.csv --ln-z -1.5");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  const std::string row = r.output.substr(r.output.find('\n') + 1);
  double n = 0.0, err = 0.0;
  ASSERT_EQ(std::sscanf(row.c_str(), "%*[^,],%lf,%lf", &n, &err), 2) << row;
  lnpi_data e1 = r1, e2 = r2;
  std::string error;
  ASSERT_TRUE(estimate_ln_pi(e1, error) && estimate_ln_pi(e2, error));
  const double n1 = averages_at(e1, -1.5).mean_n, n2 = averages_at(e2, -1.5).mean_n;
  // Two replicas: the standard error of their mean is half their difference.
  EXPECT_NEAR(err, 0.5 * std::fabs(n1 - n2), 6e-3 * std::fabs(n1 - n2));
  EXPECT_GT(n, std::min(n1, n2));
  EXPECT_LT(n, std::max(n1, n2));
}

TEST(LnPiCommands, CoexistenceCurveTableAndFigures) {
  test::TempDir dir;
  // Two temperatures with two peaks (each in two touching windows), one with one.
  struct temperature {
    double t, a, b, tilt;
  };
  for (const temperature& p : {temperature{0.9, 30.0, 90.0, 0.05}, {1.0, 32.0, 88.0, -0.02}}) {
    const std::vector<double> curve = two_peaks(p.a, p.b, p.tilt, 120);
    const lnpi_data all = window_of_curve(0, curve, liquid_state(p.t), phase_energy);
    lnpi_data low = all, high = all;
    for (auto* v : {&low.ln_pi, &low.energy, &low.visits, &low.c_down, &low.c_stay, &low.c_up})
      v->resize(71);
    high.n_min = 71;
    for (auto* v :
         {&high.ln_pi, &high.energy, &high.visits, &high.c_down, &high.c_stay, &high.c_up})
      v->erase(v->begin(), v->begin() + 71);
    const std::string name = "T" + std::to_string(static_cast<int>(p.t * 10));
    test::write_file(name + "a.csv", lnpi_csv(low, nullptr));
    test::write_file(name + "b.csv", lnpi_csv(high, nullptr));
  }
  std::vector<double> one;
  for (long n = 0; n <= 120; ++n) one.push_back(-(n - 60.0) * (n - 60.0) / 400.0);
  test::write_file("T15.csv",
                   lnpi_csv(window_of_curve(0, one, liquid_state(1.5), phase_energy), nullptr));

  test::RunResult r = analyze(
      "coexistence-curve T9a.csv T9b.csv T15.csv T10b.csv T10a.csv -o curve.csv --svg curve.svg");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  EXPECT_EQ(r.error,
            "kalvitro-analyze: T = 1.5: T15.csv: no two peaks of equal weight at any "
            "activity (above the critical temperature, or the window does not hold both "
            "phases)\n");
  const csv_table t = read_csv("curve.csv");
  ASSERT_EQ(t.rows.size(), 3u);
  const double expected[][4] = {{0.9, -0.95, 0.15, 0.45}, {1.0, -1.02, 0.16, 0.44}};
  for (size_t k = 0; k < 2; ++k) {
    double v[4];
    int c = 0;
    for (const char* name : {"temperature", "ln_z_sat", "rho_vapour", "rho_liquid"})
      ASSERT_TRUE(parse_number(cell(t, k, name), v[c++])) << name;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[i], expected[k][i], 1e-7) << k << " " << i;
    EXPECT_EQ(cell(t, k, "status"), "coexistence");
    EXPECT_EQ(cell(t, k, "ln_z_sat_err"), "");  // no replicas
    EXPECT_EQ(cell(t, k, "split"), "60");
  }
  EXPECT_EQ(cell(t, 2, "status"), "one phase");
  EXPECT_EQ(cell(t, 2, "rho_vapour"), "");
  const std::string svg = test::read_file("curve.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
  size_t circles = 0;
  for (size_t at = svg.find("<circle"); at != std::string::npos; at = svg.find("<circle", at + 1))
    ++circles;
  EXPECT_EQ(circles, 4u);  // two temperatures, two branches

  // One state point: the same numbers from the coexistence command.
  r = analyze("coexistence T9a.csv T9b.csv");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  const std::string curve_text = test::read_file("curve.csv");
  const std::string first_row =
      curve_text.substr(0, curve_text.find('\n', curve_text.find('\n') + 1) + 1);
  EXPECT_EQ(r.output, first_row);

  // The figure of ln Pi(N): both curves.
  r = analyze("lnpi-plot T9a.csv T9b.csv -o lnpi.svg");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  const std::string plot = test::read_file("lnpi.svg");
  EXPECT_NE(plot.find("at ln z = -1"), std::string::npos);
  EXPECT_NE(plot.find("at coexistence, ln z = -0.95"), std::string::npos);
  // Its N axis starts at the window's N = 0: the margin round the data does
  // not reach below zero (x ticks are the labels centred under the frame).
  const std::string x_tick = "text-anchor=\"middle\" font-size=\"12\">";
  EXPECT_NE(plot.find(x_tick + "0<"), std::string::npos) << plot;
  EXPECT_EQ(plot.find(x_tick + "\u2212"), std::string::npos) << plot;

  // A temperature whose window cuts off its liquid gives no point, and is not
  // passed off as one phase: the table names it, the figure leaves it out and
  // the exit status is 1.
  const lnpi_data whole =
      window_of_curve(0, two_peaks(30.0, 90.0, 0.0, 120), liquid_state(0.8), phase_energy);
  lnpi_data cut = whole;
  for (auto* v : {&cut.ln_pi, &cut.energy, &cut.visits, &cut.c_down, &cut.c_stay, &cut.c_up})
    v->resize(81);
  test::write_file("T8.csv", lnpi_csv(cut, nullptr));
  r = analyze("coexistence-curve T9a.csv T9b.csv T8.csv -o cut.csv --svg cut.svg");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.error.find("kalvitro-analyze: T = 0.8: T8.csv: at the two peaks' equal weights"),
            std::string::npos)
      << r.error;
  const csv_table cut_table = read_csv("cut.csv");
  ASSERT_EQ(cut_table.rows.size(), 2u);
  EXPECT_EQ(cell(cut_table, 0, "status"), "no result");
  EXPECT_EQ(cell(cut_table, 0, "rho_liquid"), "");
  EXPECT_EQ(cell(cut_table, 1, "status"), "coexistence");
  // Its figure of ln Pi(N) is made without a curve at coexistence, and
  // standard error says why.
  r = analyze("lnpi-plot T8.csv -o cut-lnpi.svg");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  EXPECT_EQ(test::read_file("cut-lnpi.svg").find("at coexistence"), std::string::npos);
  EXPECT_EQ(r.error.rfind("kalvitro-analyze: the figure has no curve at coexistence: T8.csv: at "
                          "the two peaks' equal weights",
                          0),
            0u)
      << r.error;
  EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), 1) << r.error;
}

// A run folder's lnpi.csv is a result only once the run has ended (written
// fort.21 after its last lnpi.csv): a run going on, stopped or killed is
// refused however it is named; a copied lnpi.csv, away from any run's
// fort.16, is taken as it is.
TEST(LnPiCommands, AnUnfinishedRunIsNoResult) {
  test::TempDir dir;
  const std::string text = lnpi_csv(ideal_gas(0, 60), nullptr);
  for (const char* folder : {"run", "row/w1", "row/w2/r1", "row/w2/r2"}) {
    std::filesystem::create_directories(folder);
    test::write_file(std::string(folder) + "/fort.16", "n_min n_max\n0 60\nbias\n100\n");
    test::write_file(std::string(folder) + "/lnpi.csv", text);
    test::write_file(std::string(folder) + "/fort.21", "finished\n");
    test::write_file(std::string(folder) + "/kalvitro.log", " the report\n");
  }
  test::write_file("copy.csv", text);
  struct operand {
    std::string arguments, unfinished;
  };
  const operand cases[] = {
      {"run", "run"}, {"run/lnpi.csv", "run"}, {"row", "row/w2/r2"}, {"row", "row/w1"}};
  for (const operand& c : cases) {
    ASSERT_EQ(analyze("lnpi-stitch " + c.arguments + " -o out.csv").exit_status, 0) << c.arguments;
    std::filesystem::rename(c.unfinished + "/fort.21", "fort.21");
    const test::RunResult r = analyze("lnpi-stitch " + c.arguments + " copy.csv -o refused.csv");
    EXPECT_EQ(r.exit_status, 1) << c.arguments;
    EXPECT_EQ(r.error, "kalvitro-analyze: " + c.unfinished +
                           ": the run has not finished (no fort.21: it is running, or was "
                           "stopped or killed; kalvitro --continue finishes it), its lnpi.csv "
                           "is no result yet\n")
        << c.arguments;
    EXPECT_FALSE(test::file_exists("refused.csv")) << c.arguments;
    std::filesystem::rename("fort.21", c.unfinished + "/fort.21");
  }
  // A new run killed after it removed the earlier report, before that
  // report's fort.21: the fort.21 is no sign of this run's end.
  std::filesystem::remove("row/w1/kalvitro.log");
  const test::RunResult r = analyze("lnpi-stitch row -o refused.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error,
            "kalvitro-analyze: row/w1: no kalvitro.log beside fort.21: a new run was stopped as it "
            "took the folder (run it again), its lnpi.csv is an earlier run's\n");
  EXPECT_FALSE(test::file_exists("refused.csv"));
  EXPECT_EQ(analyze("lnpi-stitch copy.csv -o out.csv").exit_status, 0);
}

TEST(LnPiCommands, ASweepFolderGivesReplicasAndErrorBars) {
  test::TempDir dir;
  // Runs of a sweep: two windows, two replicas each, named by runs.csv; the
  // replicas' liquid peaks lie one particle apart.
  std::string runs = "name,replica,seed,folder,temperature,reservoir_pressure\n";
  double rho[2] = {};
  for (int k = 1; k <= 2; ++k) {
    const std::vector<double> curve = two_peaks(30.0, 89.0 + k, 0.05, 120);
    lnpi_data all = window_of_curve(0, curve, liquid_state(0.9), phase_energy);
    lnpi_coexistence c;
    std::string error;
    ASSERT_TRUE(estimate_ln_pi(all, error) && find_coexistence(all, 0.5, c, error)) << error;
    rho[k - 1] = c.rho_liquid;
    lnpi_data low = all, high = all;
    for (auto* v : {&low.ln_pi, &low.energy, &low.visits, &low.c_down, &low.c_stay, &low.c_up})
      v->resize(80);
    high.n_min = 50;
    for (auto* v :
         {&high.ln_pi, &high.energy, &high.visits, &high.c_down, &high.c_stay, &high.c_up})
      v->erase(v->begin(), v->begin() + 50);
    for (const char* w : {"w1", "w2"}) {
      const std::string folder = std::string(w) + "/r" + std::to_string(k);
      std::filesystem::create_directories("sweep/" + folder);
      test::write_file("sweep/" + folder + "/lnpi.csv",
                       lnpi_csv(std::string(w) == "w1" ? low : high, nullptr));
      // A finished run of the sweep: verified and marked done.
      test::write_parameters(test::RunParameters{}, test::ModelParameters{});
      for (const char* f : {"fort.15", "fort.25"})
        std::filesystem::rename(f, "sweep/" + folder + "/" + f);
      test::write_file("sweep/" + folder + "/report.txt", " report\n");
      test::write_file("sweep/" + folder + "/fort.66", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.5\n");
      ASSERT_EQ(analyze("run-check sweep/" + folder + " 0").exit_status, 0);
      runs += std::string(w) + "," + std::to_string(k) + ",1," + folder + ",0.9,0.1\n";
    }
  }
  test::write_file("sweep/runs.csv", runs);
  test::RunResult r = analyze("coexistence-curve sweep -o curve.csv");
  ASSERT_EQ(r.exit_status, 0) << r.error;

  // A run of the sweep that is not done (stopped, failed, or rerun with other
  // inputs): its lnpi.csv is not the sweep's result, and the sweep is refused.
  std::filesystem::copy("sweep", "stopped", std::filesystem::copy_options::recursive);
  std::filesystem::remove("stopped/w2/r1/.done");
  test::write_file("stopped/w2/r1/kalvitro.checkpoint", "");
  r = analyze("coexistence-curve stopped -o stopped.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error,
            "kalvitro-analyze: stopped/w2/r1: the run is not done (interrupted: stopped before its "
            "end; run the sweep again to continue it), its lnpi.csv is no result of the sweep\n");
  EXPECT_FALSE(test::file_exists("stopped.csv"));
  const csv_table t = read_csv("curve.csv");
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(cell(t, 0, "replicas"), "2");
  double err = 0.0;
  ASSERT_TRUE(parse_number(cell(t, 0, "rho_liquid_err"), err)) << cell(t, 0, "rho_liquid_err");
  EXPECT_NEAR(rho[1] - rho[0], 1.0 / 200.0, 1e-4);
  EXPECT_NEAR(err, 0.5 * (rho[1] - rho[0]), 0.01 * (rho[1] - rho[0]));

  // The row's folder alone, without the sweep's runs.csv: its windows w1
  // and w2 and their replicas r1 and r2, in that order, give the same curve.
  std::filesystem::copy("sweep", "row", std::filesystem::copy_options::recursive);
  std::filesystem::remove("row/runs.csv");
  r = analyze("coexistence-curve row -o row.csv");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  EXPECT_EQ(test::read_file("row.csv"), test::read_file("curve.csv"));
  std::filesystem::create_directory("empty");
  r = analyze("lnpi-stitch empty -o empty.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error, "kalvitro-analyze: empty: no lnpi.csv in this folder, and no windows w1...\n");

  // A run folder without its lnpi.csv is named, in a row and in a sweep.
  for (const std::string folder : {"row", "sweep"}) {
    std::filesystem::remove(folder + "/w2/r2/lnpi.csv");
    r = analyze("coexistence-curve " + folder);
    EXPECT_EQ(r.exit_status, 1) << folder;
    EXPECT_EQ(r.error, "kalvitro-analyze: " + folder +
                           "/w2/r2: no lnpi.csv (not a flat-histogram run, or not run yet)\n");
  }
}

// A fault of the estimate stitched from a sweep folder or a row's folder is
// named after the folder given (its replicas' as "FOLDER (replica K)"), not
// after a count of files; several files given are still "the N files".
TEST(LnPiCommands, AFaultOfAStitchedEstimateNamesTheFolderGiven) {
  test::TempDir dir;
  // Row a of a sweep: windows 0..60 and 40..120, two replicas; replica 2's
  // upper window never saw 70 -> 71 (replica 1's did, so the pooled estimate
  // stands), and in `unseen` no replica saw it.
  auto make_sweep = [](const std::string& sweep, bool both_unseen) {
    std::string runs = "name,replica,seed,folder,temperature,reservoir_pressure,window\n";
    for (int k = 1; k <= 2; ++k)
      for (int w = 1; w <= 2; ++w) {
        lnpi_data d = w == 1 ? ideal_gas(0, 60) : ideal_gas(40, 120);
        if (w == 2 && (k == 2 || both_unseen)) d.c_up[70 - 40] = 0.0;
        const std::string folder = "a/w" + std::to_string(w) + "/r" + std::to_string(k);
        const std::string path = sweep + "/" + folder;
        std::filesystem::create_directories(path);
        test::write_file(path + "/lnpi.csv", lnpi_csv(d, nullptr));
        test::write_parameters(test::RunParameters{}, test::ModelParameters{});
        for (const char* f : {"fort.15", "fort.25"}) std::filesystem::rename(f, path + "/" + f);
        test::write_file(path + "/report.txt", " report\n");
        test::write_file(path + "/fort.66", " 10 -3.1 1.0 0.5\n 20 -3.2 1.1 0.5\n");
        ASSERT_EQ(analyze("run-check " + path + " 0").exit_status, 0);
        runs += "a," + std::to_string(k) + ",1," + folder + ",1.2,0.1," + std::to_string(w) + "\n";
      }
    test::write_file(sweep + "/runs.csv", runs);
  };
  make_sweep("sweep", false);
  make_sweep("unseen", true);
  const std::string never =
      "the transition 70 <-> 71 was never seen (c_up at N = 70 is 0); run longer\n";
  struct refusal {
    std::string arguments, message;
  };
  const refusal cases[] = {
      {"lnpi-stitch unseen -o out.csv", "unseen: " + never},
      {"lnpi-stitch unseen/a -o out.csv", "unseen/a: " + never},
      {"coexistence-curve unseen -o out.csv", "T = 1.2: unseen: " + never},
      {"lnpi-stitch sweep -o out.csv", "sweep (replica 2): " + never},
      {"lnpi-stitch sweep/a -o out.csv", "sweep/a (replica 2): " + never},
      {"lnpi-stitch unseen/a/w1/r1/lnpi.csv unseen/a/w2/r1/lnpi.csv -o out.csv",
       "the 2 files: " + never},
  };
  for (const refusal& c : cases) {
    const test::RunResult r = analyze(c.arguments);
    EXPECT_EQ(r.exit_status, 1) << c.arguments;
    EXPECT_EQ(r.error, "kalvitro-analyze: " + c.message) << c.arguments;
    EXPECT_FALSE(test::file_exists("out.csv")) << c.arguments;
  }
}

TEST(LnPiCommands, PublishedCurveAgreesWithItselfAndNotWithAPerturbedCopy) {
  test::TempDir dir;
  test::RunResult r = analyze("lnpi-compare '" + reference + "' '" + reference +
                              "' --ln-z0 -1.568214 -o compare.csv");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  EXPECT_NE(r.output.find("at 371 of 371 N (100.0 %, needed 95 %): agrees"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("(published curve: 310.41794"), std::string::npos) << r.output;
  EXPECT_EQ(test::count_lines("compare.csv"), 372u);
  // The short table: every 100th N and the last.
  r = analyze("lnpi-compare '" + reference + "' '" + reference + "' --ln-z0 -1.568214 --every 100");
  ASSERT_EQ(r.exit_status, 0) << r.error;
  std::vector<std::string> rows;
  for (size_t at = 0, end; (end = r.output.find('\n', at)) != std::string::npos; at = end + 1)
    if (r.output.compare(at, 5, "    N") == 0 || r.output.find(" +- ", at) < end)
      rows.push_back(r.output.substr(at, end - at));
  ASSERT_EQ(rows.size(), 6u) << r.output;
  for (size_t k = 1; k < rows.size(); ++k) {
    EXPECT_EQ(std::strtol(rows[k].c_str(), nullptr, 10),
              k < 5 ? 100 * static_cast<long>(k - 1) : 370);
    EXPECT_NE(rows[k].find("     0.0000 "), std::string::npos) << rows[k];  // deviation 0
    EXPECT_EQ(rows[k].substr(rows[k].size() - 5), "  yes") << rows[k];
  }
  EXPECT_EQ(
      analyze("lnpi-compare '" + reference + "' '" + reference + "' --ln-z0 -1.568214 --every 0")
          .exit_status,
      1);

  // A copy tilted by 0.002 per particle: within the errors near the peak only.
  const csv_table t = read_csv(reference);
  std::string copy = "N,energy,lnPI,energystd,lnPIstd\n";
  for (size_t k = 0; k < t.rows.size(); ++k) {
    double v = 0.0;
    ASSERT_TRUE(parse_number(cell(t, k, "lnPI"), v));
    copy += cell(t, k, "N") + "," + cell(t, k, "energy") + "," +
            format_number("%.17g", v + 0.002 * static_cast<double>(k)) + "," +
            cell(t, k, "energystd") + "," + cell(t, k, "lnPIstd") + "\n";
  }
  test::write_file("tilted.csv", copy);
  r = analyze("lnpi-compare '" + reference + "' tilted.csv --ln-z0 -1.568214");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.output.find("DISAGREES"), std::string::npos) << r.output;
  EXPECT_EQ(r.error,
            "kalvitro-analyze: tilted.csv disagrees with the published curve " + reference + "\n");

  // Runs in lnpi.csv form at another activity, two replicas tilted apart a
  // little: reweighted to the published activity, they agree, and <N> has an
  // error.
  const lnpi_state s = published_state(-1.6);
  std::vector<double> ln_pi[2];
  for (size_t k = 0; k < t.rows.size(); ++k) {
    double v = 0.0;
    ASSERT_TRUE(parse_number(cell(t, k, "lnPI"), v));
    const double shift = static_cast<double>(k) * (-1.6 + 1.568214);
    const double noise = 1e-4 * static_cast<double>(k);
    ln_pi[0].push_back(v + shift + noise);
    ln_pi[1].push_back(v + shift - noise);
  }
  auto zero = [](long) { return 0.0; };
  test::write_file("r1.csv", lnpi_csv(window_of_curve(0, ln_pi[0], s, zero), nullptr));
  test::write_file("r2.csv", lnpi_csv(window_of_curve(0, ln_pi[1], s, zero), nullptr));
  r = analyze("lnpi-compare '" + reference + "' r1.csv r2.csv --ln-z0 -1.568214");
  EXPECT_EQ(r.exit_status, 0) << r.output << r.error;
  EXPECT_NE(r.output.find("<N> at ln z = -1.568214: 310.4"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" +- "), std::string::npos) << r.output;
}

// One run without replicas has no error bar of its own: its ln_pi_err is
// left empty (not 0, which would read as an exact curve), the table shows
// none, and the verdict says that it rests on the published errors alone.
TEST(LnPiCommands, ASingleRunHasNoErrorBarInTheComparison) {
  test::TempDir dir;
  const csv_table t = read_csv(reference);
  const lnpi_state s = published_state(-1.568214);
  std::vector<double> ln_pi;
  for (size_t k = 0; k < t.rows.size(); ++k) {
    double v = 0.0;
    ASSERT_TRUE(parse_number(cell(t, k, "lnPI"), v));
    ln_pi.push_back(v);
  }
  test::write_file("run.csv",
                   lnpi_csv(window_of_curve(0, ln_pi, s, [](long) { return 0.0; }), nullptr));
  const test::RunResult r = analyze("lnpi-compare '" + reference +
                                    "' run.csv --ln-z0 -1.568214 -o compare.csv --every 100");
  const csv_table c = read_csv("compare.csv");
  ASSERT_EQ(c.rows.size(), 371u);
  for (size_t k = 0; k < c.rows.size(); ++k) {
    EXPECT_EQ(cell(c, k, "ln_pi_err"), "") << "N = " << cell(c, k, "N");
    EXPECT_NE(cell(c, k, "reference_err"), "") << "N = " << cell(c, k, "N");
  }
  EXPECT_EQ(r.output.find("+-  0.0000 "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("the run has no replicas"), std::string::npos) << r.output;
}

// A published standard deviation near the largest double puts the band of
// the comparison figure past it: the axis had no finite range, and stepping
// its ticks never ended (the command grew until memory ran out). The figure
// is refused in one line; the table is still written.
TEST(LnPiCommands, AFigureBeyondTheLargestDoubleIsRefused) {
  test::TempDir dir;
  const std::vector<double> ln_pi = {-3.0, -1.5, -1.0, -1.5, -3.0};
  std::string published = "N,lnPI,lnPIstd\n";
  for (size_t n = 0; n < ln_pi.size(); ++n)
    published += std::to_string(n) + "," + format_number("%.17g", ln_pi[n]) + "," +
                 (n == 2 ? "1e308" : "0.01") + "\n";
  test::write_file("published.csv", published);
  test::write_file("run.csv", lnpi_csv(window_of_curve(0, ln_pi, published_state(0.0),
                                                       [](long) { return 0.0; }),
                                       nullptr));
  const test::RunResult r = test::run_program(
      "timeout", "60 '" + std::string(KALVITRO_ANALYZE) +
                     "' lnpi-compare published.csv run.csv --ln-z0 0 -o compare.csv --svg "
                     "compare.svg");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error,
            "kalvitro-analyze: ln \u03a0(N) at ln z = 0: run and published.csv: the values reach "
            "1.34164e+308, beyond what the axis of a figure can show\n");
  EXPECT_EQ(test::count_lines("compare.csv"), 6u);
  EXPECT_FALSE(test::file_exists("compare.svg"));
}

}  // namespace
}  // namespace kalvitro
