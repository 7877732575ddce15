// A self-contained SVG figure of a run: one panel per quantity against the
// production cycle, with the samples, their running mean and the final mean
// with its error band. Also the pieces every figure shares (svg.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/analyze/analysis.h"
#include "tools/analyze/svg.h"

namespace kalvitro::analysis {
namespace svg {

// Every coordinate and size in the figures goes through here, so all of them print with two
// decimals.
std::string num(double v) {
  return format_number("%.2f", v);
}

// Replaces the five characters that XML escapes with entities and drops control characters other
// than tab. Running valid_utf8 first keeps the text in line with the encoding="UTF-8" declaration.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : valid_utf8(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (static_cast<unsigned char>(c) >= 32 || c == '\t') out.push_back(c);
    }
  }
  return out;
}

// Round step for about `count` ticks over `range`: 1, 2 or 5 times a power of 10.
double nice_step(double range, int count) {
  // Example: range 0.37 and count 5 give raw 0.074, p 0.01 and f 7.4, which rounds to 5, so the
  // step is 0.05. A range that is not positive or not finite gives 1.
  if (!(range > 0.0) || !std::isfinite(range)) return 1.0;
  const double raw = range / count;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / p;
  return (f < 1.5 ? 1.0 : f < 3.5 ? 2.0 : f < 7.5 ? 5.0 : 10.0) * p;
}

std::string document_start(double width, double height, double left, const std::string& title) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The viewBox equals width by height, so one user unit is one pixel.
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" +
         num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  out += "<text x=\"" + num(left) + "\" y=\"22\" font-size=\"15\" font-weight=\"bold\">" +
         escape(title) + "</text>\n";
  return out;
}

std::vector<double> ticks(double lo, double hi, double step) {
  // A figure holds a dozen ticks or so; a few hundred is far past any axis
  // nice_step makes from a finite range.
  constexpr double most = 1000.0;
  if (!std::isfinite(lo) || !std::isfinite(hi + step) || !std::isfinite(hi - lo) || !(step > 0.0) ||
      !((hi - lo) / step < most) || !(lo + step > lo))
    return {};
  std::vector<double> at;
  // Running to hi plus half a step keeps the last tick when repeated addition lands slightly above
  // hi.
  for (double t = lo; t <= hi + 0.5 * step; t += step) at.push_back(t);
  return at;
}

void check_axis(const std::vector<double>& ticks, const std::string& subject, double value) {
  if (ticks.empty())
    fail(subject + " reach " + format_number("%g", value) +
         ", beyond what the axis of a figure can show");
}

std::string tick_label(double v, double step) {
  // The decimals come from the step: 0.05 gives floor(-1.30) = -2, so 2 decimals; 20 gives 0. The
  // 1e-9 keeps an exact power of ten whose log10 comes out a hair low from gaining a decimal.
  const int d = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
  // A value tiny next to the step, such as the -1e-17 that repeated addition leaves near zero,
  // prints as 0, not "-0.00".
  std::string s = printed("%.*f", d, std::fabs(v) < step * 1e-6 ? 0.0 : v);
  if (s[0] == '-') s = "\u2212" + s.substr(1);  // a real minus sign
  return s;
}

}  // namespace svg

