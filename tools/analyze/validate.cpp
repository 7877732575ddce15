// The validation's two steps in kalvitro-analyze, every table read by its
// column names with the CSV reader: the sweep table of the reference state
// points, and the comparison of a sweep's summary with the reference values.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "io/layout.h"
#include "tools/analyze/analysis.h"
#include "tools/analyze/sweep.h"

namespace kalvitro::analysis {
namespace {

// The row of `t` whose column `key` holds `value`; t.rows.size() when none.
size_t row_named(const csv_table& t, const std::string& key, const std::string& value) {
  for (size_t k = 0; k < t.rows.size(); ++k)
    if (cell(t, k, key) == value) return k;
  return t.rows.size();
}

// A number of a table cell; an empty cell is `if_empty`, anything else
// that is not a number ends the command.
double number_in(const csv_table& t, size_t row, const std::string& column, double if_empty) {
  const std::string& text = cell(t, row, column);
  if (text.empty()) return if_empty;
  double v = 0.0;
  if (!parse_number(text, v))
    fail(where(t.path, t.lines[row]) + ": expected a number for '" + column + "', found " +
         shown(text));
  return v;
}

}  // namespace

std::string validation_table(const std::string& reference_path, const std::string& lengths_path) {
  const csv_table ref = read_csv(reference_path);
  const csv_table len = read_csv(lengths_path);
  // Sweep column <- reference column, then sweep column <- run-length column.
  const char* const from_reference[][2] = {{"name", "id"},
                                           {"temperature", "temperature"},
                                           {"reservoir_pressure", "reservoir_pressure"},
                                           {"particle_count", "start_particles"},
                                           {"density", "start_density"},
                                           {"cutoff", "cutoff"},
                                           {"tail", "use_tail"},
                                           {"shift", "use_shift"}};
  const char* const from_lengths[] = {
      "equil_cycles",    "prod_cycles",    "sample_interval", "seed",
      "displ_per_cycle", "exch_per_cycle", "max_displacement"};
  std::vector<std::string> header;
  for (const auto& c : from_reference) header.push_back(c[0]);
  for (const char* c : from_lengths) header.push_back(c);
  std::string out;
  for (size_t i = 0; i < header.size(); ++i) out += (i > 0 ? "," : "") + header[i];
  out += "\n";
  if (ref.rows.empty()) fail(reference_path + ": no rows (only a header)");
  // One row of lengths per id: a second would never be read.
  for (size_t l = 0; l < len.rows.size(); ++l) {
    const std::string& id = cell(len, l, "id");
    const size_t first = row_named(len, "id", id);
    if (first != l)
      fail(where(lengths_path, len.lines[l]) + ": the id " + shown(id) + " has lengths on line " +
           std::to_string(len.lines[first]) + " already");
  }
  std::map<std::string, std::string> ids;  // the ids so far, in lower case, as given
  for (size_t k = 0; k < ref.rows.size(); ++k) {
    // Each cell checked as its sweep column needs, here, where a fault can
    // be named with its own file, line and column.
    std::string line;
    for (const auto& c : from_reference) {
      const std::string& v = cell(ref, k, c[1]);
      sweep_cell(reference_path, ref.lines[k], c[0], c[1], v, &ids);
      line += std::string(line.empty() ? "" : ",") + v;
    }
    const std::string& id = cell(ref, k, "id");
    const size_t l = row_named(len, "id", id);
    if (l == len.rows.size())
      fail(where(reference_path, ref.lines[k]) + ": no row of " + lengths_path + " has the id " +
           shown(id));
    for (const char* c : from_lengths) {
      const std::string& v = cell(len, l, c);
      sweep_cell(lengths_path, len.lines[l], c, c, v);
      line += "," + v;
    }
    out += line + "\n";
  }
  return out;
}

int validate(const std::string& summary_path, const std::string& reference_path,
             const std::string& report_path) {
  const csv_table sum = read_csv(summary_path);
  const csv_table ref = read_csv(reference_path);
  // With no state point nothing is compared, and nothing may pass.
  if (ref.rows.empty()) fail(reference_path + ": no rows (only a header)");
  std::string report =
      "| id  | quantity   |   expected |      unc |   measured |    error |      z | verdict |\n"
      "|-----|------------|------------|----------|------------|----------|--------|---------|\n";
  int failed = 0;
  std::vector<std::string> unfinished;  // state points without a finished run, and why
  for (size_t k = 0; k < ref.rows.size(); ++k) {
    const std::string& id = cell(ref, k, "id");
    const size_t r = row_named(sum, "name", id);
    if (r == sum.rows.size()) {
      report += printed("| %-3s | missing run |\n", id.c_str());
      unfinished.push_back(id + " missing");
      continue;
    }
    if (cell(sum, r, "status") != "done") {
      report +=
          "| " + id + " | run " + cell(sum, r, "status") + ": " + cell(sum, r, "reason") + " |\n";
      unfinished.push_back(id + " " + cell(sum, r, "status"));
      continue;
    }
    // A quantity agrees when |measured - expected| <= 3 sqrt(unc^2 + err^2);
    // with no uncertainty on either side, only the exact value agrees.
    auto check = [&](const char* what, const std::string& name, const std::string& expected_column,
                     const std::string& plateau) {
      const double expected = number_in(ref, k, expected_column, NAN);
      const double unc = number_in(ref, k, name + "_unc", 0.0);
      const double measured = number_in(sum, r, name, NAN);
      const double err = number_in(sum, r, name + "_err", 0.0);
      const double comb = std::sqrt(unc * unc + err * err);
      const double z = comb > 0.0 ? (measured - expected) / comb : 0.0;
      const bool agree = std::isfinite(measured) && std::isfinite(expected) &&
                         std::fabs(z) <= 3.0 && (comb > 0.0 || measured == expected);
      std::string verdict = agree ? "PASS" : "FAIL";
      if (!plateau.empty() && cell(sum, r, plateau) == "no") verdict += " (no plateau)";
      failed += agree ? 0 : 1;
      report += printed("| %-3s | %-10s | %10.6g | %8.2g | %10.6g | %8.2g | %+6.2f | %-7s |\n",
                        id.c_str(), what, expected, unc, measured, err, z, verdict.c_str());
    };
    for (const sampled_quantity& q : sampled_quantities)
      check(q.heading, q.name, q.reference, std::string(q.name) + "_plateau");
    // beta mu_ex takes its error from the density's, and so its plateau.
    check("beta mu_ex", "beta_mu_ex", "beta_mu_ex",
          std::string(sampled_quantities[sampled_density].name) + "_plateau");
  }
  // Failed quantities and state points without a finished run, each counted
  // as what it is.
  std::string verdict;
  if (failed > 0)
    verdict = std::to_string(failed) + (failed == 1 ? " quantity FAILS" : " quantities FAIL");
  if (!unfinished.empty()) {
    std::string which;
    for (const std::string& u : unfinished) which += (which.empty() ? "" : ", ") + u;
    verdict += std::string(verdict.empty() ? "" : "; ") + std::to_string(unfinished.size()) +
               (unfinished.size() == 1 ? " state point has" : " state points have") +
               " no finished run (" + which + ")";
  }
  report += "\n" + (verdict.empty() ? std::string("all quantities PASS") : verdict) + "\n";
  if (!report_path.empty()) write_output_or_fail(report_path, report);
  write_stdout(report);
  return failed == 0 && unfinished.empty() ? 0 : 1;
}

}  // namespace kalvitro::analysis
