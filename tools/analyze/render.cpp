// Text renderings of a summary: aligned table, JSON, CSV; extended XYZ.
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/analyze/analysis.h"

namespace kalvitro::analysis {
std::string format_number(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

namespace {

std::string json_number(double v) {
  return std::isfinite(v) ? format_number("%.17g", v) : "null";
}

int decimals_for(double error) {
  if (!(error > 0.0) || !std::isfinite(error)) return 6;
  int d = 1 - static_cast<int>(std::floor(std::log10(error)));
  return d < 0 ? 0 : (d > 15 ? 15 : d);
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string plateau_text(const blocking& b) {
  if (b.plateau) return "yes (blocks of " + std::to_string(b.block_size) + ")";
  return "NO: run too short";
}

}  // namespace

std::string value_with_error(double value, double error) {
  const int d = decimals_for(error);
  return fixed(value, d) + " +- " + fixed(error, d);
}

std::string stats_table(const std::string& source, const summary& s) {
  char line[256];
  std::string out = "Samples in " + source + ": " + std::to_string(s.density.n) + "\n\n";
  std::snprintf(line, sizeof line, "%-28s %14s %12s %13s  %s\n", "quantity", "mean", "error",
                "inefficiency", "plateau");
  out += line;
  struct row {
    const char* name;
    const blocking* b;
  };
  const row rows[] = {{"energy per particle [eps]", &s.energy},
                      {"pressure [eps/sigma^3]", &s.pressure},
                      {"density [1/sigma^3]", &s.density}};
  bool short_run = false;
  for (const row& r : rows) {
    const int d = decimals_for(r.b->error);
    std::snprintf(line, sizeof line, "%-28s %14s %12s %13.1f  %s\n", r.name,
                  fixed(r.b->mean, d).c_str(), fixed(r.b->error, d).c_str(), r.b->inefficiency,
                  plateau_text(*r.b).c_str());
    out += line;
    short_run = short_run || !r.b->plateau;
  }
  if (s.has_mu) {
    out +=
        "\nexcess chemical potential   mu_ex      = " + value_with_error(s.mu_ex, s.mu_ex_error) +
        " eps\n";
    out += "                            beta mu_ex = " +
           value_with_error(s.beta_mu_ex, s.beta_mu_ex_error) + "\n";
  }
  if (short_run)
    out +=
        "\nNo plateau for at least one quantity: the run is too short for a reliable error bar,\n"
        "and the error shown is a lower bound. Run longer (more production cycles).\n";
  return out;
}

std::string stats_json(const std::string& source, const summary& s) {
  auto quantity = [](const blocking& b) {
    return std::string("{\"mean\": ") + json_number(b.mean) +
           ", \"error\": " + json_number(b.error) +
           ", \"inefficiency\": " + json_number(b.inefficiency) +
           ", \"plateau\": " + (b.plateau ? "true" : "false") +
           ", \"block_size\": " + std::to_string(b.block_size) + "}";
  };
  std::string escaped;
  for (char c : source) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    if (static_cast<unsigned char>(c) >= 32) escaped.push_back(c);
  }
  std::string out =
      "{\n  \"source\": \"" + escaped + "\",\n  \"samples\": " + std::to_string(s.density.n) +
      ",\n  \"energy_per_particle\": " + quantity(s.energy) +
      ",\n  \"pressure\": " + quantity(s.pressure) + ",\n  \"density\": " + quantity(s.density);
  if (s.has_mu)
    out += ",\n  \"excess_chemical_potential\": {\"mu_ex\": " + json_number(s.mu_ex) +
           ", \"mu_ex_error\": " + json_number(s.mu_ex_error) +
           ", \"beta_mu_ex\": " + json_number(s.beta_mu_ex) +
           ", \"beta_mu_ex_error\": " + json_number(s.beta_mu_ex_error) + "}";
  return out + "\n}\n";
}

std::string stats_csv_header() {
  return "samples,rho,rho_err,rho_inefficiency,rho_plateau,energy,energy_err,energy_inefficiency,"
         "energy_plateau,pressure,pressure_err,pressure_inefficiency,pressure_plateau,beta_mu_ex,"
         "beta_mu_ex_err\n";
}

std::string stats_csv_row(const summary& s) {
  auto q = [](const blocking& b) {
    return format_number("%.10g", b.mean) + "," + format_number("%.3g", b.error) + "," +
           format_number("%.3g", b.inefficiency) + "," + (b.plateau ? "yes" : "no");
  };
  std::string mu = s.has_mu ? format_number("%.10g", s.beta_mu_ex) + "," +
                                  format_number("%.3g", s.beta_mu_ex_error)
                            : ",";
  return std::to_string(s.density.n) + "," + q(s.density) + "," + q(s.energy) + "," +
         q(s.pressure) + "," + mu + "\n";
}

std::string extended_xyz(const configuration& c) {
  const std::string l = format_number("%.17g", c.box_length);
  std::string out = std::to_string(c.x.size()) + "\n";
  out += "Lattice=\"" + l + " 0 0 0 " + l + " 0 0 0 " + l +
         "\" Properties=species:S:1:pos:R:3 pbc=\"T T T\"\n";
  char line[128];
  for (size_t i = 0; i < c.x.size(); ++i) {
    std::snprintf(line, sizeof line, "LJ %.17g %.17g %.17g\n", c.x[i], c.y[i], c.z[i]);
    out += line;
  }
  return out;
}

}  // namespace kalvitro::analysis
