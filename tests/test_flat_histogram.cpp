// Flat-histogram runs (a window in fort.16): the plain run's moves with a
// zero bias, ln Pi(N) of an ideal gas against the exact one, the walk
// covering the window by itself, the collection matrix against the
// exchange counts, refusals of bad windows, stop and continue to the same
// bytes, and lnpi.csv read by kalvitro-analyze.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/conf.h"
#include "model/grand.h"
#include "io/layout.h"
#include "io/lnpi_file.h"
#include "model/parameter.h"
#include "model/window.h"
#include "moves/moves.h"
#include "platform/names.h"
#include "random/random.h"
#include "tests/helpers.h"

namespace kalvitro {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

void write_window(long n_min, long n_max, long bias_interval,
                  long luxury = luxury_default_block) {
  const long value[window_field_count] = {n_min, n_max, bias_interval, luxury};
  test::write_file("fort.16",
                   parameter_file_text(window_file_layout, [&](const layout_field& f) {
                     return std::to_string(value[&f - window_file_layout]);
                   }));
}

// lnpi.csv as columns of numbers by name (tail and shift left out).
struct lnpi_table {
  std::map<std::string, std::vector<double>> column;
  std::size_t rows = 0;
};
lnpi_table read_lnpi(const std::string& name) {
  lnpi_table t;
  std::istringstream in(read_file(name));
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names;
  std::stringstream header(line);
  for (std::string cell; std::getline(header, cell, ',');) names.push_back(cell);
  while (std::getline(in, line)) {
    std::stringstream row(line);
    std::size_t c = 0;
    for (std::string cell; std::getline(row, cell, ','); ++c)
      if (c < names.size() && cell != "T" && cell != "F")
        t.column[names[c]].push_back(std::strtod(cell.c_str(), nullptr));
    t.rows += 1;
  }
  return t;
}

// The sum of the exchange attempts the report gives for both phases.
// The exchange attempts of the production phase (its closing block comes last).
double production_exchange_attempts(const std::string& report) {
  const std::string label = " Number of att. to exch. part      :";
  const std::size_t at = report.rfind(label);
  return at == std::string::npos ? 0.0 : std::strtod(report.c_str() + at + label.size(), nullptr);
}

// A report line "label value" of the flat-histogram block, as a number.
double report_value(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label);
  if (at == std::string::npos) return -1.0;
  const std::size_t colon = report.find(':', at);
  return std::strtod(report.c_str() + colon + 1, nullptr);
}

// ---- The exchange move with a window, and the estimate ------------------------

using test::draws_since_script;
using test::script_draws;

// No interactions (epsilon 0), box edge 10 at temperature 2: an insertion
// into the empty box has the ratio z V = 1000 z; window 0..n_max active.
void ideal_box(double activity, std::int32_t n_max) {
  test::set_model(0.0, 1.0, 2.5, false, false);
  test::set_box(10.0, 2.0);
  grand.activity = activity;
  window1.active = 1;
  window1.n_min = 0;
  window1.n_max = n_max;
}

struct Exchange {
  double energy = 0.0, virial = 0.0;
  move_count attempts = 0, accepted = 0;
  std::int32_t seed = 99;
  void operator()() { mcexch(energy, virial, attempts, accepted, seed); }
};

// r = 0.8; the bias e^(w(1) - w(0)) = 1/2 makes the threshold 0.4. A draw of
// 0.6 that the plain move accepts is rejected; 0.3 is accepted. Either way C
// gets the unbiased a = 0.8, and the draws are the plain move's five.
TEST(WindowExchange, BiasDecidesAndTheMatrixGetsTheUnbiasedProbability) {
  ideal_box(0.0008, 5);
  window1.w[1] = std::log(0.5);
  Exchange move;
  script_draws({0.2, 0.5, 0.5, 0.5, 0.6});
  move();
  EXPECT_EQ(draws_since_script(), 5);
  EXPECT_EQ(move.accepted, 0);
  EXPECT_EQ(window1.c_up[0], 0.8);
  EXPECT_EQ(window1.c_stay[0], 1.0 - 0.8);
  script_draws({0.2, 0.5, 0.5, 0.5, 0.3});
  move();
  EXPECT_EQ(move.accepted, 1);
  EXPECT_EQ(conf1.particle_count, 1);
  EXPECT_EQ(window1.c_up[0], 0.8 + 0.8);
  // A removal from N = 1 back to 0: r = 1 / 0.8 = 1.25, a = 1, the bias
  // e^(w(0) - w(1)) = 2: accepted whatever the draw.
  script_draws({0.9, 0.0, 0.999});
  move();
  EXPECT_EQ(draws_since_script(), 3);
  EXPECT_EQ(conf1.particle_count, 0);
  EXPECT_EQ(window1.c_down[1], 1.0);
  EXPECT_EQ(window1.c_stay[1], 0.0);
  // A removal from the empty box: one draw, C(0,0) + 1.
  script_draws({0.9});
  move();
  EXPECT_EQ(draws_since_script(), 1);
  EXPECT_EQ(window1.c_stay[0], ((1.0 - 0.8) + (1.0 - 0.8)) + 1.0);
  test::reset_state();
}

