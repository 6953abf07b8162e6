// The frame of an SVG graph and its helpers, shared by the graph drawers
// (svg_graph.cpp, svg_diagnostics.cpp): numbers and texts as SVG writes
// them, rounded axis ticks, the plot area with its scales and axes, and a
// long line thinned to what its pixels show.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tavro::platform {

// A coordinate with two decimals.
std::string num(double v);
// Text with &, < and > escaped.
std::string escaped(const std::string& s);
// Rounded ticks covering [lo, hi].
std::vector<double> ticks(double lo, double hi);
// A tick's text (%g).
std::string tick_text(double v);
// The width of a text in the graphs' 12-pixel font (DejaVu Sans, whose
// advances bound those of the fallbacks), from the advance of each
// character: digits 0.636 em, the point 0.318, minus 0.361, and so on.
double text_width(const std::string& text);

// The y axis's title stands rotated left of the tick labels: at
// kYTitleOffset left of the plot area, or further left when the widest
// label reaches it, so that the title's descenders keep kYTitleGap from
// the label. kYTitleAscent is the room the title's glyphs take left of
// its baseline, and kYTitleMargin the room kept beyond them.
inline constexpr double kYTickLength = 5, kYTickLabelGap = 8;
inline constexpr double kYTitleOffset = 52, kYTitleGap = 8, kYTitleDescent = 3, kYTitleAscent = 10, kYTitleMargin = 4;
// Where the y axis's title stands, as a distance left of the plot area,
// for tick labels whose widest is the given width.
double y_title_offset(double widestTickLabel);
// The widest text of the y ticks of [ylo, yhi].
double widest_y_tick(double ylo, double yhi);
// The room left of a plot area that its y axis takes, tick labels and
// title, for the y range [ylo, yhi].
double y_axis_room(double ylo, double yhi);

// Where a plot area lies on the canvas.
struct Box {
    double left, top, width, height;
};

// The plot area of a graph: its scales and the axes drawn around it.
struct Frame {
    double xmin, xmax, ylo, yhi;
    double pw, ph;
    double left, top;

    Frame(double x0, double x1, double y0, double y1, const Box& box)
        : xmin(x0), xmax(x1 > x0 ? x1 : x0 + 1), ylo(y0), yhi(y1 > y0 ? y1 : y0 + 1), pw(box.width), ph(box.height), left(box.left),
          top(box.top) {}

    // Narrows the plot area from the left, when its y axis's tick labels
    // and title need more room than the margin left of it holds.
    void fit_y_axis(double margin) {
        const double more = y_axis_room(ylo, yhi) - margin;
        if (more <= 0) return;
        left += more;
        pw = std::max(pw - more, 1.0);
    }

    double sx(double x) const { return left + (x - xmin) / (xmax - xmin) * pw; }
    double sy(double y) const { return top + (1.0 - (std::clamp(y, ylo, yhi) - ylo) / (yhi - ylo)) * ph; }

    // The frame, the grid, the ticks and the axis labels.
    std::string axes(const std::string& xLabel, const std::string& yLabel) const {
        std::string out;
        out += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(pw) + "\" height=\"" + num(ph) +
               "\" fill=\"#fbfbfd\" stroke=\"#444\"/>\n";
        for (double v : ticks(xmin, xmax)) {
            out += "<line x1=\"" + num(sx(v)) + "\" y1=\"" + num(top + ph) + "\" x2=\"" + num(sx(v)) + "\" y2=\"" +
                   num(top + ph + 5) + "\" stroke=\"#444\"/>";
            out += "<text x=\"" + num(sx(v)) + "\" y=\"" + num(top + ph + 20) + "\" text-anchor=\"middle\">" + tick_text(v) + "</text>\n";
        }
        for (double v : ticks(ylo, yhi)) {
            out += "<line x1=\"" + num(left) + "\" y1=\"" + num(sy(v)) + "\" x2=\"" + num(left + pw) + "\" y2=\"" + num(sy(v)) +
                   "\" stroke=\"#e3e3e8\"/>";
            out += "<line x1=\"" + num(left - kYTickLength) + "\" y1=\"" + num(sy(v)) + "\" x2=\"" + num(left) + "\" y2=\"" + num(sy(v)) +
                   "\" stroke=\"#444\"/>";
            out += "<text x=\"" + num(left - kYTickLabelGap) + "\" y=\"" + num(sy(v) + 4) + "\" text-anchor=\"end\">" + tick_text(v) +
                   "</text>\n";
        }
        out += "<text x=\"" + num(left + pw / 2) + "\" y=\"" + num(top + ph + 42) + "\" text-anchor=\"middle\">" + escaped(xLabel) +
               "</text>\n";
        out += "<text transform=\"translate(" + num(left - y_title_offset(widest_y_tick(ylo, yhi))) + "," + num(top + ph / 2) +
               ") rotate(-90)\" text-anchor=\"middle\">" + escaped(yLabel) + "</text>\n";
        return out;
    }
};


// A line through pixel points in ascending x, at most four points per pixel
// column (the first, the lowest, the highest and the last), so that a path
// of a million steps draws as it looks without a million segments.
std::string thinned_line(const std::vector<std::pair<double, double>>& px);

}  // namespace tavro::platform
