/*
 * Supplies the number and text formatting, axis measurements and line thinning that the graph
 * drawers share, keeping no state between calls. The y axis is measured in a chain: ticks picks
 * the values, tick_text writes them, text_width sizes them, and the widest sets how far left the
 * title stands and how much room the axis takes.
 */
#include "platform/svg_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavro::platform {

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

std::vector<double> ticks(double lo, double hi) {
    const double span = hi > lo ? hi - lo : 1.0;
    const double raw = span / 5.0;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    // Takes the first round step not below a fifth of the span: for [0, 7] raw is 1.4 and mag 1,
    // so the step is 2 and the ticks are 0, 2, 4 and 6.
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    }
    std::vector<double> out;
    // The slack keeps end ticks that rounding error would drop, and a sum landing next to zero
    // becomes exactly 0, so its label is not a tiny exponent.
    for (double t = std::ceil(lo / step - 1e-9) * step; t <= hi + step * 1e-9; t += step) out.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    return out;
}

std::string tick_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

double text_width(const std::string& text) {
    constexpr double kFontSize = 12;
    double em = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') em += 0.636;
        else if (c == '.') em += 0.318;
        else if (c == '-') em += 0.361;
        else if (c == '+') em += 0.838;
        else if (c == 'e') em += 0.615;
        else em += 0.8;  // a wide letter's advance, for texts other than numbers
    }
    return em * kFontSize;
}

double y_title_offset(double widestTickLabel) {
    // The title moves out once the widest label passes 33 pixels (52 - 8 - 8 - 3).
    return std::max(kYTitleOffset, kYTickLabelGap + widestTickLabel + kYTitleGap + kYTitleDescent);
}

double widest_y_tick(double ylo, double yhi) {
    double widest = 0;
    for (const double v : ticks(ylo, yhi)) widest = std::max(widest, text_width(tick_text(v)));
    return widest;
}

double y_axis_room(double ylo, double yhi) { return y_title_offset(widest_y_tick(ylo, yhi)) + kYTitleAscent + kYTitleMargin; }

std::string thinned_line(const std::vector<std::pair<double, double>>& px) {
    std::string d;
    auto add = [&](const std::pair<double, double>& p) { d += (d.empty() ? "M" : " L") + num(p.first) + "," + num(p.second); };
    for (std::size_t i = 0; i < px.size();) {
        const double column = std::floor(px[i].first);
        std::size_t j = i;
        std::size_t lo = i, hi = i;
        for (; j < px.size() && std::floor(px[j].first) == column; ++j) {
            if (px[j].second < px[lo].second) lo = j;
            if (px[j].second > px[hi].second) hi = j;
        }
        // Taking the two extremes in index order keeps the points' own sequence and puts equal
        // indices side by side, as unique needs.
        std::vector<std::size_t> keep{i, std::min(lo, hi), std::max(lo, hi), j - 1};
        keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
        for (std::size_t k : keep) add(px[k]);
        i = j;
    }
    return d;
}


}  // namespace tavro::platform
