// Graphs as SVG: the frame (axes with rounded ticks, labels, title, legend)
// and what is drawn in it: step curves with their confidence bands, one per
// group (the templates' step graphs); residuals with a smooth and its band;
// an observed process over simulated paths.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "platform/graph_smooth.h"
#include "platform/svg_diagnostics.h"
#include "platform/svg_frame.h"

#include "platform/output_render.h"
#include "platform/output_templates.h"

namespace tavro::platform {

namespace {

constexpr double kWidth = 640, kHeight = 480;
constexpr double kLeft = 70, kRight = 20, kTop = 50, kBottom = 60;
constexpr std::size_t kMaxPoints = 5000;
constexpr std::size_t kSmoothPoints = 100;
constexpr double kLoessSpan = 0.75;
// The panel of simulated paths: a canvas of its own, cells in two columns.
constexpr double kPanelWidth = 800, kPanelHeight = 600;
constexpr double kPanelLeft = 70, kPanelTop = 60, kPanelStepX = 400, kPanelStepY = 270;
constexpr double kPanelCellWidth = 300, kPanelCellHeight = 190;
constexpr std::size_t kPanelCells = 4, kPanelPathsPerCell = 2;
// The title line above the cells of the convergence-diagnostic graphs.
constexpr double kChainTitleHeight = 40;
// The legend of the step graphs: rows of entries under the plot, the canvas
// growing to hold them; widths from an average glyph of the 12-point font.
constexpr double kLegendRow = 18, kLegendSwatch = 20, kLegendGap = 5, kLegendSpacing = 18, kGlyphWidth = 7.2;
constexpr double kLegendMargin = 20;
const char* const kColours[] = {"#2a6ebb", "#c0392b", "#27ae60", "#8e44ad", "#d68910", "#17a589", "#7f8c8d"};
constexpr Box kPlotBox{kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom};

struct Point {
    double x, y, lo, hi;
};

double number_of(const Cell& c) {
    if (c.kind == Cell::Kind::Number) return c.number;
    if (c.kind == Cell::Kind::Integer) return static_cast<double>(c.integer);
    return NAN;
}

std::string group_of(const Cell& c, const RenderedColumn& col) {
    return c.kind == Cell::Kind::Missing ? std::string(".") : cell_text(c, col);
}

std::string dynamic_of(const std::map<std::string, std::string>& dynamics, const char* name) {
    const auto d = dynamics.find(name);
    return d == dynamics.end() ? std::string() : d->second;
}

double dynamic_number(const std::map<std::string, std::string>& dynamics, const char* name, double otherwise) {
    const std::string v = dynamic_of(dynamics, name);
    if (v.empty()) return otherwise;
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    return end != v.c_str() ? x : otherwise;
}

// The part of a step curve (points in ascending x) that lies in the view
// [lo, hi]: the value in force at lo opens it when the curve starts before
// lo, and the last value in force is carried to hi when the curve goes on
// past hi, so the view shows the function, not just its jumps inside.
std::vector<Point> in_view(const std::vector<Point>& pts, double lo, double hi) {
    std::vector<Point> out;
    const Point* before = nullptr;  // the last point left of the view
    for (const Point& p : pts) {
        if (p.x < lo) {
            before = &p;
            continue;
        }
        if (before != nullptr && p.x > lo) out.push_back({lo, before->y, before->lo, before->hi});
        before = nullptr;
        if (p.x > hi) {
            if (!out.empty() && out.back().x < hi) out.push_back({hi, out.back().y, out.back().lo, out.back().hi});
            break;
        }
        out.push_back(p);
    }
    return out;
}

// The legend's entries, each a swatch of its curve's colour and its text,
// in centred rows under the plot from top; a text too wide for the canvas
// is cut short with an ellipsis. Returns the height the rows take.
double legend_rows(const std::vector<std::string>& texts, double top, std::string& out) {
    const double room = kWidth - 2 * kLegendMargin;
    const auto fit = static_cast<std::size_t>((room - kLegendSwatch - kLegendGap) / kGlyphWidth);
    std::vector<std::string> shown;
    std::vector<double> widths;
    for (const std::string& text : texts) {
        shown.push_back(text.size() > fit ? text.substr(0, fit - 3) + "..." : text);
        widths.push_back(kLegendSwatch + kLegendGap + static_cast<double>(std::min(text.size(), fit)) * kGlyphWidth);
    }
    double y = top;
    for (std::size_t first = 0; first < shown.size(); y += kLegendRow) {
        std::size_t last = first;
        double width = widths[first];
        while (last + 1 < shown.size() && width + kLegendSpacing + widths[last + 1] <= room) width += kLegendSpacing + widths[++last];
        double x = (kWidth - width) / 2;
        for (std::size_t k = first; k <= last; ++k) {
            const char* colour = kColours[k % std::size(kColours)];
            out += std::string("<g class=\"legend\"><line x1=\"") + num(x) + "\" y1=\"" + num(y - 4) + "\" x2=\"" + num(x + kLegendSwatch) +
                   "\" y2=\"" + num(y - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"/>";
            out += "<text x=\"" + num(x + kLegendSwatch + kLegendGap) + "\" y=\"" + num(y) + "\">" + escaped(shown[k]) + "</text></g>\n";
            x += widths[k] + kLegendSpacing;
        }
        first = last + 1;
    }
    return y - top;
}

// The top of a fitted vertical axis: a little above the highest value,
// rounded up to a tick, never above the cap when one is given.
double fitted_top(double ymax, double cap) {
    if (!(ymax > 0)) return cap > 0 ? cap : 1.0;
    const std::vector<double> t = ticks(0.0, ymax * 1.05);
    const double step = t.size() >= 2 ? t[1] - t[0] : ymax;
    double top = std::ceil(ymax * 1.02 / step - 1e-9) * step;
    if (cap > 0) top = std::min(top, cap);
    return top;
}

// The column of a band's limit (-1: none): the template's name, or, for a
// posterior curve under CL=HPD, its HPD twin ("LowerSurvival" read as
// "LowerHPDSurvival").
int band_column(const RenderedItem& data, const std::string& name) {
    if (name.empty()) return -1;
    if (const int c = data.column(name); c >= 0) return c;
    constexpr std::size_t kSide = 5;  // "Lower", "Upper"
    return name.size() > kSide ? data.column(name.substr(0, kSide) + "HPD" + name.substr(kSide)) : -1;
}

// The curves of the data, one per value of the grouping column: the
// graph's "groupIndex" when it names a column, else the template's first
// grouping column that the data has. The legend names each curve by the
// value of the column "group" names (else the grouping column's), after
// "groupName" or that column's header; a column of the generic role
// "GenericLabel" holds whole names. "XVIEWMIN" and "XVIEWMAX", when given,
// bound the horizontal axis in place of the data's range, and the vertical
// range is that of what is in view (curves and bands), unless the template
// fixes it. "joined" draws each curve and band through its points by
// straight lines (a continuous function) instead of steps. The legend's
// rows lengthen the canvas by *extra.
std::string step_curve(const GraphTemplate& t, const RenderedItem& data, const std::map<std::string, std::string>& dynamics,
                       double* extra) {
    const int xc = data.column(t.x), yc = data.column(t.y);
    const int lc = band_column(data, t.lower), uc = band_column(data, t.upper);
    int gc = -1;
    if (auto g = dynamics.find("groupIndex"); g != dynamics.end()) gc = data.column(g->second);
    for (const std::string& g : t.groups) {
        if (gc >= 0) break;
        gc = data.column(g);
    }
    int lgc = gc;
    if (auto g = dynamics.find("group"); g != dynamics.end() && gc >= 0 && data.column(g->second) >= 0) lgc = data.column(g->second);
    std::map<std::string, std::string> legendOf;
    // The curves, in the order their groups first appear.
    std::vector<std::string> order;
    std::map<std::string, std::vector<Point>> curves;
    double xmin = 0, xmax = 0;
    bool any = false;
    if (xc >= 0 && yc >= 0) {
        for (const std::vector<Cell>& row : data.rows) {
            const double x = number_of(row[static_cast<std::size_t>(xc)]);
            const double y = number_of(row[static_cast<std::size_t>(yc)]);
            if (std::isnan(x) || std::isnan(y)) continue;
            const double lo = lc >= 0 ? number_of(row[static_cast<std::size_t>(lc)]) : NAN;
            const double hi = uc >= 0 ? number_of(row[static_cast<std::size_t>(uc)]) : NAN;
            const std::string g = gc >= 0 ? group_of(row[static_cast<std::size_t>(gc)], data.columns[static_cast<std::size_t>(gc)]) : "";
            if (!curves.count(g)) {
                order.push_back(g);
                std::string name = lgc >= 0 ? group_of(row[static_cast<std::size_t>(lgc)], data.columns[static_cast<std::size_t>(lgc)]) : g;
                const auto first = name.find_first_not_of(' '), last = name.find_last_not_of(' ');
                legendOf[g] = first == std::string::npos ? name : name.substr(first, last - first + 1);
            }
            curves[g].push_back({x, y, lo, hi});
            xmin = any ? std::min(xmin, x) : std::min(0.0, x);
            xmax = any ? std::max(xmax, x) : x;
            any = true;
        }
    }
    xmin = dynamic_number(dynamics, "XVIEWMIN", xmin);
    xmax = dynamic_number(dynamics, "XVIEWMAX", xmax);
    double ymax = 0;
    for (auto& [group, pts] : curves) {
        std::stable_sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
        pts = in_view(pts, xmin, xmax);
        for (const Point& p : pts) ymax = std::max({ymax, p.y, std::isnan(p.hi) ? p.y : p.hi});
    }
    double ylo = 0, yhi = fitted_top(ymax, t.yCap);
    if (t.yMax > t.yMin) {
        ylo = t.yMin;
        yhi = t.yMax;
    }
    Frame f(xmin, xmax, ylo, yhi, kPlotBox);
    f.fit_y_axis(kLeft);
    auto sx = [&](double x) { return f.sx(x); };
    auto sy = [&](double y) { return f.sy(y); };
    std::string out = f.axes(t.xLabel, t.yLabel);

    const bool joined = dynamic_of(dynamics, "joined") == "1";
    // The path on to (x, y): a step (across, then up or down) or a line.
    auto to = [&](double x, double y) { return joined ? " L" + num(sx(x)) + "," + num(sy(y)) : " H" + num(sx(x)) + " V" + num(sy(y)); };
    // Bands first, then the curves over them.
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::vector<Point>& pts = curves[order[k]];
        const char* colour = kColours[k % std::size(kColours)];
        std::string upper, lower;
        std::vector<const Point*> band;
        for (const Point& p : pts) {
            if (!std::isnan(p.lo) && !std::isnan(p.hi)) band.push_back(&p);
        }
        if (band.size() >= 2) {
            std::string d = "M" + num(sx(band[0]->x)) + "," + num(sy(band[0]->hi));
            for (std::size_t i = 1; i < band.size(); ++i) d += to(band[i]->x, band[i]->hi);
            d += " V" + num(sy(band.back()->lo));
            for (std::size_t i = band.size() - 1; i > 0; --i)
                d += joined ? to(band[i - 1]->x, band[i - 1]->lo) : " V" + num(sy(band[i - 1]->lo)) + " H" + num(sx(band[i - 1]->x));
            d += " Z";
            out += std::string("<path class=\"band\" d=\"") + d + "\" fill=\"" + colour + "\" fill-opacity=\"0.22\" stroke=\"none\"/>\n";
        }
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::vector<Point>& pts = curves[order[k]];
        if (pts.empty()) continue;
        const char* colour = kColours[k % std::size(kColours)];
        std::string d = "M" + num(sx(pts[0].x)) + "," + num(sy(pts[0].y));
        for (std::size_t i = 1; i < pts.size(); ++i) d += to(pts[i].x, pts[i].y);
        out += std::string("<path class=\"curve\" d=\"") + d + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"/>\n";
    }
    // Legend when there is more than one curve.
    if (order.size() > 1) {
        const RenderedColumn* column = lgc >= 0 ? &data.columns[static_cast<std::size_t>(lgc)] : nullptr;
        std::string name = dynamic_of(dynamics, "groupName");
        if (name.empty() && column != nullptr) name = column->header;
        const bool whole = column != nullptr && column->generic == "GenericLabel";
        std::vector<std::string> texts;
        for (const std::string& g : order) texts.push_back(whole || name.empty() ? legendOf[g] : name + " " + legendOf[g]);
        *extra = legend_rows(texts, kHeight + 8, out) + 4;
    }
    return out;
}

// The pixel points of a step function through (x_k, y_k), ascending x.
std::vector<std::pair<double, double>> step_pixels(const Frame& f, const std::vector<std::pair<double, double>>& pts) {
    std::vector<std::pair<double, double>> px;
    px.reserve(2 * pts.size());
    for (std::size_t k = 0; k < pts.size(); ++k) {
        if (k > 0) px.emplace_back(f.sx(pts[k].first), f.sy(pts[k - 1].second));
        px.emplace_back(f.sx(pts[k].first), f.sy(pts[k].second));
    }
    return px;
}

std::string caption(const std::string& text) {
    return "<text class=\"caption\" x=\"" + num(kWidth - kRight - 8) + "\" y=\"" + num(kTop + 16) + "\" text-anchor=\"end\" font-size=\"11\">" +
           escaped(text) + "</text>\n";
}

std::string with_thousands(std::size_t n) {
    std::string s = std::to_string(n);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), 1, ',');
    return s;
}