namespace {

using namespace svg;

// Layout in pixels. Each panel is panel_height tall and its plot sits inside the left, right, top
// and bottom margins. Panels are stacked below a header band.
constexpr double width = 760.0;
constexpr double panel_height = 250.0;
constexpr double left = 92.0, right = 24.0, top = 34.0, bottom = 46.0;
constexpr double header = 54.0;  // figure title and legend

// values and stats point into data owned by the caller and must outlive the call to panel.
struct panel_spec {
  std::string label;   // axis label with units
  const char* symbol;  // mean symbol for the title
  const std::vector<double>* values;
  const blocking* stats;
  std::string subject;  // the values in a message: "fort.66: the samples of the density"
};

// Draws one panel whose top edge is at y0. v and cycles must be non-empty, and cycles must have an
// entry for each sample.
std::string panel(const std::string& source, const panel_spec& p, const std::vector<double>& cycles,
                  double y0) {
  const std::vector<double>& v = *p.values;
  const size_t n = v.size();
  const double plot_w = width - left - right;
  const double plot_h = panel_height - top - bottom;
  const double mean = p.stats->mean;
  // A single sample's NaN error becomes 0, so the band is reduced to the mean line.
  const double err = std::isfinite(p.stats->error) ? p.stats->error : 0.0;

  double lo = std::min(*std::min_element(v.begin(), v.end()), mean - err);
  double hi = std::max(*std::max_element(v.begin(), v.end()), mean + err);
  // When every sample equals the mean, the range is widened by half its magnitude on each side:
  // all 2.0 gives 1.0 to 3.0, and all 0 gives -0.5 to 0.5.
  if (!(hi > lo)) {
    lo -= 0.5 * (std::fabs(lo) > 0 ? std::fabs(lo) : 1.0);
    hi += 0.5 * (std::fabs(hi) > 0 ? std::fabs(hi) : 1.0);
  }
  const double ystep = nice_step(hi - lo, 5);
  // The y range is snapped out to multiples of the step: 0.81 to 1.17 with step 0.05 becomes 0.80
  // to 1.20.
  lo = std::floor(lo / ystep) * ystep;
  hi = std::ceil(hi / ystep) * ystep;
  const double xmax_data = cycles.back();
  // The x axis starts at 0 and ends at the last cycle rounded up to a step. A last cycle of 0 or
  // less is replaced by 1.
  const double xstep = nice_step(xmax_data > 0 ? xmax_data : 1.0, 6);
  const double xmax = std::ceil((xmax_data > 0 ? xmax_data : 1.0) / xstep) * xstep;

  auto X = [&](double c) { return left + plot_w * (c / xmax); };
  // SVG y grows downward, so lo maps to the bottom of the plot and hi to its top.
  auto Y = [&](double y) { return y0 + top + plot_h * (1.0 - (y - lo) / (hi - lo)); };

  std::string s = "<g>\n";
  // frame and grid
  s += "<rect x=\"" + num(left) + "\" y=\"" + num(y0 + top) + "\" width=\"" + num(plot_w) +
       "\" height=\"" + num(plot_h) +
       "\" fill=\"#ffffff\" stroke=\"#444444\" stroke-width=\"1\"/>\n";
  const std::vector<double> y_ticks = ticks(lo, hi, ystep);
  const auto [v_lo, v_hi] = std::minmax_element(v.begin(), v.end());
  // The sample of largest magnitude is passed only as the value shown in the failure message.
  check_axis(y_ticks, p.subject, std::fabs(*v_lo) > std::fabs(*v_hi) ? *v_lo : *v_hi);
  const std::vector<double> x_ticks = ticks(0.0, xmax, xstep);
  check_axis(x_ticks, source + ": the cycles", xmax_data);
  for (const double t : y_ticks) {
    const double y = Y(t);
    s += "<line x1=\"" + num(left) + "\" y1=\"" + num(y) + "\" x2=\"" + num(left + plot_w) +
         "\" y2=\"" + num(y) + "\" stroke=\"#e5e5e5\" stroke-width=\"1\"/>\n";
    s += "<text x=\"" + num(left - 8) + "\" y=\"" + num(y + 4) +
         "\" text-anchor=\"end\" font-size=\"12\">" + tick_label(t, ystep) + "</text>\n";
  }
  for (const double t : x_ticks) {
    const double x = X(t);
    s += "<line x1=\"" + num(x) + "\" y1=\"" + num(y0 + top) + "\" x2=\"" + num(x) + "\" y2=\"" +
         num(y0 + top + plot_h) + "\" stroke=\"#e5e5e5\" stroke-width=\"1\"/>\n";
    s += "<text x=\"" + num(x) + "\" y=\"" + num(y0 + top + plot_h + 16) +
         "\" text-anchor=\"middle\" font-size=\"12\">" + tick_label(t, xstep) + "</text>\n";
  }
  // mean +- error band and the mean
  s += "<rect x=\"" + num(left) + "\" y=\"" + num(Y(mean + err)) + "\" width=\"" + num(plot_w) +
       "\" height=\"" + num(std::max(Y(mean - err) - Y(mean + err), 0.8)) +
       "\" fill=\"#fdae6b\" fill-opacity=\"0.55\"/>\n";
  // samples (thinned to every stride-th, at most 4000 of them, and the last)
  // and running mean
  const size_t stride = n > 4000 ? (n + 3999) / 4000 : 1;
  std::string pts;
  std::string run;
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    sum += v[i];
    if (i % stride != 0 && i != n - 1) continue;
    pts += num(X(cycles[i])) + "," + num(Y(v[i])) + " ";
    run += num(X(cycles[i])) + "," + num(Y(sum / static_cast<double>(i + 1))) + " ";
  }
  s += "<polyline points=\"" + pts +
       "\" fill=\"none\" stroke=\"#6baed6\" stroke-width=\"0.9\" stroke-opacity=\"0.85\"/>\n";
  // Dots are drawn only for small runs, and then for every sample.
  if (n <= 400)
    for (size_t i = 0; i < n; ++i)
      s += "<circle cx=\"" + num(X(cycles[i])) + "\" cy=\"" + num(Y(v[i])) +
           "\" r=\"1.6\" fill=\"#3182bd\"/>\n";
  s += "<line x1=\"" + num(left) + "\" y1=\"" + num(Y(mean)) + "\" x2=\"" + num(left + plot_w) +
       "\" y2=\"" + num(Y(mean)) +
       "\" stroke=\"#d94801\" stroke-width=\"1.4\" stroke-dasharray=\"6 4\"/>\n";
  s += "<polyline points=\"" + run + "\" fill=\"none\" stroke=\"#08306b\" stroke-width=\"2\"/>\n";
  // labels
  s += "<text transform=\"translate(" + num(24) + "," + num(y0 + top + plot_h / 2) +
       ") rotate(-90)\" text-anchor=\"middle\" font-size=\"14\">" + p.label + "</text>\n";
  s += "<text x=\"" + num(left + plot_w / 2) + "\" y=\"" + num(y0 + top + plot_h + 36) +
       "\" text-anchor=\"middle\" font-size=\"13\">production cycle</text>\n";
  std::string title = std::string(p.symbol) + " = " + value_with_error(mean, p.stats->error);
  // A single sample has no error, and its title no " +- ".
  if (const size_t pm = title.find(" +- "); pm != std::string::npos)
    title.replace(pm, 4, " \u00b1 ");
  if (!p.stats->plateau) title += "  (no plateau: run too short)";
  s += "<text x=\"" + num(left + plot_w) + "\" y=\"" + num(y0 + top - 8) +
       "\" text-anchor=\"end\" font-size=\"14\" font-weight=\"bold\">" + escape(title) +
       "</text>\n";
  return s + "</g>\n";
}

}  // namespace

