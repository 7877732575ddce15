// Text renderings of a summary: aligned table, JSON, CSV; extended XYZ. Also
// the number formatting every command uses (format_number,
// value_with_error), valid_utf8 and check_finite.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "tools/analyze/analysis.h"

namespace kalvitro::analysis {
// Formats like vsnprintf into a std::string. The first call with a null buffer only measures the
// length, and it consumes args, so the second call uses the va_copy. The buffer has one extra byte
// for the terminating NUL, which resize then drops. A negative length (an encoding error) gives an
// empty string.
std::string printed(const char* format, ...) {
  std::va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(text.size() - 1);
  return text;
}

// The format must consume exactly one double.
std::string format_number(const char* format, double value) {
  return printed(format, value);
}

namespace {

// %.17g prints enough digits for the double to read back unchanged; JSON has no NaN or infinity,
// so those become null.
std::string json_number(double v) {
  return std::isfinite(v) ? format_number("%.17g", v) : "null";
}

// Chooses decimals that show two significant digits of the error: 0.0234 gives log10 -1.63, floor
// -2, d = 3, printed "0.023"; 3.4 gives d = 1; 250 gives d = -1, clamped to 0. Zero, negative, NaN
// or infinite errors fall back to 6.
int decimals_for(double error) {
  if (!(error > 0.0) || !std::isfinite(error)) return 6;
  int d = 1 - static_cast<int>(std::floor(std::log10(error)));
  return d < 0 ? 0 : (d > 15 ? 15 : d);
}

std::string fixed(double v, int decimals) {
  return printed("%.*f", decimals, v);
}

// The plateau column of the table. A run without a plateau reads "one sample" when it has fewer
// than two samples, otherwise "run too short".
std::string plateau_text(const blocking& b) {
  if (b.plateau) return "yes (blocks of " + std::to_string(b.block_size) + ")";
  if (b.n < 2) return "NO: one sample";
  return "NO: run too short";
}

// A number of the CSV, empty when there is none (a single sample's error).
std::string csv_number(const char* format, double v) {
  return std::isfinite(v) ? format_number(format, v) : "";
}

}  // namespace

// Value and error share the decimals set by the error: (1.23456, 0.0234) gives "1.235 +- 0.023". A
// non-finite error prints the value alone at six decimals.
std::string value_with_error(double value, double error) {
  if (!std::isfinite(error)) return fixed(value, 6);  // a single sample: no error
  const int d = decimals_for(error);
  return fixed(value, d) + " +- " + fixed(error, d);
}

// The sample count in the heading is the density's n. The header widths must match the row format
// below so the columns line up.
std::string stats_table(const std::string& source, const summary& s) {
  std::string out =
      "Samples in " + source + ": " + std::to_string(s.quantity[sampled_density].n) + "\n\n";
  out +=
      printed("%-28s %14s %12s %13s  %s\n", "quantity", "mean", "error", "inefficiency", "plateau");
  bool short_run = false;
  bool single = false;
  // Rows follow the sample file's column order (column 1 is not a sampled quantity), mapped to an
  // index by sampled_in_column.
  for (int column = 2; column <= sample_columns; ++column) {
    const sampled_quantity& q = sampled_quantities[sampled_in_column(column)];
    const blocking& b = s.quantity[sampled_in_column(column)];
    const int d = decimals_for(b.error);
    const std::string name = std::string(q.label) + " [" + q.unit + "]";
    // A single sample has no error and no inefficiency: shown as "-".
    const bool one = b.n < 2;
    out +=
        printed("%-28s %14s %12s %13s  %s\n", name.c_str(), fixed(b.mean, d).c_str(),
                one ? "-" : fixed(b.error, d).c_str(),
                one ? "-" : format_number("%.1f", b.inefficiency).c_str(), plateau_text(b).c_str());
    // These flags gather over all rows and choose the single closing note printed after the table.
    short_run = short_run || !b.plateau;
    single = single || one;
  }
  if (s.has_mu) {
    out +=
        "\nexcess chemical potential   mu_ex      = " + value_with_error(s.mu_ex, s.mu_ex_error) +
        " eps\n";
    out += "                            beta mu_ex = " +
           value_with_error(s.beta_mu_ex, s.beta_mu_ex_error) + "\n";
  }
  if (s.no_exchanges)
    out +=
        "\nNo excess chemical potential: the run's fort.15 has exch_per_cycle 0, so the particle\n"
        "count stayed fixed and the density says nothing of the reservoir.\n";
  if (!s.not_the_box.empty())
    out += "\nThese are not the averages of the box at its activity: " + s.not_the_box +
           ".\nNo excess chemical potential follows from them; the run's result is ln Pi(N) in\n"
           "its lnpi.csv (kalvitro-analyze lnpi-reweight).\n";
  // else-if, so when both flags hold only the one-sample note is printed, not both.
  if (single)
    out +=
        "\nOne sample: no error bar can be estimated. Run longer (more production cycles).\n";
  else if (short_run)
    out +=
        "\nNo plateau for at least one quantity: the run is too short for a reliable error bar,\n"
        "and the error shown is a lower bound. Run longer (more production cycles).\n";
  return out;
}

std::string valid_utf8(const std::string& text) {
  // Well-formed sequences are kept (no overlong forms, no surrogates, at most
  // U+10FFFF); every other byte becomes U+FFFD.
  std::string out;
  const size_t n = text.size();
  // A byte outside every lead range (0x80..0xc1 and 0xf5..0xff) leaves len 0 and is replaced.
  // Narrowing the second byte's range rejects overlong forms after 0xe0 and 0xf0, surrogates after
  // 0xed, and code points above U+10FFFF after 0xf4.
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (c < 0x80)
      len = 1;
    else if (c >= 0xc2 && c <= 0xdf)
      len = 2;
    else if (c == 0xe0)
      len = 3, lo = 0xa0;
    else if (c == 0xed)
      len = 3, hi = 0x9f;
    else if (c >= 0xe1 && c <= 0xef)
      len = 3;
    else if (c == 0xf0)
      len = 4, lo = 0x90;
    else if (c == 0xf4)
      len = 4, hi = 0x8f;
    else if (c >= 0xf1 && c <= 0xf3)
      len = 4;
    // A sequence cut off by the end of the text fails here.
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      ok = k == 1 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xbf);
    }
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\ufffd";
      // Only one byte is skipped, so the next byte is tried again as a lead: "\xe2\x41" becomes
      // U+FFFD followed by "A".
      i += 1;
    }
  }
  return out;
}