// The residuals of the column "yVar" against the column "xVar", a point
// each (at most kMaxPoints of them, evenly taken in row order, the caption
// then saying how many), and the smooth with its band through all of them.
std::string residual_scatter(const GraphTemplate& t, const RenderedItem& data, const std::map<std::string, std::string>& dynamics) {
    const std::string xName = dynamic_of(dynamics, "xVar"), yName = dynamic_of(dynamics, "yVar");
    const int xc = data.column(xName), yc = data.column(yName);
    std::vector<double> x, y;
    if (xc >= 0 && yc >= 0)
        for (std::size_t i = 0; i < data.row_count(); ++i) {
            const double a = data.number_at(i, static_cast<std::size_t>(xc)), b = data.number_at(i, static_cast<std::size_t>(yc));
            if (std::isnan(a) || std::isnan(b)) continue;
            x.push_back(a);
            y.push_back(b);
        }
    const std::vector<double> w(x.size(), 1.0);
    const double alpha = dynamic_number(dynamics, "alpha", 0.05);
    SmoothCurve smooth;
    if (dynamic_of(dynamics, "plotSpline") == "1") smooth = natural_spline_smooth(x, y, w, alpha, kSmoothPoints);
    else if (dynamic_of(dynamics, "plotLoess") == "1") smooth = loess_smooth(x, y, w, alpha, kLoessSpan, kSmoothPoints);
    double xmin = 0, xmax = 1, ylo = 0, yhi = 1;
    if (!x.empty()) {
        xmin = *std::min_element(x.begin(), x.end());
        xmax = *std::max_element(x.begin(), x.end());
        ylo = *std::min_element(y.begin(), y.end());
        yhi = *std::max_element(y.begin(), y.end());
    }
    for (const std::vector<double>* v : {&smooth.fit, &smooth.lower, &smooth.upper})
        for (double b : *v)
            if (std::isfinite(b)) ylo = std::min(ylo, b), yhi = std::max(yhi, b);
    const double pad = 0.05 * (yhi > ylo ? yhi - ylo : 1.0);
    Frame f(xmin, xmax, ylo - pad, yhi + pad, kPlotBox);
    f.fit_y_axis(kLeft);
    std::string out = f.axes(xName, t.yLabel + " for " + yName);
    const std::size_t shown = std::min(x.size(), kMaxPoints);
    if (shown < x.size()) out += caption(with_thousands(shown) + " of " + with_thousands(x.size()) + " residuals shown");
    for (std::size_t k = 0; k < shown; ++k) {
        const std::size_t i = shown < x.size() ? k * x.size() / shown : k;
        out += "<circle class=\"point\" cx=\"" + num(f.sx(x[i])) + "\" cy=\"" + num(f.sy(y[i])) +
               "\" r=\"2.2\" fill=\"none\" stroke=\"#2a6ebb\" stroke-opacity=\"0.7\"/>\n";
    }
    std::vector<std::size_t> good;
    for (std::size_t k = 0; k < smooth.fit.size(); ++k)
        if (std::isfinite(smooth.fit[k]) && std::isfinite(smooth.lower[k]) && std::isfinite(smooth.upper[k])) good.push_back(k);
    if (good.size() >= 2) {
        std::string band, line;
        for (std::size_t k : good) {
            band += (band.empty() ? "M" : " L") + num(f.sx(smooth.x[k])) + "," + num(f.sy(smooth.upper[k]));
            line += (line.empty() ? "M" : " L") + num(f.sx(smooth.x[k])) + "," + num(f.sy(smooth.fit[k]));
        }
        for (auto k = good.rbegin(); k != good.rend(); ++k) band += " L" + num(f.sx(smooth.x[*k])) + "," + num(f.sy(smooth.lower[*k]));
        out += "<path class=\"band\" d=\"" + band + " Z\" fill=\"#c0392b\" fill-opacity=\"0.18\" stroke=\"none\"/>\n";
        out += "<path class=\"smooth\" d=\"" + line + "\" fill=\"none\" stroke=\"#c0392b\" stroke-width=\"2\"/>\n";
    }
    return out;
}

