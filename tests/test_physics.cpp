// Physics: a short run at a published state point of the Lennard-Jones fluid
// (T = 2.0, reservoir pressure 0.756, cut-off 2.5 with tail corrections)
// must agree with the reference values within three combined standard
// uncertainties. Longer runs of more state points: make validate.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/helpers.h"
#include "tools/analyze/analysis.h"
#include "tools/analyze/sweep.h"

namespace kalvitro {
namespace {

struct Reference {
  double rho, rho_unc, energy, energy_unc, pressure, pressure_unc, beta_mu_ex, beta_mu_ex_unc;
};

// The reference row `id` of validation/lj_states.csv, its cells found by
// the names in the header line.
Reference reference_row(const std::string& id) {
  const analysis::csv_table t =
      analysis::read_csv(std::string(KALVITRO_SOURCE_DIR) + "/validation/lj_states.csv");
  for (size_t k = 0; k < t.rows.size(); ++k) {
    if (analysis::cell(t, k, "id") != id) continue;
    auto d = [&](const char* name) {
      return std::strtod(analysis::cell(t, k, name).c_str(), nullptr);
    };
    return {d("rho"),      d("rho_unc"),      d("energy_per_particle"), d("energy_unc"),
            d("pressure"), d("pressure_unc"), d("beta_mu_ex"), d("beta_mu_ex_unc")};
  }
  ADD_FAILURE() << "no reference row " << id;
  return {};
}

void expect_agreement(const char* what, double measured, double error, double expected,
                      double unc) {
  const double combined = std::sqrt(unc * unc + error * error);
  EXPECT_LE(std::fabs(measured - expected), 3.0 * combined)
      << what << ": measured " << measured << " +- " << error << ", expected " << expected << " +- "
      << unc;
}

TEST(Physics, SupercriticalStatePointAgreesWithTheEquationOfState) {
#ifdef KALVITRO_SANITIZED
  GTEST_SKIP() << "the physics run is checked in the plain build";
#endif
  test::TempDir dir;
  test::RunParameters p;
  p.particle_count = 500;
  p.density = "0.5";
  p.temperature = "2.0";
  p.reservoir_pressure = "0.756";
  p.equil_cycles = 500;
  p.prod_cycles = 8000;
  p.sample_interval = 10;
  p.displ_per_cycle = 375;
  p.exch_per_cycle = 125;
  p.seed = 2718;
  test::write_parameters(p, test::ModelParameters{});
  test::RunResult r = test::run_kalvitro();
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.output.find("PROBLEMS"), std::string::npos);

  const analysis::samples s = analysis::read_samples("fort.66");
  const analysis::state_point point{2.0, 0.756};
  const analysis::summary sum = analysis::summarize(s, &point);
  const Reference ref = reference_row("S2");
  EXPECT_TRUE(sum.quantity[sampled_density].plateau);
  // A useful check: the run's own error must be small enough to see a 1 %
  // error in the density.
  EXPECT_LT(3.0 * sum.quantity[sampled_density].error, 0.01 * ref.rho);
  expect_agreement("density", sum.quantity[sampled_density].mean,
                   sum.quantity[sampled_density].error, ref.rho, ref.rho_unc);
  expect_agreement("energy per particle", sum.quantity[sampled_energy].mean,
                   sum.quantity[sampled_energy].error, ref.energy, ref.energy_unc);
  expect_agreement("pressure", sum.quantity[sampled_pressure].mean,
                   sum.quantity[sampled_pressure].error, ref.pressure, ref.pressure_unc);
  expect_agreement("beta mu_ex", sum.beta_mu_ex, sum.beta_mu_ex_error, ref.beta_mu_ex,
                   ref.beta_mu_ex_unc);
}

}  // namespace
}  // namespace kalvitro
