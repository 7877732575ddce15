// Blocking analysis and the run summary.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/analyze/analysis.h"

namespace kalvitro::analysis {

blocking block_average(const std::vector<double>& data) {
  blocking b{};
  b.n = static_cast<long>(data.size());
  if (b.n == 0) return b;
  // Data that never change (the density of a run without exchanges) have
  // that value as their mean, exactly, and no error; their sum over n is
  // rounded and would leave a mean a few ulps off and a "spread" of rounding
  // noise, blocked into a plateau or none by chance.
  const bool constant =
      std::all_of(data.begin(), data.end(), [&data](double v) { return v == data.front(); });
  double sum = 0.0;
  for (double v : data) sum += v;
  b.mean = constant ? data.front() : sum / static_cast<double>(b.n);

  // Level k holds blocks of 2^k samples; each level halves the previous one
  // by averaging neighbours (an odd last block is dropped).
  std::vector<double> x = data;
  long size = 1;
  while (x.size() >= 2) {
    const double nb = static_cast<double>(x.size());
    double m = 0.0;
    for (double v : x) m += v;
    m /= nb;
    double c0 = 0.0;
    if (!constant)
      for (double v : x) c0 += (v - m) * (v - m);
    c0 /= nb;
    block_level level;
    level.block_size = size;
    level.blocks = static_cast<long>(x.size());
    level.error = std::sqrt(c0 / (nb - 1.0));
    b.levels.push_back(level);
    std::vector<double> half(x.size() / 2);
    for (size_t i = 0; i < half.size(); ++i) half[i] = 0.5 * (x[2 * i] + x[2 * i + 1]);
    x.swap(half);
    size *= 2;
  }
  if (b.levels.empty()) {  // a single sample: no error can be estimated
    b.error = NAN;
    b.inefficiency = NAN;
    return b;
  }
  const double naive = b.levels.front().error;
  if (naive == 0.0) {  // constant data: the mean is exact
    b.plateau = true;
    b.block_size = 1;
    b.inefficiency = 1.0;
    return b;
  }
  // The smallest block size past the correlation time: B^3 > 2 n (s_B / s_1)^4,
  // at a level of at least plateau_blocks blocks.
  for (const block_level& level : b.levels) {
    const double ratio = level.error / naive;
    const double b3 = std::pow(static_cast<double>(level.block_size), 3.0);
    if (level.blocks >= plateau_blocks &&
        b3 > 2.0 * static_cast<double>(b.n) * std::pow(ratio, 4.0)) {
      b.plateau = true;
      b.error = level.error;
      b.block_size = level.block_size;
      break;
    }
  }
  if (!b.plateau) {
    // Too short: report the largest estimate from levels with at least four
    // blocks; the true error is at least that.
    for (const block_level& level : b.levels)
      if (level.blocks >= 4 && level.error > b.error) {
        b.error = level.error;
        b.block_size = level.block_size;
      }
    if (b.error == 0.0) b.error = naive;
  }
  b.inefficiency = (b.error / naive) * (b.error / naive);
  return b;
}

summary summarize(const samples& s, const state_point* point) {
  summary out{};
  for (int q = 0; q < sampled_count; ++q) out.quantity[q] = block_average(s.values[q]);
  const blocking& density = out.quantity[sampled_density];
  out.has_mu = point != nullptr && density.mean > 0.0 && point->temperature > 0.0 &&
               point->reservoir_pressure > 0.0;
  if (out.has_mu) {
    const double beta = 1.0 / point->temperature;
    const double activity = beta * point->reservoir_pressure;
    out.beta_mu_ex = std::log(activity) - std::log(density.mean);
    out.beta_mu_ex_error = density.error / density.mean;  // d ln<rho> = d<rho> / <rho>
    out.mu_ex = std::log(activity) / beta - std::log(density.mean) / beta;
    out.mu_ex_error = out.beta_mu_ex_error / beta;
  }
  return out;
}

}  // namespace kalvitro::analysis