using Curve = std::vector<std::pair<double, double>>;

// The observed process and the simulated paths (by number) of a graph's
// data, each in ascending x, and the range of all of them.
struct PathData {
    Curve observed;
    std::map<long long, Curve> paths;
    double xmin = 0, xmax = 1, ylo = 0, yhi = 0;
};

PathData path_data(const GraphTemplate& t, const RenderedItem& data) {
    PathData d;
    const int xc = data.column(t.x), yc = data.column(t.y);
    const int oxc = t.observedX.empty() ? -1 : data.column(t.observedX);
    const int pc = data.column(t.pathColumn);
    std::vector<std::pair<int, long long>> wide;  // column, path number
    if (pc < 0)
        for (std::size_t c = 0; c < data.columns.size(); ++c) {
            const std::string& name = data.columns[c].name;
            if (name.size() > t.pathPrefix.size() && name.compare(0, t.pathPrefix.size(), t.pathPrefix) == 0 &&
                name.find_first_not_of("0123456789", t.pathPrefix.size()) == std::string::npos)
                wide.emplace_back(static_cast<int>(c), std::stoll(name.substr(t.pathPrefix.size())));
        }
    auto value = [&](std::size_t row, int c) { return c >= 0 ? data.number_at(row, static_cast<std::size_t>(c)) : NAN; };
    for (std::size_t row = 0; row < data.row_count(); ++row) {
        const double y = value(row, yc);
        const long long path = pc >= 0 && !std::isnan(value(row, pc)) ? static_cast<long long>(value(row, pc)) : 0;
        const double x = path == 0 && oxc >= 0 ? value(row, oxc) : value(row, xc);
        if (std::isnan(x)) continue;
        if (!std::isnan(y)) (path == 0 ? d.observed : d.paths[path]).emplace_back(x, y);
        for (const auto& [c, g] : wide)
            if (const double v = value(row, c); !std::isnan(v)) d.paths[g].emplace_back(x, v);
    }
    bool any = false;
    auto widen = [&](Curve& c) {
        std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [x, y] : c) {
            d.xmin = any ? std::min(d.xmin, x) : x;
            d.xmax = any ? std::max(d.xmax, x) : x;
            d.ylo = std::min(d.ylo, y);
            d.yhi = std::max(d.yhi, y);
            any = true;
        }
    };
    widen(d.observed);
    for (auto& [g, c] : d.paths) widen(c);
    return d;
}

