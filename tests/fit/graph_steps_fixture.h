// The whole-step fixture with the graphs a step draws, as SVG the way the
// HTML page shows them.
#pragma once

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "platform/output_render.h"

namespace tavro::testing_support {

// How often `what` occurs in the text.
inline int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The texts of the first capture of every match of the pattern.
inline std::vector<std::string> captures(const std::string& text, const std::string& pattern) {
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) out.push_back((*it)[1].str());
    return out;
}

// What a step graph shows, read from its SVG: the subtitle, the vertical
// axis (its first and last tick), the steps of each curve (" H" moves after
// its start), the bands and the legend's entries, as one line:
//   "For grp=1, At sex=1 | y 0..1 | curves 12 9 | bands 0 | legend a; b"
inline std::string describe_graph(const std::string& svg) {
    std::string d = "";
    const std::vector<std::string> subtitle = captures(svg, "<text x=\"[0-9.]+\" y=\"40\" text-anchor=\"middle\">([^<]*)</text>");
    d += subtitle.empty() ? "-" : subtitle[0];
    const std::vector<std::string> y = captures(svg, "text-anchor=\"end\">([^<]*)</text>");
    d += " | y " + (y.empty() ? std::string("-") : y.front() + ".." + y.back());
    d += " | curves";
    for (const std::string& path : captures(svg, "class=\"curve\" d=\"([^\"]*)\"")) {
        d += ' ';
        d += std::to_string(occurrences(path, " H"));
    }
    d += " | bands " + std::to_string(occurrences(svg, "class=\"band\""));
    const std::vector<std::string> legend = captures(svg, "<g class=\"legend\">.*?<text[^>]*>([^<]*)</text></g>");
    if (!legend.empty()) {
        d += " | legend ";
        for (std::size_t k = 0; k < legend.size(); ++k) d += (k == 0 ? "" : "; ") + legend[k];
    }
    return d;
}

class GraphStepsTest : public FitStepsTest {
protected:
    // Runs the program; the graphs it drew, by graph name, in order.
    std::vector<std::pair<std::string, std::string>> runGraphs(const std::string& program, int expectedStatus = 0) {
        const std::size_t before = host.output.document().items.size();
        runItems(program, expectedStatus);
        std::vector<std::pair<std::string, std::string>> out;
        const auto& items = host.output.document().items;
        for (std::size_t i = before; i < items.size(); ++i)
            if (items[i].kind == platform::RenderedItem::Kind::Graph)
                out.emplace_back(items[i].name, platform::render_svg(items[i], host.output.document()));
        return out;
    }
};

}  // namespace tavro::testing_support
