// Fuzz target for the files kalvitro-analyze reads: the input is one file
// (or several, cut at lines "--8<--") put in place of a fixed seed, then the
// commands that read it run as from the command line (main of
// tools/analyze/main.cpp, renamed analyze_main in this build). The reader is
// chosen at build time (FUZZ_<reader> below). A refusal must be one line
// naming the file.
//
// KALVITRO_FUZZ_SEED=FILE (sweep folder only): writes a seed instead, a run
// folder marked done by run-check, then exits.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz.h"

int analyze_main(int argc, char** argv);

namespace {

// Runs one command line; a refusal must name one of `files`.
void run(std::vector<std::string> args, const std::vector<std::string>& files) {
  args.insert(args.begin(), "kalvitro-analyze");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    analyze_main(static_cast<int>(args.size()), argv.data());
  } catch (const fuzz::stopped& s) {
    fuzz::check_message(s.message, files);
  }
}

[[maybe_unused]] std::string seed(const std::string& name) {
  return fuzz::read(fuzz::seeds() + "/" + name);
}

// Writes `text` as `name`, or removes `name` when the text is empty.
[[maybe_unused]] void place(const std::string& name, const std::string& text) {
  if (text.empty())
    ::unlink(name.c_str());
  else
    fuzz::write(name, text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_scratch();
  ::mkdir("run", 0755);
#if defined(FUZZ_SAMPLES)
  fuzz::write("run/fort.15", seed("run_file/supercritical"));
#elif defined(FUZZ_STATE_POINT)
  fuzz::write("run/fort.66", seed("samples/stored"));
#elif defined(FUZZ_PUBLISHED)
  fuzz::write("lnpi.csv", seed("lnpi/one"));
#elif defined(FUZZ_SWEEP_FOLDER)
  fuzz::write("table.csv", seed("table/isotherm"));
  run({"sweep-prepare", "table.csv", "s"}, {"table.csv"});
  if (const char* path = std::getenv("KALVITRO_FUZZ_SEED")) {
    fuzz::write("s/P0.1/fort.66", seed("samples/stored"));
    fuzz::write("s/P0.1/report.txt", " report\n");
    run({"run-check", "s/P0.1", "0"}, {"s/P0.1"});
    fuzz::write(path, fuzz::read("s/runs.csv") + "--8<--\n" + fuzz::read("s/P0.1/.done") +
                          "--8<--\n" + fuzz::read("s/P0.1/fort.66") + "--8<--\n--8<--\n" +
                          fuzz::read("s/P0.1/report.txt"));
    std::exit(0);
  }
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#if defined(FUZZ_SAMPLES)
  // fort.66 beside its run's fort.15.
  fuzz::write("run/fort.66", data, size);
  run({"stats", "run/fort.66"}, {"run/fort.66", "run/fort.15"});
  run({"stats", "--csv", "--temperature", "2", "--reservoir-pressure", "0.5", "run/fort.66"},
      {"run/fort.66"});
  run({"plot", "run/fort.66", "-o", "plot.svg"}, {"run/fort.66", "run/fort.15"});
#elif defined(FUZZ_STATE_POINT)
  // fort.15 beside a sample file: the state point of the chemical potential.
  fuzz::write("run/fort.15", data, size);
  run({"stats", "--json", "run/fort.66"}, {"run/fort.66", "run/fort.15"});
#elif defined(FUZZ_CONFIGURATION)
  fuzz::write("conf", data, size);
  run({"xyz", "conf"}, {"conf"});
#elif defined(FUZZ_LNPI)
  // One or two windows of a flat-histogram run.
  const std::vector<std::string> parts = fuzz::split(data, size, 2);
  fuzz::write("a.csv", parts[0]);
  fuzz::write("b.csv", parts[1]);
  const std::vector<std::string> both = {"a.csv", "b.csv"};
  run({"lnpi-stitch", "a.csv", "-o", "out.csv"}, both);
  run({"lnpi-stitch", "a.csv", "b.csv", "-o", "out.csv"}, both);
  run({"lnpi-reweight", "a.csv", "b.csv", "--ln-z", "-3,-2.5", "--within-window"}, both);
  run({"coexistence", "a.csv", "b.csv", "-o", "co.csv"}, both);
  run({"coexistence-curve", "a.csv", "-o", "curve.csv", "--svg", "curve.svg"}, both);
  run({"lnpi-plot", "a.csv", "-o", "p.svg"}, both);
#elif defined(FUZZ_PUBLISHED)
  fuzz::write("ref.csv", data, size);
  run({"lnpi-compare", "ref.csv", "lnpi.csv", "--ln-z0", "-2.5", "-o", "c.csv", "--svg", "c.svg",
       "--every", "7"},
      {"ref.csv", "lnpi.csv"});
#elif defined(FUZZ_TABLE)
  fuzz::write("t.csv", data, size);
  run({"table-check", "t.csv", "--replicas", "2"}, {"t.csv"});
  std::error_code ignored;
  std::filesystem::remove_all("prep", ignored);
  run({"sweep-prepare", "t.csv", "prep"}, {"t.csv"});
#elif defined(FUZZ_VALIDATION)
  // The reference state points, the run lengths and a sweep summary.
  const std::vector<std::string> parts = fuzz::split(data, size, 3);
  fuzz::write("ref.csv", parts[0]);
  fuzz::write("lengths.csv", parts[1]);
  fuzz::write("summary.csv", parts[2]);
  const std::vector<std::string> all = {"ref.csv", "lengths.csv", "summary.csv"};
  run({"validation-table", "ref.csv", "lengths.csv", "-o", "table.csv"}, all);
  run({"validate", "summary.csv", "ref.csv", "-o", "report.md"}, all);
#elif defined(FUZZ_SWEEP_FOLDER)
  // A sweep folder: runs.csv, then the first row's .done, fort.66, .failed
  // and report.txt (an empty part: the file is absent).
  const std::vector<std::string> parts = fuzz::split(data, size, 5);
  fuzz::write("s/runs.csv", parts[0]);
  place("s/P0.1/.done", parts[1]);
  place("s/P0.1/fort.66", parts[2]);
  place("s/P0.1/.failed", parts[3]);
  place("s/P0.1/report.txt", parts[4]);
  run({"sweep-status", "s"}, {"s/"});
  run({"sweep-summary", "s"}, {"s/"});
#else
#error "define the fuzzed reader (FUZZ_SAMPLES, FUZZ_LNPI, ...)"
#endif
  return 0;
}