// The frame of the paths in the box, with room above and below them; the
// box has margin left of it for the y axis, and narrows where that is too
// little.
Frame path_frame(const PathData& d, const Box& box, double margin) {
    const double pad = 0.05 * (d.yhi > d.ylo ? d.yhi - d.ylo : 1.0);
    Frame f(d.xmin, d.xmax, d.ylo - pad, d.yhi + pad, box);
    f.fit_y_axis(margin);
    return f;
}

// The axes, the chosen paths thin and grey, and the observed one over them.
std::string draw_paths(const GraphTemplate& t, const PathData& d, const Frame& f, const std::vector<const Curve*>& paths,
                       const std::map<std::string, std::string>& dynamics) {
    const std::string xLabel = t.xLabelVariable.empty() ? t.xLabel : dynamic_of(dynamics, t.xLabelVariable.c_str());
    std::string out = f.axes(xLabel, t.yLabel);
    for (const Curve* c : paths)
        out += "<path class=\"path\" d=\"" + thinned_line(step_pixels(f, *c)) + "\" fill=\"none\" stroke=\"#9a9aa5\" stroke-opacity=\"0.6\"/>\n";
    if (!d.observed.empty())
        out += "<path class=\"observed\" d=\"" + thinned_line(step_pixels(f, d.observed)) +
               "\" fill=\"none\" stroke=\"#2a6ebb\" stroke-width=\"2\"/>\n";
    return out;
}

