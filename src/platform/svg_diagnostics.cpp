// The trace, autocorrelation and density cells of a posterior sample's
// parameters. A graph names its parameters by template variables: "_YVAR"
// (one parameter) or "_YVAR1" ... "_YVAR6" (a panel; empty slots are
// skipped), each a column of the plot sample, with "_YLABEL..." its label.
// Cells:
//   trace: the draws against "Iteration" (the column that "X_for_Smooth"
//     names, when given, also carries a LOESS smooth), thinned to what the
//     pixels show;
//   autocorrelation: needles at lags 0 to "MaxLags" on a fixed -1 to 1 axis;
//   density: the Gaussian kernel estimate with Silverman's bandwidth
//     (chain_statistics.h), reflected at the column's lower bound when it
//     has one (a variance), and with "plotFringe" a tick per draw under it.
// Layouts: one parameter in all three kinds puts the trace across the top
// and the autocorrelation and density under it; kinds otherwise go across
// a row per parameter; a one-kind panel fills a grid of "_NCOLS" columns
// row by row.
#include "platform/svg_diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/chain_statistics.h"
#include "platform/graph_smooth.h"
#include "platform/svg_frame.h"

namespace tavro::platform {

namespace {

constexpr double kSingleWidth = 640, kPanelWidth = 800;
constexpr double kSingleCellHeight = 360, kPanelCellHeight = 260;
// The plot area inside a cell: room for the heading, the ticks and labels
// (the area narrows where the y axis's labels need more, Frame::fit_y_axis).
constexpr double kCellLeft = 66, kCellRight = 30, kCellTop = 28, kCellBottom = 52;
constexpr std::size_t kDensityPoints = 256;
constexpr std::size_t kSmoothPoints = 100;
constexpr double kTraceSpan = 0.3;
constexpr std::size_t kMaxFringe = 5000;
constexpr std::size_t kMaxSlots = 6;
constexpr double kFringeLength = 8;
const char* const kLine = "#2a6ebb";
const char* const kAccent = "#c0392b";

struct Slot {
    std::string column, label;
};

struct GraphCell {
    ChainPlot kind;
    std::size_t slot;
    Box box;
};

std::string variable(const std::map<std::string, std::string>& d, const std::string& name) {
    const auto it = d.find(name);
    return it == d.end() ? std::string() : it->second;
}

// The parameters the graph names, in slot order.
std::vector<Slot> slots_of(const std::map<std::string, std::string>& d) {
    std::vector<Slot> out;
    if (!variable(d, "_YVAR").empty()) out.push_back({variable(d, "_YVAR"), variable(d, "_YLABEL")});
    for (std::size_t k = 1; k <= kMaxSlots; ++k) {
        const std::string column = variable(d, "_YVAR" + std::to_string(k));
        if (!column.empty()) out.push_back({column, variable(d, "_YLABEL" + std::to_string(k))});
    }
    for (Slot& s : out)
        if (s.label.empty()) s.label = s.column;
    return out;
}

// The cells of the graph and the canvas they take.
std::vector<GraphCell> layout(const GraphTemplate& t, std::size_t slots, const std::map<std::string, std::string>& d, double top,
                         double* width, double* height) {
    std::vector<GraphCell> cells;
    const std::vector<ChainPlot>& kinds = t.chainPlots;
    if (slots == 1 && kinds.size() == 3) {
        *width = kPanelWidth;
        *height = top + 2 * kPanelCellHeight;
        const double half = kPanelWidth / 2;
        cells.push_back({kinds[0], 0, {0, top, kPanelWidth, kPanelCellHeight}});
        cells.push_back({kinds[1], 0, {0, top + kPanelCellHeight, half, kPanelCellHeight}});
        cells.push_back({kinds[2], 0, {half, top + kPanelCellHeight, half, kPanelCellHeight}});
        return cells;
    }
    std::size_t columns = kinds.size(), rows = slots;
    if (t.chainGrid) {
        const long given = std::strtol(variable(d, "_NCOLS").c_str(), nullptr, 10);
        columns = given > 0 ? static_cast<std::size_t>(given) : (slots > 1 ? 2 : 1);
        columns = std::max<std::size_t>(1, std::min(columns, slots));
        rows = (slots + columns - 1) / columns;
    }
    *width = columns == 1 ? kSingleWidth : kPanelWidth;
    const double cellHeight = rows == 1 ? kSingleCellHeight : kPanelCellHeight;
    const double cellWidth = *width / static_cast<double>(columns);
    *height = top + static_cast<double>(rows) * cellHeight;
    for (std::size_t s = 0; s < slots; ++s) {
        for (std::size_t k = 0; k < (t.chainGrid ? 1 : kinds.size()); ++k) {
            const std::size_t row = t.chainGrid ? s / columns : s, column = t.chainGrid ? s % columns : k;
            cells.push_back({kinds[t.chainGrid ? 0 : k], s,
                             {static_cast<double>(column) * cellWidth, top + static_cast<double>(row) * cellHeight, cellWidth, cellHeight}});
        }
    }
    return cells;
}

Box plot_area(const Box& cell) {
    return {cell.left + kCellLeft, cell.top + kCellTop, cell.width - kCellLeft - kCellRight, cell.height - kCellTop - kCellBottom};
}

// The finite values of a column (and of the x column beside them), and the
// least value the column can take.
struct Draws {
    std::vector<double> x, y;
    double lowerBound = -std::numeric_limits<double>::infinity();
};

Draws draws_of(const RenderedItem& data, const std::string& column, const std::string& xColumn) {
    Draws d;
    const int yc = data.column(column), xc = data.column(xColumn);
    if (yc < 0) return d;
    d.lowerBound = data.columns[static_cast<std::size_t>(yc)].lowerBound;
    for (std::size_t i = 0; i < data.row_count(); ++i) {
        const double y = data.number_at(i, static_cast<std::size_t>(yc));
        const double x = xc >= 0 ? data.number_at(i, static_cast<std::size_t>(xc)) : static_cast<double>(i + 1);
        if (!std::isfinite(y) || !std::isfinite(x)) continue;
        d.x.push_back(x);
        d.y.push_back(y);
    }
    return d;
}

std::string polyline(const Frame& f, const std::vector<double>& x, const std::vector<double>& y) {
    std::string d;
    for (std::size_t i = 0; i < x.size(); ++i) d += (d.empty() ? "M" : " L") + num(f.sx(x[i])) + "," + num(f.sy(y[i]));
    return d;
}

std::string no_draws(const Box& area) {
    return "<text x=\"" + num(area.left + area.width / 2) + "\" y=\"" + num(area.top + area.height / 2) +
           "\" text-anchor=\"middle\">No draws</text>\n";
}

std::string trace_cell(const Draws& d, const Slot& slot, const Box& area, const std::string& smoothColumn) {
    if (d.y.empty()) return no_draws(area);
    const auto [lo, hi] = std::minmax_element(d.y.begin(), d.y.end());
    const double pad = 0.05 * (*hi > *lo ? *hi - *lo : 1.0);
    const auto [x0, x1] = std::minmax_element(d.x.begin(), d.x.end());
    Frame f(*x0, *x1, *lo - pad, *hi + pad, area);
    f.fit_y_axis(kCellLeft);
    std::string out = f.axes("Iteration", slot.label);
    std::vector<std::pair<double, double>> px;
    px.reserve(d.x.size());
    for (std::size_t i = 0; i < d.x.size(); ++i) px.emplace_back(f.sx(d.x[i]), f.sy(d.y[i]));
    out += "<path class=\"trace\" d=\"" + thinned_line(px) + "\" fill=\"none\" stroke=\"" + kLine + "\" stroke-width=\"0.8\"/>\n";
    if (!smoothColumn.empty()) {
        const SmoothCurve s = loess_smooth(d.x, d.y, std::vector<double>(d.x.size(), 1.0), 0.05, kTraceSpan, kSmoothPoints);
        if (s.x.size() >= 2)
            out += "<path class=\"smooth\" d=\"" + polyline(f, s.x, s.fit) + "\" fill=\"none\" stroke=\"" + kAccent +
                   "\" stroke-width=\"2\"/>\n";
    }
    return out;
}

std::string autocorr_cell(const Draws& d, const Box& area, std::size_t maxLags) {
    const std::vector<double> r = chain_autocorrelations(d.y, maxLags);
    if (r.empty()) return no_draws(area);
    Frame f(-0.5, static_cast<double>(maxLags) + 0.5, -1.0, 1.0, area);
    f.fit_y_axis(kCellLeft);
    std::string out = f.axes("Lag", "Autocorrelation");
    out += "<line class=\"zero\" x1=\"" + num(f.left) + "\" y1=\"" + num(f.sy(0)) + "\" x2=\"" + num(f.left + f.pw) + "\" y2=\"" +
           num(f.sy(0)) + "\" stroke=\"#444\"/>\n";
    for (std::size_t k = 0; k < r.size(); ++k) {
        const double x = f.sx(static_cast<double>(k));
        out += "<line class=\"needle\" x1=\"" + num(x) + "\" y1=\"" + num(f.sy(0)) + "\" x2=\"" + num(x) + "\" y2=\"" + num(f.sy(r[k])) +
               "\" stroke=\"" + kLine + "\" stroke-width=\"2\"/>\n";
    }
    return out;
}

std::string density_cell(const Draws& d, const Slot& slot, const Box& area, bool fringe) {
    const KernelDensity k = kernel_density(d.y, kDensityPoints, d.lowerBound);
    if (k.y.empty()) return no_draws(area);
    const double top = *std::max_element(k.density.begin(), k.density.end());
    Frame f(k.y.front(), k.y.back(), 0.0, top > 0 ? top * 1.08 : 1.0, area);
    f.fit_y_axis(kCellLeft);
    std::string out = f.axes(slot.label, "Density");
    out += "<path class=\"density\" d=\"" + polyline(f, k.y, k.density) + "\" fill=\"none\" stroke=\"" + kLine +
           "\" stroke-width=\"2\"/>\n";
    if (fringe) {
        const std::size_t shown = std::min(d.y.size(), kMaxFringe);
        std::string ticks;
        for (std::size_t j = 0; j < shown; ++j) {
            const double x = f.sx(d.y[shown < d.y.size() ? j * d.y.size() / shown : j]);
            // Appended piece by piece: "M" + num(x) + ... inlines a copy
            // that GCC 12 takes for an overlapping one (-Wrestrict).
            ticks += 'M';
            ticks += num(x);
            ticks += ',';
            ticks += num(f.top + f.ph);
            ticks += " v-";
            ticks += num(kFringeLength);
            ticks += ' ';
        }
        out += "<path class=\"fringe\" d=\"" + ticks + "\" stroke=\"#444\" stroke-opacity=\"0.35\"/>\n";
    }
    return out;
}

}  // namespace

std::string chain_diagnostics(const GraphTemplate& t, const RenderedItem& data, const std::map<std::string, std::string>& dynamics,
                              double titleHeight, double* width, double* height) {
    const std::vector<Slot> slots = slots_of(dynamics);
    *width = kSingleWidth;
    *height = titleHeight + kSingleCellHeight;
    if (slots.empty() || t.chainPlots.empty()) return "";
    const std::vector<GraphCell> cells = layout(t, slots.size(), dynamics, titleHeight, width, height);
    const std::string smooth = variable(dynamics, "X_for_Smooth");
    const long lags = std::strtol(variable(dynamics, "MaxLags").c_str(), nullptr, 10);
    const std::size_t maxLags = lags > 0 ? static_cast<std::size_t>(lags) : 50;
    const bool fringe = variable(dynamics, "plotFringe") == "1";
    const bool headings = slots.size() > 1;
    std::vector<Draws> draws;
    for (const Slot& s : slots) draws.push_back(draws_of(data, s.column, smooth.empty() ? "Iteration" : smooth));
    std::string out;
    for (const GraphCell& c : cells) {
        const Slot& slot = slots[c.slot];
        const Box area = plot_area(c.box);
        out += "<g class=\"cell\">\n";
        if (headings)
            out += "<text class=\"heading\" x=\"" + num(area.left + area.width / 2) + "\" y=\"" + num(c.box.top + 18) +
                   "\" text-anchor=\"middle\" font-weight=\"600\">" + escaped(slot.label) + "</text>\n";
        if (c.kind == ChainPlot::Trace) out += trace_cell(draws[c.slot], slot, area, smooth);
        else if (c.kind == ChainPlot::Autocorr) out += autocorr_cell(draws[c.slot], area, maxLags);
        else out += density_cell(draws[c.slot], slot, area, fringe);
        out += "</g>\n";
    }
    return out;
}

}  // namespace tavro::platform
