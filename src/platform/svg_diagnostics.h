// The convergence-diagnostic graphs of a posterior sample as SVG: trace,
// autocorrelation and density cells of the parameters a graph names.
#pragma once

#include <map>
#include <string>

#include "platform/output_document.h"
#include "platform/output_templates.h"

namespace tavro::platform {

// The cells of the graph below a title line that takes `titleHeight`; the
// canvas they need goes to *width and *height.
std::string chain_diagnostics(const GraphTemplate& t, const RenderedItem& data, const std::map<std::string, std::string>& dynamics,
                              double titleHeight, double* width, double* height);

}  // namespace tavro::platform
