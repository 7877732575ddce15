// SVG figures of flat-histogram results: ln Pi(N) and the coexistence curve,
// each one self-contained panel of lines and points on linear axes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tools/analyze/analysis.h"
#include "tools/analyze/lnpi.h"
#include "tools/analyze/svg.h"

namespace kalvitro::analysis {
namespace {

using namespace svg;

// Builds SVG figures of flat-histogram results. lnpi_svg, comparison_svg and coexistence_svg each
// fill one or more series and hand them to chart. chart finds the data range including error bars,
// rounds it into axes through axis_over, and maps data to pixels. It then writes the frame, the
// grid with tick labels, the axis labels, error bands or bars, lines, points and a one-row legend.
// Each figure is built as one returned string, so no state is shared between calls. The page is
// width by height pixels; left, right, top and bottom are the margins around the plot frame, and
// the top margin holds the title and the legend.
constexpr double width = 760.0, height = 500.0;
constexpr double left = 92.0, right = 24.0, top = 70.0, bottom = 56.0;

// One drawn curve. x and y must have the same length, and x_err and y_err, when not empty, are
// indexed like x with no size check. With y_err and no points the curve gets a shaded band; x_err
// is drawn only as horizontal bars on points, and y_err on points only widens the axis.
struct series {
  std::string label, color;
  std::vector<double> x, y;
  std::vector<double> x_err, y_err;  // empty, or one per point
  bool points = false;               // circles at the points
};

// An axis whose ends lo and hi are whole multiples of step.
struct axis {
  double lo, hi, step;
};

// Non-finite ends, as when no finite point was seen, fall back to 0..1. An empty or inverted range
// is widened by half of |lo| on each side, or by 1 when lo is 0: lo = hi = 10 becomes 5..15, then
// 4.6..15.4 after the 4 % margin, before rounding outward to nice_step's step for about six
// intervals.
axis axis_over(double lo, double hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    lo = 0.0;
    hi = 1.0;
  }
  if (!(hi > lo)) {
    const double pad = std::fabs(lo) > 0.0 ? 0.5 * std::fabs(lo) : 1.0;
    lo -= pad;
    hi += pad;
  }
  // A margin, so that no point sits on the frame; but an axis of data that
  // do not change sign does not cross zero for it (no axis of particle
  // counts or densities reaching below 0).
  const double margin = 0.04 * (hi - lo);
  // Example: data from 0.01 to 1 give a margin of 0.0396, and 0.01 - 0.0396 would be negative, so
  // lo becomes 0 instead of -0.0296; the next line holds hi at 0 in the same way for data that are
  // all negative.
  lo = lo >= 0.0 && lo - margin < 0.0 ? 0.0 : lo - margin;
  hi = hi <= 0.0 && hi + margin > 0.0 ? 0.0 : hi + margin;
  const double step = nice_step(hi - lo, 6);
  // Rounding outward keeps every drawn value inside the axis, and the ticks then fall on multiples
  // of step.
  return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

std::string chart(const std::string& title, const std::string& x_label, const std::string& y_label,
                  const std::vector<series>& all) {
  // The range starts empty (lo = +inf, hi = -inf) so that the first finite point sets both ends; a
  // point whose x or y is not finite adds nothing to the range.
  double x_lo = std::numeric_limits<double>::infinity(), x_hi = -x_lo, y_lo = x_lo, y_hi = -x_lo;
  for (const series& s : all)
    for (size_t i = 0; i < s.x.size(); ++i) {
      if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) continue;
      // Errors widen the range, so that bars and bands stay inside the frame.
      const double dx = s.x_err.empty() ? 0.0 : s.x_err[i];
      const double dy = s.y_err.empty() ? 0.0 : s.y_err[i];
      x_lo = std::min(x_lo, s.x[i] - dx);
      x_hi = std::max(x_hi, s.x[i] + dx);
      y_lo = std::min(y_lo, s.y[i] - dy);
      y_hi = std::max(y_hi, s.y[i] + dy);
    }
  // Error bars that reach past the largest double have no place on an axis.
  if (x_lo <= x_hi)
    for (const double v : {x_lo, x_hi, y_lo, y_hi})
      if (!std::isfinite(v)) check_axis({}, title + ": the values with their errors", v);
  // When no point was finite, x_lo stays above x_hi and each axis falls back to 0..1.
  const axis ax = axis_over(x_lo, x_hi), ay = axis_over(y_lo, y_hi);
  const double plot_w = width - left - right, plot_h = height - top - bottom;
  // Y is flipped because SVG y grows downward: ay.hi maps to top and ay.lo to top + plot_h, the
  // bottom of the frame.
  auto X = [&](double v) { return left + plot_w * (v - ax.lo) / (ax.hi - ax.lo); };
  auto Y = [&](double v) { return top + plot_h * (1.0 - (v - ay.lo) / (ay.hi - ay.lo)); };