// Reports the first non-finite value through fail, naming the source and the quantity. Errors and
// inefficiencies are checked only for quantities with at least two samples.
void check_finite(const std::string& source, const summary& s) {
  auto refuse = [&source](const std::string& what, double v) {
    fail(source + ": the " + what + " is not a finite number (" + format_number("%g", v) +
         "): the samples are beyond what can be averaged");
  };
  for (int q = 0; q < sampled_count; ++q) {
    const blocking& b = s.quantity[q];
    const std::string name = sampled_quantities[q].label;
    if (!std::isfinite(b.mean)) refuse("mean " + name, b.mean);
    // A single sample has no error (nan); that is said by the plateau, not a fault.
    if (b.n < 2) continue;
    if (!std::isfinite(b.error)) refuse("error of the " + name, b.error);
    if (!std::isfinite(b.inefficiency)) refuse("inefficiency of the " + name, b.inefficiency);
  }
  if (s.has_mu) {
    if (!std::isfinite(s.mu_ex)) refuse("excess chemical potential", s.mu_ex);
    if (!std::isfinite(s.beta_mu_ex)) refuse("excess chemical potential", s.beta_mu_ex);
    // The excess chemical potential's errors are tested only when the density has two or more
    // samples, because a single sample leaves them NaN.
    if (s.quantity[sampled_density].n >= 2 &&
        (!std::isfinite(s.mu_ex_error) || !std::isfinite(s.beta_mu_ex_error)))
      refuse("error of the excess chemical potential", s.mu_ex_error);
  }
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
  // The source is made valid UTF-8, then quotes and backslashes get a backslash and control bytes
  // below 32 are dropped. Bytes of 0x80 and above pass through, since the test is made on the
  // unsigned value.
  for (char c : valid_utf8(source)) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    if (static_cast<unsigned char>(c) >= 32) escaped.push_back(c);
  }
  std::string out = "{\n  \"source\": \"" + escaped +
                    "\",\n  \"samples\": " + std::to_string(s.quantity[sampled_density].n);
  // Keys follow the sample file's column order and take each quantity's json_name.
  for (int column = 2; column <= sample_columns; ++column)
    out += std::string(",\n  \"") + sampled_quantities[sampled_in_column(column)].json_name +
           "\": " + quantity(s.quantity[sampled_in_column(column)]);
  if (s.has_mu)
    out += ",\n  \"excess_chemical_potential\": {\"mu_ex\": " + json_number(s.mu_ex) +
           ", \"mu_ex_error\": " + json_number(s.mu_ex_error) +
           ", \"beta_mu_ex\": " + json_number(s.beta_mu_ex) +
           ", \"beta_mu_ex_error\": " + json_number(s.beta_mu_ex_error) + "}";
  if (s.no_exchanges) out += ",\n  \"exchanges\": false";
  if (!s.not_the_box.empty())
    out += ",\n  \"box_averages\": false,\n  \"not_box_averages\": \"" + s.not_the_box + "\"";
  return out + "\n}\n";
}