// An insertion that would leave the window (0..0) draws as many numbers,
// is recorded, and is rejected even with an acceptance draw of 0.
TEST(WindowExchange, LeavingTheWindowIsRecordedThenRejected) {
  ideal_box(0.0008, 0);
  Exchange move;
  script_draws({0.2, 0.5, 0.5, 0.5, 0.0});
  move();
  EXPECT_EQ(draws_since_script(), 5);
  EXPECT_EQ(move.accepted, 0);
  EXPECT_EQ(conf1.particle_count, 0);
  EXPECT_EQ(window1.c_up[0], 0.8);
  test::reset_state();
}

// Window 10..16 with two transitions seen: 12 <-> 13 (P(12 -> 13) = 1/3,
// P(13 -> 12) = 0.2: difference ln 5/3) and 13 <-> 14 (0.2 and 0.4: -ln 2).
// 11 -> 12 holds too little (C(11,+1) below 10) to count. Below the seen
// ones the differences are max(0, ln 5/3), above them min(0, -ln 2).
// The bias takes -ln Pi at every second cycle end.
TEST(WindowEstimate, UnseenTransitionsPushTheWalkIntoThem) {
  test::reset_state();
  window1.active = 1;
  window1.n_min = 10;
  window1.n_max = 16;
  window1.bias_interval = 2;
  window1.c_up[11] = 5.0;
  window1.c_down[12] = 20.0;
  window1.c_up[12] = 20.0;
  window1.c_stay[12] = 20.0;
  window1.c_down[13] = 20.0;
  window1.c_stay[13] = 60.0;
  window1.c_up[13] = 20.0;
  window1.c_down[14] = 40.0;
  window1.c_stay[14] = 60.0;
  static double ln_pi[npmax + 1];
  EXPECT_EQ(window_estimate(all_phases_matrix(), ln_pi), 2);
  const double rise = std::log(5.0 / 3.0);
  const double fall = std::log(2.0);
  double total = 0.0;
  for (int n = 10; n <= 16; ++n) total += std::exp(ln_pi[n]);
  EXPECT_NEAR(total, 1.0, 1e-14);
  for (int n = 11; n <= 16; ++n) {
    const double step = n <= 13 ? rise : -fall;
    EXPECT_NEAR(ln_pi[n] - ln_pi[n - 1], step, 1e-14) << "N = " << n;
  }
  window_cycle_end();
  EXPECT_EQ(window1.w[13], 0.0) << "no update after one cycle";
  window_cycle_end();
  EXPECT_EQ(window1.bias_updates, 1);
  for (int n = 10; n <= 16; ++n) EXPECT_EQ(window1.w[n], -ln_pi[n]);
  test::reset_state();
}

// ---- (a) a zero bias and a window never left: the plain run's moves ----------

// Lennard-Jones, both moves, a count that wanders by tens.
void write_lj_inputs(int equil_cycles, int prod_cycles) {
  test::RunParameters run;
  run.equil_cycles = equil_cycles;
  run.prod_cycles = prod_cycles;
  run.particle_count = 64;
  run.displ_per_cycle = 60;
  run.exch_per_cycle = 40;
  test::write_parameters(run, test::ModelParameters{});
}

TEST(FlatHistogram, ZeroBiasAndWideWindowMakeThePlainMoves) {
  std::map<std::string, std::string> plain;
  {
    TempDir dir;
    write_lj_inputs(50, 150);
    ASSERT_EQ(test::run_kalvitro().exit_status, 0);
    for (const char* name : {"fort.66", "fort.21", "fort.8"}) plain[name] = read_file(name);
    EXPECT_FALSE(test::file_exists(lnpi_file_name));
  }
  TempDir dir;
  write_lj_inputs(50, 150);
  write_window(0, npmax - 1, 0, 24);  // every random number used, as the plain run does
  const test::RunResult r = test::run_kalvitro();
  ASSERT_EQ(r.exit_status, 0) << r.output;
  for (const char* name : {"fort.66", "fort.21", "fort.8"})
    EXPECT_TRUE(read_file(name) == plain[name]) << name << " differs from the plain run's";
  // Every exchange attempt of production is in the result's C once, and
  // none of equilibration: C(N,-1) + C(N,0) + C(N,+1) summed over N is the
  // number of production attempts.
  const lnpi_table t = read_lnpi(lnpi_file_name);
  ASSERT_EQ(t.rows, static_cast<std::size_t>(npmax));
  double sum = 0.0;
  for (std::size_t i = 0; i < t.rows; ++i)
    sum += t.column.at("c_down")[i] + t.column.at("c_stay")[i] + t.column.at("c_up")[i];
  const double attempts = production_exchange_attempts(r.output);
  EXPECT_GT(attempts, 1000.0);
  EXPECT_NEAR(sum, attempts, 1e-6 * attempts);
  EXPECT_NE(r.output.find("Bias updates                               :         0"),
            std::string::npos);
  // The bias never left zero, so the averages are the box's own.
  EXPECT_NE(r.output.find("The bias stayed zero: the averages"), std::string::npos);
  EXPECT_EQ(r.output.find("over the biased walk"), std::string::npos);
}

