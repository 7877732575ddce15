// kalvitro-sweep: run folders from a table, GNU parallel, the summary, reruns.
#include <cstdlib>
#include <string>

#include "tests/helpers.h"

namespace kalvitro {
namespace {

test::RunResult sweep(const std::string& arguments) {
  return test::run_program(KALVITRO_SWEEP, arguments);
}

bool have_parallel() {
  return std::system("command -v parallel > /dev/null 2>&1") == 0;
}

const char* const header =
    "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,prod_cycles,"
    "sample_interval,seed,cutoff,tail,shift\n";

TEST(Sweep, RunsEveryRowSummarisesAndSkipsFinishedRowsOnARerun) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (make setup)";
  test::TempDir dir;
  test::write_file("table.csv", std::string(header) +
                                    "dilute,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"
                                    "dense,2.0,0.756,60,0.5,20,100,5,12,2.5,T,T\n");
  test::RunResult r = sweep("--jobs 2 table.csv");
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error;
  EXPECT_TRUE(test::file_exists("sweep/dilute/fort.66"));
  EXPECT_TRUE(test::file_exists("sweep/dense/.done"));
  EXPECT_EQ(test::read_file("sweep/dense/fort.25"),
            "use_tail use_shift\nT T\nepsilon sigma mass cutoff\n1.0 1.0 1.0 2.5\n");
  // 3/4 and 1/4 of the particle count per cycle unless the table says otherwise.
  EXPECT_NE(test::read_file("sweep/dense/fort.15").find("\n45 15\n"), std::string::npos);
  const std::string summary = test::read_file("sweep/summary.csv");
  EXPECT_EQ(summary.substr(0, summary.find('\n')),
            "name,status,samples,rho,rho_err,rho_plateau,energy,energy_err,energy_plateau,"
            "pressure,pressure_err,pressure_plateau,beta_mu_ex,beta_mu_ex_err");
  EXPECT_NE(summary.find("\ndilute,done,20,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\ndense,done,20,"), std::string::npos) << summary;
  EXPECT_NE(r.output.find("beta mu_ex"), std::string::npos);

  const std::string first = test::read_file("sweep/dense/report.txt");
  test::RunResult again = sweep("table.csv");
  ASSERT_EQ(again.exit_status, 0);
  EXPECT_NE(again.output.find("dense: finished earlier, skipped"), std::string::npos);
  EXPECT_NE(again.output.find("dilute: finished earlier, skipped"), std::string::npos);
  // A changed row runs again; the other stays.
  test::write_file("table.csv", std::string(header) +
                                    "dilute,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n"
                                    "dense,2.0,0.756,60,0.5,20,100,5,99,2.5,T,T\n");
  test::RunResult changed = sweep("table.csv");
  ASSERT_EQ(changed.exit_status, 0);
  EXPECT_NE(changed.output.find("dilute: finished earlier, skipped"), std::string::npos);
  EXPECT_NE(changed.output.find("running 1 of 2 state points"), std::string::npos);
  EXPECT_NE(test::read_file("sweep/dense/report.txt"), first);
}

TEST(Sweep, BadTablesAreRefusedBeforeAnythingRuns) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (make setup)";
  test::TempDir dir;
  struct Case {
    std::string rows;
    std::string message;
  };
  const Case cases[] = {
      {"../escape,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n",
       "table.csv line 2: expected a folder name for 'name', found '../escape'"},
      {"a,2.0,0.1,4x,0.05,20,100,5,11,2.5,T,F\n",
       "table.csv line 2: expected a whole number for 'particle_count', found '4x'"},
      {"a,2.0,$(touch pwned),40,0.05,20,100,5,11,2.5,T,F\n",
       "table.csv line 2: expected a number for 'reservoir_pressure', found '$(touchpwned)'"},
      {"a,2.0,0.1,40,0.05,20,100,5,11,2.5,yes,F\n",
       "table.csv line 2: expected T or F for 'tail', found 'yes'"},
      {"a,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\na,2.0,0.1,40,0.05,20,100,5,11,2.5,T,F\n",
       "table.csv line 3: name 'a' is used twice"},
  };
  for (const Case& c : cases) {
    test::write_file("table.csv", std::string(header) + c.rows);
    test::RunResult r = sweep("table.csv");
    EXPECT_EQ(r.exit_status, 1) << c.rows;
    EXPECT_EQ(r.error, "kalvitro-sweep: " + c.message + "\n");
    EXPECT_FALSE(test::file_exists("pwned"));
  }
  test::write_file("table.csv", "name,temperature\nx,2.0\n");
  test::RunResult r = sweep("table.csv");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.error, "kalvitro-sweep: table.csv line 1: missing column 'reservoir_pressure'\n");
}

}  // namespace
}  // namespace kalvitro