std::string plot_svg(const std::string& source, const samples& s, const summary& sum) {
  // The figure's height is the header band plus one panel per sampled quantity.
  const double height = header + static_cast<double>(sampled_count) * panel_height;
  std::string out = document_start(
      width, height, left,
      "kalvitro run: " + source + " (" + std::to_string(s.cycle.size()) + " samples)");
  // legend
  const double ly = 42.0;
  out += "<polyline points=\"" + num(left) + "," + num(ly) + " " + num(left + 24) + "," + num(ly) +
         "\" stroke=\"#6baed6\" stroke-width=\"1.5\"/>\n";
  out += "<text x=\"" + num(left + 30) + "\" y=\"" + num(ly + 4) +
         "\" font-size=\"12\">samples</text>\n";
  out += "<polyline points=\"" + num(left + 110) + "," + num(ly) + " " + num(left + 134) + "," +
         num(ly) + "\" stroke=\"#08306b\" stroke-width=\"2\"/>\n";
  out += "<text x=\"" + num(left + 140) + "\" y=\"" + num(ly + 4) +
         "\" font-size=\"12\">running mean</text>\n";
  out += "<rect x=\"" + num(left + 250) + "\" y=\"" + num(ly - 5) +
         "\" width=\"24\" height=\"10\" fill=\"#fdae6b\" fill-opacity=\"0.55\" stroke=\"#d94801\" "
         "stroke-dasharray=\"6 4\"/>\n";
  out += "<text x=\"" + num(left + 280) + "\" y=\"" + num(ly + 4) +
         "\" font-size=\"12\">mean \u00b1 standard error (blocking)</text>\n";
  // One panel per sampled quantity, in the order of the sample file's columns.
  for (int column = 2; column <= sample_columns; ++column) {
    const sampled_index q = sampled_in_column(column);
    const panel_spec p{
        std::string(sampled_quantities[q].label) + " / " + sampled_quantities[q].svg_unit,
        sampled_quantities[q].symbol, &s.values[q], &sum.quantity[q],
        source + ": the samples of the " + sampled_quantities[q].label};
    // The panel for column c starts (c - 2) panel heights below the header, so panels stack in the
    // sample file's column order.
    out += panel(source, p, s.cycle, header + (column - 2) * panel_height);
  }
  return out + "</svg>\n";
}

}  // namespace kalvitro::analysis