// The observed process over the simulated paths, each a step function; the
// supremum test's p-value in the caption when the graph has one.
std::string simulated_paths(const GraphTemplate& t, const RenderedItem& data, const std::map<std::string, std::string>& dynamics) {
    const PathData d = path_data(t, data);
    std::vector<const Curve*> all;
    for (const auto& [g, c] : d.paths) all.push_back(&c);
    std::string out = draw_paths(t, d, path_frame(d, kPlotBox, kLeft), all, dynamics);
    const double resample = dynamic_number(dynamics, "Resample", 0.0);
    if (resample > 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "Pr > MaxAbsVal: %.4f (%.0f simulations)", dynamic_number(dynamics, "pvalue", NAN), resample);
        out += caption(buf);
    }
    return out;
}

// The panel: cell k (0 to 3, by rows of two) holds simulated paths 2k + 1
// and 2k + 2; as many cells as the first eight paths fill (one at least).
std::string path_panel(const GraphTemplate& t, const RenderedItem& data, const std::map<std::string, std::string>& dynamics) {
    const PathData d = path_data(t, data);
    std::vector<const Curve*> first;
    for (const auto& [g, c] : d.paths)
        if (first.size() < kPanelCells * kPanelPathsPerCell) first.push_back(&c);
    const std::size_t cells = std::max<std::size_t>(1, (first.size() + kPanelPathsPerCell - 1) / kPanelPathsPerCell);
    std::string out;
    for (std::size_t k = 0; k < cells; ++k) {
        const Box box{kPanelLeft + static_cast<double>(k % 2) * kPanelStepX, kPanelTop + static_cast<double>(k / 2) * kPanelStepY,
                      kPanelCellWidth, kPanelCellHeight};
        const auto from = std::min(first.size(), k * kPanelPathsPerCell), to = std::min(first.size(), from + kPanelPathsPerCell);
        out += "<g class=\"cell\">\n" +
               draw_paths(t, d, path_frame(d, box, kPanelLeft), std::vector<const Curve*>(first.begin() + static_cast<std::ptrdiff_t>(from),
                                                                               first.begin() + static_cast<std::ptrdiff_t>(to)),
                          dynamics) +
               "</g>\n";
    }
    return out;
}

}  // namespace