// A zero bias in a window the count runs into: the walk is held at the edges,
// so its averages are those of the confined box, and the report says so.
TEST(FlatHistogram, ZeroBiasInANarrowWindowSaysTheWalkWasHeld) {
  TempDir dir;
  write_lj_inputs(20, 100);
  write_window(62, 66, 0);
  const test::RunResult r = test::run_kalvitro();
  ASSERT_EQ(r.exit_status, 0) << r.output;
  EXPECT_NE(r.output.find("The bias stayed zero, but the walk was held within the window"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("are those of the box at this activity"), std::string::npos);
}

// ---- (b) the ideal gas: ln Pi(N) = N ln(zV) - ln N! ---------------------------

// epsilon = 0, no tail: every exchange has dU = 0. V = 27 / 0.1 = 270 and
// z = 0.237 / 2, so zV = 32: ln Pi falls by about 4 from its peak to either
// end of the window 20..45, which does not start at 0 (nor at the start
// count, 27).
void write_ideal_gas(int prod_cycles, int seed) {
  test::RunParameters run;
  run.equil_cycles = 100;
  run.prod_cycles = prod_cycles;
  run.sample_interval = 10;
  run.seed = seed;
  run.particle_count = 27;
  run.density = "0.1";
  run.temperature = "2.0";
  run.reservoir_pressure = "0.237";
  run.displ_per_cycle = 0;
  run.exch_per_cycle = 100;
  test::ModelParameters model;
  model.use_tail = "F";
  model.epsilon = "0.0";
  test::write_parameters(run, model);
  write_window(20, 45, 1);
}

TEST(FlatHistogram, IdealGasLnPiIsExactWithinItsErrors) {
  for (const int seed : {1234, 98765}) {
    TempDir dir;
    write_ideal_gas(2000, seed);
    const test::RunResult r = test::run_kalvitro();
    ASSERT_EQ(r.exit_status, 0) << r.output;
    const lnpi_table t = read_lnpi(lnpi_file_name);
    ASSERT_EQ(t.rows, 26u);
    const double ln_zv = t.column.at("ln_z")[0] + std::log(t.column.at("volume")[0]);
    const std::vector<double>& ln_pi = t.column.at("ln_pi");
    double total = 0.0;
    for (const double v : ln_pi) total += std::exp(v);
    EXPECT_NEAR(total, 1.0, 1e-12) << "ln_pi is normalised over the window";
    // The only noise: the share of insertions among the k(N) attempts at N.
    // ln Pi(N) - ln Pi(20) adds ln f(20), ln f(k) - ln(1 - f(k)) for 20 < k
    // < N and ln(1 - f(N)), f the share: variance 1/k(20) + sum 4/k(k) + 1/k(N).
    std::vector<double> k(t.rows);
    for (std::size_t i = 0; i < t.rows; ++i)
      k[i] = t.column.at("c_down")[i] + t.column.at("c_stay")[i] + t.column.at("c_up")[i];
    double inner = 0.0;
    for (std::size_t i = 1; i < t.rows; ++i) {
      const double n = 20.0 + static_cast<double>(i);
      const double exact = (n - 20.0) * ln_zv - (std::lgamma(n + 1.0) - std::lgamma(21.0));
      const double error = std::sqrt(1.0 / k[0] + inner + 1.0 / k[i]);
      inner += 4.0 / k[i];
      EXPECT_LE(std::fabs((ln_pi[i] - ln_pi[0]) - exact), 4.0 * error)
          << "N = " << n << ", seed " << seed;
      EXPECT_LT(error, 0.15);
    }
    // A flat walk over the whole window: every N visited about equally, and
    // many walks from end to end.
    const std::vector<double>& visits = t.column.at("visits");
    double fewest = visits[0];
    double most = visits[0];
    for (const double v : visits) {
      fewest = std::min(fewest, v);
      most = std::max(most, v);
    }
    EXPECT_GT(fewest, 0.6 * most) << "seed " << seed;
    EXPECT_GE(report_value(r.output, "Round trips n_min -> n_max -> n_min"), 50.0) << r.output;
    EXPECT_NE(r.output.find("Transitions N <-> N+1 seen                 :        25 of        25"),
              std::string::npos);
    // No interactions: <U>_N is 0 wherever the walk was.
    for (const double u : t.column.at("energy")) EXPECT_EQ(u, 0.0);
  }
}

// ---- From nothing to a flat walk with interactions --------------------------

// Lennard-Jones at T = 2 in a window whose ln Pi spans tens of units (the
// count rises from the start, 64, against a falling ln Pi above the peak):
// the bias from the collection matrix alone brings the walk to both ends,
// again and again, and the energies per N fall with N.
TEST(FlatHistogram, LennardJonesWalkCoversTheWindowByItself) {
  TempDir dir;
  test::RunParameters run;
  run.equil_cycles = 300;
  run.prod_cycles = 5000;
  run.sample_interval = 10;
  run.particle_count = 64;
  run.displ_per_cycle = 50;
  run.exch_per_cycle = 50;
  run.reservoir_pressure = "0.3";
  test::write_parameters(run, test::ModelParameters{});
  write_window(20, 70, 1);
  const test::RunResult r = test::run_kalvitro();
  ASSERT_EQ(r.exit_status, 0) << r.output;
  // About 10 accepted exchanges a cycle diffuse across 50 counts in some 250
  // cycles: several round trips in production.
  EXPECT_GE(report_value(r.output, "Round trips n_min -> n_max -> n_min"), 3.0) << r.output;
  EXPECT_NE(r.output.find("over the biased walk: they\n are not the averages of the box"),
            std::string::npos)
      << r.output;
  const lnpi_table t = read_lnpi(lnpi_file_name);
  const std::vector<double>& ln_pi = t.column.at("ln_pi");
  double low = ln_pi[0];
  double high = ln_pi[0];
  for (const double v : ln_pi) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_GT(high - low, 10.0) << "the window should span a wide range of ln Pi";
  for (const double v : t.column.at("visits")) EXPECT_GT(v, 0.0);
  EXPECT_LT(t.column.at("energy").back(), t.column.at("energy").front());
}

// A window run draws from the decimated stream unless told otherwise: the
// luxury lines left out mean luxury_default_block, and the moves then differ
// from those of every number used.
TEST(FlatHistogram, LuxuryLeftOutMeansTheDefaultBlock) {
  const std::string window = "n_min n_max\n0 " + std::to_string(npmax - 1) + "\nbias_interval\n0\n";
  std::map<long, std::map<std::string, std::string>> out;
  for (const long luxury : {0L, long{luxury_default_block}, 24L}) {
    TempDir dir;
    write_lj_inputs(20, 60);
    if (luxury == 0)
      test::write_file("fort.16", window + "\n");
    else
      write_window(0, npmax - 1, 0, luxury);
    const test::RunResult r = test::run_kalvitro();
    ASSERT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(report_value(r.output, "Random numbers made per 24 used (luxury)"),
              static_cast<double>(luxury == 0 ? long{luxury_default_block} : luxury));
    for (const char* name : {"fort.66", "fort.21", lnpi_file_name}) out[luxury][name] = read_file(name);
  }
  EXPECT_TRUE(out[0] == out[luxury_default_block]);
  EXPECT_FALSE(out[0]["fort.66"] == out[24]["fort.66"]);
}

// ---- (c) refusals --------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::string window;  // fort.16; the start count is 64
  std::string message;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class WindowRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WindowRefusal, OneLineAndNoFileWritten) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  write_lj_inputs(5, 5);
  test::write_file("fort.16", c.window);
  test::write_file("lnpi.csv", "an earlier run's\n");
  const test::RunResult r = test::run_kalvitro();
  EXPECT_EQ(r.exit_status, status_error);
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  for (const char* name : {"fort.66", "fort.8", "fort.21", log_file_name, checkpoint_file_name})
    EXPECT_FALSE(test::file_exists(name)) << name;
  EXPECT_EQ(read_file("lnpi.csv"), "an earlier run's\n");
}

