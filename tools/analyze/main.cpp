// kalvitro-analyze: error bars, a figure and an XYZ file from a run's files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/analyze/analysis.h"

namespace {

using namespace kalvitro::analysis;

const char* const usage =
    "usage: kalvitro-analyze COMMAND [options] [FILE]\n"
    "\n"
    "commands:\n"
    "  stats [--json | --csv] [fort.66]\n"
    "      Mean, standard error and statistical inefficiency (samples per\n"
    "      independent sample) of the energy per particle, the pressure and the\n"
    "      density in a sample file. Errors come from blocking (Flyvbjerg and\n"
    "      Petersen): samples are averaged in pairs again and again until the\n"
    "      blocks are independent and the error estimate levels off (the plateau);\n"
    "      when it never does, the run is too short and the table says so. If\n"
    "      the run's fort.15 lies beside the sample file, the excess chemical\n"
    "      potential ln(z)/beta - ln(<rho>)/beta (z = reservoir pressure / T)\n"
    "      follows, with its error from that of <rho>. --json and --csv are for\n"
    "      scripts.\n"
    "  plot [fort.66] -o FILE.svg\n"
    "      A self-contained SVG figure: one panel per quantity against the\n"
    "      production cycle, with the samples, the running mean and the final\n"
    "      mean with its error band.\n"
    "  xyz [fort.21]\n"
    "      The configuration file (fort.21, fort.8 or fort.11) as extended XYZ\n"
    "      on standard output, for OVITO or VMD.\n"
    "  --help\n"
    "      This text.\n";

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

summary analyse(const std::string& path, const samples& s) {
  const std::string parameters = directory_of(path) + "/fort.15";
  if (exists(parameters)) {
    state_point point = read_state_point(parameters);
    return summarize(s, &point);
  }
  return summarize(s, nullptr);
}

void write_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) fail("cannot write " + path + ": " + std::strerror(errno));
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(usage, args.empty() ? stderr : stdout);
    return args.empty() ? 1 : 0;
  }
  const std::string command = args[0];
  std::string file;
  std::string output;
  std::string format = "table";
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      format = "json";
    } else if (args[i] == "--csv") {
      format = "csv";
    } else if (args[i] == "-o") {
      if (i + 1 >= args.size()) fail("-o needs a file name");
      output = args[++i];
    } else if (args[i] == "--help") {
      std::fputs(usage, stdout);
      return 0;
    } else if (!args[i].empty() && args[i][0] == '-') {
      fail("unknown option " + args[i] + " (see kalvitro-analyze --help)");
    } else if (file.empty()) {
      file = args[i];
    } else {
      fail("more than one file given (see kalvitro-analyze --help)");
    }
  }
  if (command == "stats") {
    if (file.empty()) file = "fort.66";
    const samples s = read_samples(file);
    const summary sum = analyse(file, s);
    if (format == "json")
      std::fputs(stats_json(file, sum).c_str(), stdout);
    else if (format == "csv")
      std::fputs((stats_csv_header() + stats_csv_row(sum)).c_str(), stdout);
    else
      std::fputs(stats_table(file, sum).c_str(), stdout);
    return 0;
  }
  if (command == "plot") {
    if (file.empty()) file = "fort.66";
    if (output.empty()) fail("plot needs an output file: -o FILE.svg");
    const samples s = read_samples(file);
    const summary sum = analyse(file, s);
    write_file(output, plot_svg(file, s, sum));
    return 0;
  }
  if (command == "xyz") {
    if (file.empty()) file = "fort.21";
    std::fputs(extended_xyz(read_configuration(file)).c_str(), stdout);
    return 0;
  }
  fail("unknown command '" + command + "' (see kalvitro-analyze --help)");
}
