// The whole-step fixture with the graphs a step draws, as SVG the way the
// HTML page shows them.
#pragma once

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

class GraphStepsTest : public FitStepsTest {
protected:
    // Runs the program; the graphs it drew, by graph name, in order.
    std::vector<std::pair<std::string, std::string>> runGraphs(const std::string& program) {
        const std::size_t before = host.output.document().items.size();
        runItems(program);
        std::vector<std::pair<std::string, std::string>> out;
        const auto& items = host.output.document().items;
        for (std::size_t i = before; i < items.size(); ++i)
            if (items[i].kind == platform::RenderedItem::Kind::Graph)
                out.emplace_back(items[i].name, platform::render_svg(items[i], host.output.document()));
        return out;
    }
};

}  // namespace tavro::testing_support
