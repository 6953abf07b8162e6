// The templates that tables and graphs are rendered against: per template
// its title, and per column its header, number format, alignment and whether
// it is hidden. Columns that a template does not name take the defaults of
// their name and kind (p-values, counts, degrees of freedom, estimates).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_document.h"

namespace tavro::platform {

struct ColumnTemplate {
    std::string header;  // empty: the column's label, else its name
    std::string format;  // empty: the default of the column
    Align align = Align::Right;
    bool alignGiven = false;
    bool hidden = false;
    bool blankMissing = false;  // a missing value shows as an empty cell
};

// How a graph template draws its data (svg_graph.cpp):
//   StepCurve: the curve y against x with its band, a curve per group;
//   ResidualScatter: the points of the columns that the graph's "xVar" and
//     "yVar" name, with the smooth that "plotSpline" or "plotLoess" asks
//     for and its band of level 1 - "alpha";
//   SimulatedPaths: the observed process (y against x, or against observedX
//     in rows whose pathColumn is 0) over the simulated ones: the columns
//     pathPrefix1, pathPrefix2, ... of the same rows, or the rows of each
//     nonzero value of pathColumn;
//   PathPanel: the same data as a panel of up to four cells on common
//     axes, each the observed process over two of the first eight
//     simulated paths (1-2, 3-4, 5-6, 7-8), so that single paths stand out;
//   ChainDiagnostics: the draws of a posterior sample's parameters (the
//     columns that "_YVAR" or "_YVAR1" ... "_YVAR6" name, labelled by
//     "_YLABEL" ...), each in the chainPlots kinds: a row of kinds per
//     parameter, or with chainGrid one kind for parameters in a grid of
//     "_NCOLS" columns (svg_diagnostics.cpp).
enum class ChainPlot { Trace, Autocorr, Density };

struct GraphTemplate {
    enum class Kind { None, StepCurve, ResidualScatter, SimulatedPaths, PathPanel, ChainDiagnostics } kind = Kind::None;
    std::string x;                    // column of the horizontal axis
    std::string y;                    // column of the curve
    std::string lower, upper;         // columns of the band (empty: none)
    std::vector<std::string> groups;  // columns that split the curves, the first present wins
    std::string xLabel, yLabel;
    double yMin = 0.0, yMax = 0.0;    // fixed vertical range when yMax > yMin
    double yCap = 0.0;                // else a fitted range from 0, its top never above yCap when it is positive
    std::string observedX, pathColumn, pathPrefix;  // the simulated paths' columns
    std::string xLabelVariable;  // the graph variable whose value labels the x axis, if any
    std::vector<ChainPlot> chainPlots;  // the kinds drawn for each parameter
    bool chainGrid = false;             // one kind, parameters in a grid
};

struct TableTemplate {
    std::string title;  // empty: the object's label
    std::map<std::string, ColumnTemplate, std::less<>> columns;
    std::vector<std::string> hiddenPrefixes;  // columns whose names begin so are hidden
    std::string spanLabel;  // the template variable whose value heads a run of spanned columns
    GraphTemplate graph;
};

class TemplateRegistry {
public:
    // The registry with every template of the procedure.
    static const TemplateRegistry& standard();

    // Template paths are matched without regard to case.
    void add(std::string path, TableTemplate t);
    // The template of a path, or null.
    const TableTemplate* find(std::string_view path) const;

    // Fills header, format, alignment and hidden of the item's columns, and
    // its title, from its template (or the defaults).
    void style(RenderedItem& item) const;

private:
    std::map<std::string, TableTemplate, std::less<>> templates_;
};

// The format a column takes when its template says nothing.
FormatSpec default_column_format(std::string_view name);

// Columns that hold whole numbers by their name: degrees of freedom (not
// the adjusted DF2, which may have decimals) and counts (observations,
// events, frequencies, levels, steps, strata).
bool is_degrees_of_freedom_column(std::string_view name);
bool is_count_column(std::string_view name);

}  // namespace tavro::platform