const std::string capacity = std::to_string(npmax);

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowRefusal,
    ::testing::Values(
        RefusalCase{"n_min_above_n_max", "n_min n_max\n 70 60\nbias_interval\n 1\n",
                    " ERROR: fort.16 line 2: n_max must not be below n_min, found 60\n"},
        RefusalCase{"n_min_negative", "n_min n_max\n -1 60\nbias_interval\n 1\n",
                    " ERROR: fort.16 line 2: n_min must not be negative, found -1\n"},
        RefusalCase{"n_max_at_capacity", "n_min n_max\n 0 " + capacity + "\nbias_interval\n 1\n",
                    " ERROR: fort.16 line 2: n_max must be below the capacity npmax (rebuild with "
                    "a larger KALVITRO_NPMAX), found " +
                        capacity + "\n"},
        RefusalCase{"start_below_window", "n_min n_max\n 65 90\nbias_interval\n 1\n",
                    " ERROR: fort.16 line 2: the start configuration's particle count must lie "
                    "inside the window n_min..n_max, found 64\n"},
        RefusalCase{"start_above_window", "n_min n_max\n 0 63\nbias_interval\n 1\n",
                    "particle count must lie inside the window n_min..n_max, found 64\n"},
        RefusalCase{"negative_interval", "n_min n_max\n 0 100\nbias_interval\n\n -5\n",
                    " ERROR: fort.16 line 5: bias_interval must not be negative (0: never), "
                    "found -5\n"},
        RefusalCase{"not_a_count", "n_min n_max\n 0 1e2\nbias_interval\n 1\n",
                    " ERROR: fort.16 line 2: expected an integer (n_max), found '1e2'\n"},
        RefusalCase{"interval_missing", "n_min n_max\n 0 100\n",
                    " ERROR: fort.16 line 3: expected a line (header), found end of file\n"},
        RefusalCase{"luxury_below_24", "n_min n_max\n 0 100\nbias_interval\n 1\nluxury\n 23\n",
                    " ERROR: fort.16 line 6: luxury (random numbers made per 24 used) must lie "
                    "between 24 and 10000, found 23\n"},
        RefusalCase{"luxury_too_large",
                    "n_min n_max\n 0 100\nbias_interval\n 1\n\nluxury\n 10001\n",
                    " ERROR: fort.16 line 7: luxury (random numbers made per 24 used) must lie "
                    "between 24 and 10000, found 10001\n"},
        RefusalCase{"luxury_header_alone", "n_min n_max\n 0 100\nbias_interval\n 1\nluxury\n",
                    " ERROR: fort.16 line 6: expected an integer (luxury), found end of file\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- (d) stop and continue ---------------------------------------------------

using test::finish;
using test::start;

bool wait_for_checkpoint(pid_t pid) {
  for (int k = 0; k < 20000; ++k) {
    if (test::file_exists(checkpoint_file_name)) return true;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

// A run that keeps updating its bias and writes lnpi.csv at every progress
// point (every 20 cycles).
void write_stop_inputs() {
  test::RunParameters run;
  run.equil_cycles = 40;
  run.prod_cycles = 100;
  run.particle_count = 64;
  run.displ_per_cycle = 400;
  run.exch_per_cycle = 400;
  run.reservoir_pressure = "0.3";
  test::write_parameters(run, test::ModelParameters{});
  write_window(30, 70, 3);
}

const char* const stop_outputs[] = {"report.txt", log_file_name, lnpi_file_name,
                                    "fort.8",     "fort.21",     "fort.66"};

struct StopCase {
  const char* name;
  int checkpoint_cycles;
  int signal_number;
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class WindowStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(WindowStop, ContinuedRunEndsWithTheSameBytes) {
  const StopCase& c = GetParam();
  std::map<std::string, std::string> reference;
  {
    TempDir dir;
    write_stop_inputs();
    ASSERT_EQ(finish(start({})), 0);
    for (const char* name : stop_outputs) reference[name] = read_file(name);
  }
  TempDir dir;
  write_stop_inputs();
  const pid_t pid = start(
      {"--checkpoint-interval", "0", "--checkpoint-cycles", std::to_string(c.checkpoint_cycles)});
  ASSERT_TRUE(wait_for_checkpoint(pid));
  kill(pid, c.signal_number);
  const int status = finish(pid);
  if (status == 0) GTEST_SKIP() << "the run ended before the signal";
  EXPECT_EQ(status, c.signal_number == SIGTERM ? status_stopped : status_of_signal(SIGKILL));
  ASSERT_EQ(finish(start({"--continue"})), 0) << read_file("report.txt");
  for (const char* name : stop_outputs)
    EXPECT_TRUE(read_file(name) == reference.at(name)) << name << " differs";
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowStop,
                         ::testing::Values(StopCase{"equilibration_term", 7, SIGTERM},
                                           StopCase{"production_term", 75, SIGTERM},
                                           StopCase{"production_kill", 95, SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlatHistogram, ContinueRefusesAChangedWindow) {
  TempDir dir;
  write_stop_inputs();
  const pid_t pid = start({"--checkpoint-interval", "0", "--checkpoint-cycles", "5"});
  ASSERT_TRUE(wait_for_checkpoint(pid));
  kill(pid, SIGKILL);
  finish(pid);
  write_window(30, 71, 3);
  const std::string log = read_file(log_file_name);
  const test::RunResult r = test::run_program(KALVITRO_BINARY, "--continue");
  EXPECT_EQ(r.exit_status, status_error);
  EXPECT_NE(r.output.find("fort.16 is missing or has changed since the run started"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(read_file(log_file_name), log);
}

// ---- (e) the analysis reads the run's lnpi.csv ---------------------------------

// Reweighted to its own activity, <N> is that of the file's ln_pi (to
// rounding) and of the Poisson distribution of mean zV = 32 within the
// window 20..45 (within a few errors: about 0.3, from errors of ln Pi of
// 0.05 over a spread of N of 5.6); a higher activity gives more. The window
// cuts off a few per cent of the Poisson distribution, so these are the
// window's own averages, which the analysis gives only when asked.
TEST(FlatHistogram, AnalysisReweightsTheRunsFile) {
  TempDir dir;
  write_ideal_gas(2000, 1234);
  ASSERT_EQ(test::run_kalvitro().exit_status, 0);
  const lnpi_table t = read_lnpi(lnpi_file_name);
  const double ln_z = t.column.at("ln_z")[0];
  const double ln_zv = ln_z + std::log(t.column.at("volume")[0]);
  double weight = 0.0;
  double moment = 0.0;
  for (int n = 20; n <= 45; ++n) {
    const double p = std::exp(n * ln_zv - std::lgamma(n + 1.0) - 30.0);
    weight += p;
    moment += n * p;
  }
  char shifted[64];
  std::snprintf(shifted, sizeof shifted, "%.17g,%.17g", ln_z, ln_z + 0.1);
  const test::RunResult r = test::run_program(
      KALVITRO_ANALYZE, std::string("lnpi-reweight lnpi.csv --within-window --ln-z ") + shifted);
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error;
  std::istringstream out(r.output);
  std::string line;
  std::getline(out, line);
  ASSERT_EQ(line.rfind("ln_z,mean_n,", 0), 0u) << r.output;
  std::getline(out, line);
  const double mean_n = std::strtod(line.substr(line.find(',') + 1).c_str(), nullptr);
  double own_weight = 0.0;
  double own_moment = 0.0;
  for (std::size_t i = 0; i < t.rows; ++i) {
    own_weight += std::exp(t.column.at("ln_pi")[i]);
    own_moment += t.column.at("N")[i] * std::exp(t.column.at("ln_pi")[i]);
  }
  EXPECT_NEAR(mean_n, own_moment / own_weight, 1e-8);
  EXPECT_NEAR(mean_n, moment / weight, 0.4);
  std::getline(out, line);
  EXPECT_GT(std::strtod(line.substr(line.find(',') + 1).c_str(), nullptr), mean_n);
}

// A sweep row run in one window, and what its samples average over.
struct WalkCase {
  const char* name;
  std::string window;  // the table's n_min,n_max,bias_interval (",," for a plain row)
  bool box;            // the samples are the box's own at the row's activity
  const char* report;  // what the run's report says of its averages
  bool lnpi_removed;   // its lnpi.csv removed after the run
  friend void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }
};

class RunWalk : public ::testing::TestWithParam<WalkCase> {};

// The samples of a flat-histogram run are the box's own only where its
// report says so (a bias that stayed zero in a window never left: the
// decimated plain run); else they are over a biased walk or a walk held in
// its window. kalvitro-analyze stats and the sweep summary then give no
// chemical potential and no averages as the row's result, and say why.
TEST_P(RunWalk, StatsAndSummaryTakeTheSamplesAsTheReportDoes) {
  const WalkCase& c = GetParam();
  TempDir dir;
  test::write_file("table.csv",
                   "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,"
                   "prod_cycles,sample_interval,seed,cutoff,tail,shift,displ_per_cycle,"
                   "exch_per_cycle,n_min,n_max,bias_interval\n"
                   "a,2.0,0.756,64,0.5,20,100,5,1234,2.5,T,F,60,40," +
                       c.window + "\n");
  ASSERT_EQ(test::run_program(KALVITRO_ANALYZE, "sweep-prepare table.csv sweep").exit_status, 0);
  const test::RunResult run = test::run_program(KALVITRO_ANALYZE, "sweep-run sweep/a");
  ASSERT_EQ(run.exit_status, 0) << run.output << run.error;
  EXPECT_NE(read_file("sweep/a/report.txt").find(c.report), std::string::npos)
      << read_file("sweep/a/report.txt");
  if (c.lnpi_removed) fs::remove("sweep/a/lnpi.csv");

  const test::RunResult table = test::run_program(KALVITRO_ANALYZE, "stats sweep/a/fort.66");
  const test::RunResult json = test::run_program(KALVITRO_ANALYZE, "stats --json sweep/a/fort.66");
  const test::RunResult summary = test::run_program(KALVITRO_ANALYZE, "sweep-summary sweep");
  ASSERT_EQ(table.exit_status, 0) << table.error;
  ASSERT_EQ(json.exit_status, 0) << json.error;
  ASSERT_EQ(summary.exit_status, 0) << summary.error;
  const std::string csv = read_file("sweep/summary.csv");
  const std::string row = csv.substr(csv.find("\na,") + 1);
  EXPECT_EQ(table.output.find("beta mu_ex =") != std::string::npos, c.box) << table.output;
  EXPECT_EQ(json.output.find("\"excess_chemical_potential\"") != std::string::npos, c.box)
      << json.output;
  if (c.box) {
    EXPECT_EQ(json.output.find("box_averages"), std::string::npos) << json.output;
    EXPECT_EQ(row.find(",,,,,,,,,,,,,,,,"), std::string::npos) << csv;
    return;
  }
  EXPECT_NE(table.output.find("These are not the averages of the box at its activity: they "),
            std::string::npos)
      << table.output;
  EXPECT_NE(json.output.find("\"box_averages\": false"), std::string::npos) << json.output;
  EXPECT_EQ(row.rfind("a,done,1,20,,,,,,,,,,,,,,,,,averages left out: they ", 0), 0u) << csv;
  EXPECT_NE(summary.output.find("averages left out: they "), std::string::npos) << summary.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunWalk,
    ::testing::Values(WalkCase{"plain", ",,", true, "Excess chemical potential", false},
                      WalkCase{"biased", "40,90,5", false, "are over the biased walk", false},
                      WalkCase{"bias_zero_every_count", "0," + std::to_string(npmax - 1) + ",0",
                               true, "The bias stayed zero: the averages", false},
                      WalkCase{"run_shorter_than_one_bias_interval",
                               "0," + std::to_string(npmax - 1) + ",1000", true,
                               "The bias stayed zero: the averages", false},
                      WalkCase{"bias_zero_held_in_the_window", "62,66,0", false,
                               "the walk was held within the window", false},
                      // Without its lnpi.csv nothing tells whether the walk was held.
                      WalkCase{"bias_zero_lnpi_removed", "0," + std::to_string(npmax - 1) + ",0",
                               false, "The bias stayed zero: the averages", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Windows from a sweep table -------------------------------------------------

// A row with n_min and n_max gets a fort.16 that kalvitro takes (the run
// writes lnpi.csv); a row without gets none, and a window dropped from a
// row takes its fort.16 away. A row with only one of the two is refused.
TEST(FlatHistogram, SweepTableColumnsWriteTheWindow) {
  TempDir dir;
  const std::string header =
      "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,prod_cycles,"
      "sample_interval,seed,cutoff,tail,shift,displ_per_cycle,exch_per_cycle,n_min,n_max\n";
  test::write_file("table.csv", header +
                                    "win,2.0,0.3,64,0.5,10,40,10,11,2.5,T,F,20,20,40,080\n"
                                    "plain,2.0,0.3,64,0.5,10,40,10,11,2.5,T,F,20,20,,\n");
  test::RunResult r = test::run_program(KALVITRO_ANALYZE, "sweep-prepare table.csv sweep");
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error;
  EXPECT_EQ(read_file("sweep/win/fort.16"), "n_min n_max\n40 80\nbias_interval\n100\nluxury\n" +
                                                std::to_string(luxury_default_block) + "\n");
  EXPECT_FALSE(test::file_exists("sweep/plain/fort.16"));
  {
    fs::current_path("sweep/win");
    const test::RunResult run = test::run_kalvitro();
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(read_lnpi(lnpi_file_name).rows, 41u);
    fs::current_path("../..");
  }
  test::write_file("table.csv", header + "win,2.0,0.3,64,0.5,10,40,10,11,2.5,T,F,20,20,,\n");
  r = test::run_program(KALVITRO_ANALYZE, "sweep-prepare table.csv sweep");
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error;
  EXPECT_FALSE(test::file_exists("sweep/win/fort.16"));
  // The bias interval and the luxury, when the table gives them.
  std::string options = header;
  options.pop_back();
  test::write_file("table.csv", options + ",bias_interval,luxury\n" +
                                    "win,2.0,0.3,64,0.5,10,40,10,11,2.5,T,F,20,20,40,80,5,389\n");
  r = test::run_program(KALVITRO_ANALYZE, "sweep-prepare table.csv sweep");
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error;
  EXPECT_EQ(read_file("sweep/win/fort.16"), "n_min n_max\n40 80\nbias_interval\n5\nluxury\n389\n");
  test::write_file("table.csv", header + "win,2.0,0.3,64,0.5,10,40,10,11,2.5,T,F,20,20,40,\n");
  r = test::run_program(KALVITRO_ANALYZE, "sweep-prepare table.csv sweep");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE((r.output + r.error).find("a window needs both 'n_min' and 'n_max' (or neither)"),
            std::string::npos)
      << r.output << r.error;
}

// A range given once with a number of windows: sweep-prepare writes one run
// folder per window, of equal span and overlapping by 3 counts, each starting
// on a lattice of its middle count in the row's box, with seeds of their own,
// and runs.csv says which folder is which window of the row.
TEST(FlatHistogram, SweepCutsARangeIntoOverlappingWindows) {
  TempDir dir;
  test::write_file("table.csv",
                   "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,"
                   "prod_cycles,seed,cutoff,tail,shift,n_min,n_max,windows\n"
                   "r,2.0,0.3,64,0.5,10,40,11,2.5,T,F,0,40,3\n");
  const test::RunResult r = test::run_program(KALVITRO_ANALYZE, "sweep-prepare table.csv sweep");
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error;
  const char* const windows[] = {"0 12", "10 26", "24 40"};
  const char* const starts[] = {"6", "18", "32"};
  for (int w = 0; w < 3; ++w) {
    const std::string folder = "sweep/r/w" + std::to_string(w + 1) + "/";
    EXPECT_EQ(read_file(folder + "fort.16"), std::string("n_min n_max\n") + windows[w] +
                                                 "\nbias_interval\n100\nluxury\n" +
                                                 std::to_string(luxury_default_block) + "\n");
    const std::string f15 = read_file(folder + "fort.15");
    EXPECT_NE(f15.find(std::string("\n") + starts[w] + " "), std::string::npos) << f15;
    EXPECT_NE(f15.find(" " + std::to_string(11 + w) + "\n"), std::string::npos) << f15;
  }
  EXPECT_FALSE(test::file_exists("sweep/r/fort.15"));
  EXPECT_EQ(read_file("sweep/runs.csv"),
            "name,replica,seed,folder,temperature,reservoir_pressure,window\n"
            "r,1,11,r/w1,2.0,0.3,1\n"
            "r,1,12,r/w2,2.0,0.3,2\n"
            "r,1,13,r/w3,2.0,0.3,3\n");
}

// One windowed row of an ideal gas through the whole chain: kalvitro-sweep
// runs its three windows at once with GNU parallel, the summary marks the row
// instead of averaging biased walks, and kalvitro-analyze stitches the sweep
// folder into one ln Pi(N) over the whole range (the windows' volumes equal to
// the bit, or the stitch would refuse them), which is the exact
// N ln(zV) - ln N! + const within its noise.
TEST(FlatHistogram, SweepRunsAWindowedRowAndTheAnalysisStitchesIt) {
  if (std::system("command -v parallel > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU parallel is not installed (make setup)";
  TempDir dir;
  // The row over N = 16..48, cut into this many windows.
  const auto write_table = [](int windows) {
    test::write_file("table.csv",
                     "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,"
                     "prod_cycles,seed,cutoff,tail,shift,epsilon,displ_per_cycle,exch_per_cycle,"
                     "n_min,n_max,windows\n"
                     "gas,2.0,0.237,27,0.1,50,600,7,2.5,F,F,0.0,0,100,16,48," +
                         std::to_string(windows) + "\n");
  };
  write_table(3);
  const test::RunResult r = test::run_program(KALVITRO_SWEEP, "table.csv");
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error;
  const std::string summary = read_file("sweep/summary.csv");
  const std::string row = summary.substr(summary.find("\ngas,") + 1);
  EXPECT_EQ(row.rfind("gas,done,1,", 0), 0u) << summary;
  EXPECT_NE(row.find(",,,,cut into windows (flat-histogram runs"), std::string::npos) << summary;

  const test::RunResult s =
      test::run_program(KALVITRO_ANALYZE, "lnpi-stitch sweep -o stitched.csv");
  ASSERT_EQ(s.exit_status, 0) << s.output << s.error;
  const lnpi_table t = read_lnpi("stitched.csv");
  ASSERT_EQ(t.rows, 33u);
  EXPECT_EQ(t.column.at("N").front(), 16.0);
  EXPECT_EQ(t.column.at("N").back(), 48.0);
  const double ln_zv = t.column.at("ln_z")[0] + std::log(t.column.at("volume")[0]);
  std::vector<double> deviation;
  double mean = 0.0;
  for (std::size_t i = 0; i < t.rows; ++i) {
    const double n = t.column.at("N")[i];
    deviation.push_back(t.column.at("ln_pi")[i] - (n * ln_zv - std::lgamma(n + 1.0)));
    mean += deviation.back() / static_cast<double>(t.rows);
  }
  for (std::size_t i = 0; i < t.rows; ++i)
    EXPECT_LT(std::fabs(deviation[i] - mean), 0.3) << "N = " << t.column.at("N")[i];

  // The row cut into 2 windows since: its folder still holds w3 of the old
  // cut (and the lnpi.csv of a run of it without windows before), which the
  // row's folder as an operand must not take (runs.csv beside it names the
  // row's runs); it gives what the sweep folder gives.
  write_table(2);
  const test::RunResult again = test::run_program(KALVITRO_SWEEP, "table.csv");
  ASSERT_EQ(again.exit_status, 0) << again.output << again.error;
  ASSERT_TRUE(test::file_exists("sweep/gas/w3/lnpi.csv"));
  std::filesystem::copy_file("sweep/gas/w3/lnpi.csv", "sweep/gas/lnpi.csv");
  for (const std::string operands : {"sweep -o whole.csv", "sweep/gas -o row.csv"}) {
    const test::RunResult cut = test::run_program(KALVITRO_ANALYZE, "lnpi-stitch " + operands);
    ASSERT_EQ(cut.exit_status, 0) << cut.output << cut.error;
  }
  EXPECT_EQ(read_file("row.csv"), read_file("whole.csv"));
}

}  // namespace
}  // namespace kalvitro
