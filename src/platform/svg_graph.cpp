// Graphs as SVG: the frame (axes with rounded ticks, labels, title, legend)
// and the step curve with its confidence band, one curve per group.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/output_render.h"
#include "platform/output_templates.h"

namespace tavro::platform {

namespace {

constexpr double kWidth = 640, kHeight = 480;
constexpr double kLeft = 70, kRight = 20, kTop = 50, kBottom = 60;
const char* const kColours[] = {"#2a6ebb", "#c0392b", "#27ae60", "#8e44ad", "#d68910", "#17a589", "#7f8c8d"};

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// Rounded ticks covering [lo, hi].
std::vector<double> ticks(double lo, double hi) {
    const double span = hi > lo ? hi - lo : 1.0;
    const double raw = span / 5.0;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    }
    std::vector<double> out;
    for (double t = std::ceil(lo / step - 1e-9) * step; t <= hi + step * 1e-9; t += step) out.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    return out;
}

std::string tick_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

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

// The curves of the data, one per value of the grouping column: the
// graph's "groupIndex" when it names a column, else the template's first
// grouping column that the data has; a column named by "group" labels the
// legend in its place.
std::string step_curve(const GraphTemplate& t, const RenderedItem& data, const std::map<std::string, std::string>& dynamics) {
    const int xc = data.column(t.x), yc = data.column(t.y);
    const int lc = t.lower.empty() ? -1 : data.column(t.lower), uc = t.upper.empty() ? -1 : data.column(t.upper);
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
    double xmin = 0, xmax = 0, ymax = 0;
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
            ymax = std::max({ymax, y, std::isnan(hi) ? y : hi});
            any = true;
        }
    }
    double ylo = 0, yhi = ymax > 0 ? ymax * 1.05 : 1.0;
    if (t.yMax > t.yMin) {
        ylo = t.yMin;
        yhi = t.yMax;
    }
    if (xmax <= xmin) xmax = xmin + 1;
    const double pw = kWidth - kLeft - kRight, ph = kHeight - kTop - kBottom;
    auto sx = [&](double x) { return kLeft + (x - xmin) / (xmax - xmin) * pw; };
    auto sy = [&](double y) { return kTop + (1.0 - (std::clamp(y, ylo, yhi) - ylo) / (yhi - ylo)) * ph; };

    std::string out;
    // Frame, grid and ticks.
    out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(pw) + "\" height=\"" + num(ph) +
           "\" fill=\"#fbfbfd\" stroke=\"#444\"/>\n";
    for (double v : ticks(xmin, xmax)) {
        out += "<line x1=\"" + num(sx(v)) + "\" y1=\"" + num(kTop + ph) + "\" x2=\"" + num(sx(v)) + "\" y2=\"" +
               num(kTop + ph + 5) + "\" stroke=\"#444\"/>";
        out += "<text x=\"" + num(sx(v)) + "\" y=\"" + num(kTop + ph + 20) + "\" text-anchor=\"middle\">" + tick_text(v) + "</text>\n";
    }
    for (double v : ticks(ylo, yhi)) {
        out += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(sy(v)) + "\" x2=\"" + num(kLeft + pw) + "\" y2=\"" + num(sy(v)) +
               "\" stroke=\"#e3e3e8\"/>";
        out += "<line x1=\"" + num(kLeft - 5) + "\" y1=\"" + num(sy(v)) + "\" x2=\"" + num(kLeft) + "\" y2=\"" + num(sy(v)) +
               "\" stroke=\"#444\"/>";
        out += "<text x=\"" + num(kLeft - 8) + "\" y=\"" + num(sy(v) + 4) + "\" text-anchor=\"end\">" + tick_text(v) + "</text>\n";
    }
    out += "<text x=\"" + num(kLeft + pw / 2) + "\" y=\"" + num(kHeight - 18) + "\" text-anchor=\"middle\">" + escaped(t.xLabel) + "</text>\n";
    out += "<text transform=\"translate(18," + num(kTop + ph / 2) + ") rotate(-90)\" text-anchor=\"middle\">" + escaped(t.yLabel) +
           "</text>\n";

    // Bands first, then the curves over them.
    for (std::size_t k = 0; k < order.size(); ++k) {
        std::vector<Point>& pts = curves[order[k]];
        std::stable_sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
        const char* colour = kColours[k % std::size(kColours)];
        std::string upper, lower;
        std::vector<const Point*> band;
        for (const Point& p : pts) {
            if (!std::isnan(p.lo) && !std::isnan(p.hi)) band.push_back(&p);
        }
        if (band.size() >= 2) {
            std::string d = "M" + num(sx(band[0]->x)) + "," + num(sy(band[0]->hi));
            for (std::size_t i = 1; i < band.size(); ++i) d += " H" + num(sx(band[i]->x)) + " V" + num(sy(band[i]->hi));
            d += " V" + num(sy(band.back()->lo));
            for (std::size_t i = band.size() - 1; i > 0; --i) d += " V" + num(sy(band[i - 1]->lo)) + " H" + num(sx(band[i - 1]->x));
            d += " Z";
            out += std::string("<path class=\"band\" d=\"") + d + "\" fill=\"" + colour + "\" fill-opacity=\"0.22\" stroke=\"none\"/>\n";
        }
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::vector<Point>& pts = curves[order[k]];
        if (pts.empty()) continue;
        const char* colour = kColours[k % std::size(kColours)];
        std::string d = "M" + num(sx(pts[0].x)) + "," + num(sy(pts[0].y));
        for (std::size_t i = 1; i < pts.size(); ++i) d += " H" + num(sx(pts[i].x)) + " V" + num(sy(pts[i].y));
        out += std::string("<path class=\"curve\" d=\"") + d + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"/>\n";
    }
    // Legend when there is more than one curve.
    if (order.size() > 1) {
        const std::string name = lgc >= 0 ? data.columns[static_cast<std::size_t>(lgc)].header : "";
        double y = kTop + 14;
        for (std::size_t k = 0; k < order.size(); ++k, y += 16) {
            const char* colour = kColours[k % std::size(kColours)];
            out += std::string("<line x1=\"") + num(kLeft + pw - 120) + "\" y1=\"" + num(y - 4) + "\" x2=\"" + num(kLeft + pw - 100) +
                   "\" y2=\"" + num(y - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"/>";
            out += "<text x=\"" + num(kLeft + pw - 95) + "\" y=\"" + num(y) + "\">" + escaped(name + " " + legendOf[order[k]]) + "</text>\n";
        }
    }
    return out;
}

}  // namespace

std::string render_svg(const RenderedItem& graph, const OutputDocument& doc) {
    const TableTemplate* t = TemplateRegistry::standard().find(graph.templatePath);
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" + num(kHeight) +
                      "\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) +
                      "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n";
    std::string title = graph.title.empty() ? graph.label : graph.title;
    out += "<text x=\"" + num(kWidth / 2) + "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\" font-weight=\"600\">" + escaped(title) +
           "</text>\n";
    if (auto t2 = graph.dynamics.find("title2"); t2 != graph.dynamics.end())
        out += "<text x=\"" + num(kWidth / 2) + "\" y=\"40\" text-anchor=\"middle\">" + escaped(t2->second) + "</text>\n";
    if (t != nullptr && t->graph.kind == GraphTemplate::Kind::StepCurve && !graph.sources.empty() &&
        graph.sources[0] < doc.items.size()) {
        out += step_curve(t->graph, doc.items[graph.sources[0]], graph.dynamics);
    } else {
        out += "<text x=\"" + num(kWidth / 2) + "\" y=\"" + num(kHeight / 2) + "\" text-anchor=\"middle\">No drawing for template " +
               escaped(graph.templatePath) + "</text>\n";
    }
    out += "</svg>";
    return out;
}

}  // namespace tavro::platform
