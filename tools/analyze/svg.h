// Pieces of the SVG figures of kalvitro-analyze (svg.cpp), shared by every figure.
#pragma once

#include <string>
#include <vector>

namespace kalvitro::analysis::svg {

// A coordinate, to two decimals.
std::string num(double v);
// Text made safe inside an SVG element or attribute.
std::string escape(const std::string& text);
// Round step for about `count` ticks over `range`: 1, 2 or 5 times a power of 10.
double nice_step(double range, int count);
// A tick's label, with as many decimals as the step needs and a real minus sign.
std::string tick_label(double v, double step);
// The ticks lo, lo + step, ... up to hi, or none when such an axis cannot be
// drawn: lo, hi or the range between them not finite, or more ticks than a
// figure holds (near the largest double a step no longer moves a tick, and
// stepping up to hi would never end).
std::vector<double> ticks(double lo, double hi, double step);
// Ends the command when `ticks` found no axis: "SUBJECT reach VALUE, beyond
// what the axis of a figure can show" (subject: "fort.66: the cycles").
void check_axis(const std::vector<double>& ticks, const std::string& subject, double value);
// The start of a figure: the XML declaration, the <svg> element of
// width x height, a white background and the bold title at (left, 22). The
// caller closes it with "</svg>".
std::string document_start(double width, double height, double left, const std::string& title);

}  // namespace kalvitro::analysis::svg