// Four columns per quantity, in the order of sampled_quantities. stats_csv_row walks s.quantity by
// the same index, so both must keep that order.
std::string stats_csv_header() {
  std::string out = "samples";
  for (const sampled_quantity& q : sampled_quantities)
    for (const char* suffix : {"", "_err", "_inefficiency", "_plateau"})
      out += std::string(",") + q.name + suffix;
  return out + ",beta_mu_ex,beta_mu_ex_err\n";
}

std::string stats_csv_row(const summary& s) {
  std::string out = std::to_string(s.quantity[sampled_density].n);
  for (const blocking& b : s.quantity)
    out += "," + format_number("%.10g", b.mean) + "," + csv_number("%.3g", b.error) + "," +
           csv_number("%.3g", b.inefficiency) + "," + (b.plateau ? "yes" : "no");
  // Without mu this is a lone comma, so the row still ends with two empty fields under beta_mu_ex
  // and beta_mu_ex_err.
  const std::string mu = s.has_mu ? format_number("%.10g", s.beta_mu_ex) + "," +
                                        csv_number("%.3g", s.beta_mu_ex_error)
                                  : ",";
  return out + "," + mu + "\n";
}

// Writes a cubic periodic box of edge box_length. Every particle has species LJ. The count comes
// from x, so y and z must be at least as long.
std::string extended_xyz(const configuration& c) {
  const std::string l = format_number("%.17g", c.box_length);
  std::string out = std::to_string(c.x.size()) + "\n";
  out += "Lattice=\"" + l + " 0 0 0 " + l + " 0 0 0 " + l +
         "\" Properties=species:S:1:pos:R:3 pbc=\"T T T\"\n";
  // Three %.17g numbers take at most about 24 characters each, so with "LJ " and the newline a
  // line fits in 128.
  char line[128];
  for (size_t i = 0; i < c.x.size(); ++i) {
    std::snprintf(line, sizeof line, "LJ %.17g %.17g %.17g\n", c.x[i], c.y[i], c.z[i]);
    out += line;
  }
  return out;
}

}  // namespace kalvitro::analysis