std::string render_svg(const RenderedItem& graph, const OutputDocument& doc) {
    const TableTemplate* t = TemplateRegistry::standard().find(graph.templatePath);
    const bool data = !graph.sources.empty() && graph.sources[0] < doc.items.size();
    using Kind = GraphTemplate::Kind;
    const Kind kind = t != nullptr && data ? t->graph.kind : Kind::None;
    const bool panel = kind == Kind::PathPanel;
    double width = panel ? kPanelWidth : kWidth;
    double height = panel ? kPanelHeight : kHeight;
    std::string body;
    if (kind == Kind::StepCurve) {
        double extra = 0;
        body += step_curve(t->graph, doc.items[graph.sources[0]], graph.dynamics, &extra);
        height += extra;
    } else if (kind == Kind::ResidualScatter) {
        body += residual_scatter(t->graph, doc.items[graph.sources[0]], graph.dynamics);
    } else if (panel) {
        body += path_panel(t->graph, doc.items[graph.sources[0]], graph.dynamics);
    } else if (kind == Kind::ChainDiagnostics) {
        body += chain_diagnostics(t->graph, doc.items[graph.sources[0]], graph.dynamics, kChainTitleHeight, &width, &height);
    } else if (kind == Kind::SimulatedPaths) {
        body += simulated_paths(t->graph, doc.items[graph.sources[0]], graph.dynamics);
    } else {
        body += "<text x=\"" + num(kWidth / 2) + "\" y=\"" + num(kHeight / 2) + "\" text-anchor=\"middle\">No drawing for template " +
                escaped(graph.templatePath) + "</text>\n";
    }
    std::string out;
    const std::string title = graph.title.empty() ? graph.label : graph.title;
    out += "<text x=\"" + num(width / 2) + "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\" font-weight=\"600\">" + escaped(title) +
           "</text>\n";
    if (auto t2 = graph.dynamics.find("title2"); t2 != graph.dynamics.end())
        out += "<text x=\"" + num(width / 2) + "\" y=\"40\" text-anchor=\"middle\">" + escaped(t2->second) + "</text>\n";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) +
           " " + num(height) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n" + out + body + "</svg>";
}

}  // namespace tavro::platform