  std::string out = document_start(width, height, left, title);
  out += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(plot_w) +
         "\" height=\"" + num(plot_h) + "\" fill=\"#ffffff\" stroke=\"#444444\"/>\n";
  const std::vector<double> y_ticks = ticks(ay.lo, ay.hi, ay.step);
  check_axis(y_ticks, title + ": the values", std::fabs(y_lo) > std::fabs(y_hi) ? y_lo : y_hi);
  const std::vector<double> x_ticks = ticks(ax.lo, ax.hi, ax.step);
  check_axis(x_ticks, title + ": the values", std::fabs(x_lo) > std::fabs(x_hi) ? x_lo : x_hi);
  for (const double t : y_ticks) {
    out += "<line x1=\"" + num(left) + "\" y1=\"" + num(Y(t)) + "\" x2=\"" + num(left + plot_w) +
           "\" y2=\"" + num(Y(t)) + "\" stroke=\"#e5e5e5\"/>\n";
    // Y labels are right-aligned 8 px left of the frame and moved 4 px down so that 12 px text
    // sits centred on its grid line.
    out += "<text x=\"" + num(left - 8) + "\" y=\"" + num(Y(t) + 4) +
           "\" text-anchor=\"end\" font-size=\"12\">" + tick_label(t, ay.step) + "</text>\n";
  }
  for (const double t : x_ticks) {
    out += "<line x1=\"" + num(X(t)) + "\" y1=\"" + num(top) + "\" x2=\"" + num(X(t)) + "\" y2=\"" +
           num(top + plot_h) + "\" stroke=\"#e5e5e5\"/>\n";
    out += "<text x=\"" + num(X(t)) + "\" y=\"" + num(top + plot_h + 16) +
           "\" text-anchor=\"middle\" font-size=\"12\">" + tick_label(t, ax.step) + "</text>\n";
  }
  out += "<text x=\"" + num(left + plot_w / 2) + "\" y=\"" + num(top + plot_h + 40) +
         "\" text-anchor=\"middle\" font-size=\"14\">" + escape(x_label) + "</text>\n";
  // Rotating by -90 degrees about (24, middle of the frame) makes the y label read bottom to top
  // in the left margin.
  out += "<text transform=\"translate(24," + num(top + plot_h / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" font-size=\"14\">" + escape(y_label) + "</text>\n";
  // Legend entries run left to right on one row at y 44, starting at the frame's left edge, with
  // no wrapping.
  double legend_x = left;
  for (const series& s : all) {
    // Error bands (lines) or error bars (points), then the line and the points.
    if (!s.y_err.empty() && !s.points) {
      std::string band;
      for (size_t i = 0; i < s.x.size(); ++i)
        band += num(X(s.x[i])) + "," + num(Y(s.y[i] + s.y_err[i])) + " ";
      // i-- > 0 visits size-1 down to 0 without the unsigned index wrapping, and an empty series
      // adds nothing.
      for (size_t i = s.x.size(); i-- > 0;)
        band += num(X(s.x[i])) + "," + num(Y(s.y[i] - s.y_err[i])) + " ";
      out += "<polygon points=\"" + band + "\" fill=\"" + s.color +
             "\" fill-opacity=\"0.25\" stroke=\"none\"/>\n";
    }
    std::string line;
    for (size_t i = 0; i < s.x.size(); ++i) line += num(X(s.x[i])) + "," + num(Y(s.y[i])) + " ";
    out += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"" + s.color +
           "\" stroke-width=\"1.8\"/>\n";
    if (s.points)
      for (size_t i = 0; i < s.x.size(); ++i) {
        // Only positive x errors get a bar; a zero error draws no line, only the circle.
        if (!s.x_err.empty() && s.x_err[i] > 0.0)
          out += "<line x1=\"" + num(X(s.x[i] - s.x_err[i])) + "\" y1=\"" + num(Y(s.y[i])) +
                 "\" x2=\"" + num(X(s.x[i] + s.x_err[i])) + "\" y2=\"" + num(Y(s.y[i])) +
                 "\" stroke=\"" + s.color + "\" stroke-width=\"1.2\"/>\n";
        out += "<circle cx=\"" + num(X(s.x[i])) + "\" cy=\"" + num(Y(s.y[i])) +
               "\" r=\"3.5\" fill=\"" + s.color + "\"/>\n";
      }
    out += "<line x1=\"" + num(legend_x) + "\" y1=\"44\" x2=\"" + num(legend_x + 24) +
           "\" y2=\"44\" stroke=\"" + s.color + "\" stroke-width=\"2.5\"/>\n";
    out += "<text x=\"" + num(legend_x + 30) + "\" y=\"48\" font-size=\"12\">" + escape(s.label) +
           "</text>\n";
    // The advance is 40 px plus about 7 px per byte of the label, so labels with multi-byte
    // characters such as Π get a little more room.
    legend_x += 40.0 + 7.0 * static_cast<double>(s.label.size());
  }
  return out + "</svg>\n";
}

}  // namespace

// N runs from d.n_min in steps of 1, one value per entry of d.ln_pi, at the data's own ln z. When
// coexistence is given, the same N are drawn with the curve reweighted to the coexistence ln z.
// errors, when given, becomes the band around the first curve and needs one entry per ln_pi value,
// since chart reads it at every index.
std::string lnpi_svg(const std::string& title, const lnpi_data& d,
                     const std::vector<double>* errors, const lnpi_coexistence* coexistence) {
  std::vector<series> all;
  series run;
  run.label = "ln \u03a0(N) at ln z = " + format_number("%.6g", d.state.ln_z);
  run.color = "#08519c";
  for (size_t i = 0; i < d.ln_pi.size(); ++i) {
    run.x.push_back(static_cast<double>(d.n_min + static_cast<long>(i)));
    run.y.push_back(d.ln_pi[i]);
  }
  if (errors != nullptr) {
    run.y_err = *errors;
    run.label += " (band: standard error over replicas)";
  }
  all.push_back(run);
  if (coexistence != nullptr) {
    series sat;
    sat.label = "at coexistence, ln z = " + format_number("%.6g", coexistence->ln_z);
    sat.color = "#d94801";
    // The reweighted curve shares its x with the run, so it is drawn at the same N and must hold
    // as many values.
    sat.x = run.x;
    sat.y = reweighted(d, coexistence->ln_z);
    all.push_back(sat);
  }
  return chart(title, "N (particles in the box)", "ln \u03a0(N)", all);
}

// c.run_error, c.reference and c.reference_error are read at every index of c.run, so each must be
// at least as long; N starts at c.n_min.
std::string comparison_svg(const std::string& title, const lnpi_comparison& c) {
  // The difference itself, against the band it must stay in: ln Pi(N) spans
  // hundreds, the differences that matter are hundredths.
  series band, deviation;
  band.label = "\u00b1 3 combined standard errors";
  band.color = "#9e9e9e";
  deviation.label = "run \u2212 published";
  deviation.color = "#08519c";
  for (size_t i = 0; i < c.run.size(); ++i) {
    const double n = static_cast<double>(c.n_min + static_cast<long>(i));
    band.x.push_back(n);
    band.y.push_back(0.0);
    // Half-width of the band: 3 times the errors combined in quadrature, e.g. errors 0.03 and 0.04
    // combine to 0.05 and give a band of ±0.15 around 0.
    band.y_err.push_back(3.0 * std::hypot(c.run_error[i], c.reference_error[i]));
    deviation.x.push_back(n);
    deviation.y.push_back(c.run[i] - c.reference[i]);
  }
  return chart(title, "N (particles in the box)", "\u0394 ln \u03a0(N)", {band, deviation});
}

// Each curve point gives two points at the same temperature, a vapour and a liquid density, each
// with a horizontal bar for its density error; temperature is on the y axis. The points are also
// joined by a line in the order given, so the caller's order shapes the lines.
std::string coexistence_svg(const std::string& title, const std::vector<curve_point>& points) {
  series vapour, liquid;
  vapour.label = "vapour";
  vapour.color = "#2171b5";
  liquid.label = "liquid";
  liquid.color = "#cb181d";
  vapour.points = liquid.points = true;
  for (const curve_point& p : points) {
    vapour.x.push_back(p.rho_vapour);
    vapour.x_err.push_back(p.rho_vapour_err);
    vapour.y.push_back(p.temperature);
    liquid.x.push_back(p.rho_liquid);
    liquid.x_err.push_back(p.rho_liquid_err);
    liquid.y.push_back(p.temperature);
  }
  return chart(title, "density \u03c1 \u03c3\u00b3", "temperature k T / \u03b5", {vapour, liquid});
}

}  // namespace kalvitro::analysis
