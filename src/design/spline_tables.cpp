// The knot and B-spline basis tables of a SPLINE effect and the scaling
// table of a POLYNOMIAL effect.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "design/detail_output.h"
#include "design/detail_tables.h"
#include "tables/table_definition.h"
#include "host/missing.h"
#include "host/services.h"

namespace tavro {

namespace {

namespace cap = msg::details;

constexpr char kNoControl = ' ';
constexpr char kNewScale = '-';

// The knot count of the scale whose record is given.
std::int32_t scale_knot_count(const ConstructedEffect* first, std::int32_t record) {
    return spline_knots(first, 0, record).count;
}

// The record of the last scale.
std::int32_t last_scale_record(const ConstructedEffect* first) {
    const SplineSpec& s = *first->splineSpec;
    std::int32_t record = 0;
    for (std::int32_t scale = s.startScale; scale < s.endScale; ++scale) record = next_scale_record(first, record, scale);
    return record;
}

bool multiscale(const SplineSpec& s) { return s.knotMethod == KnotMethod::Multiscale; }

// A double column of a statement variable's values: named by the column
// (or by the variable when name is null), formatted by the variable.
ColumnSpec variable_column(const char* name, const char* generic, const ClassVarRecord& var, const double* storage) {
    ColumnSpec c;
    c.name = name != nullptr ? literal_text(name) : nullptr;
    c.storage = storage;
    if (generic != nullptr) c.generic = literal_text(generic);
    c.descriptor = var.variable;
    c.typeGiven = true;
    return c;
}

// The data object of a basis table of variable var (nameCell receives the
// variable's name text), with its first columns: the name and the column
// number.
OutputObject* basis_data_object(OutputObject* manager, const ConstructedEffect* first, const ClassVarRecord& var,
                                const char* table, void** nameCell, const std::int32_t* column, void** header) {
    *nameCell = variable_name_text(var);
    *header = statement_variables(first) == 1
                  ? kvtmsgs(cap::kBasisCaption, {statement_arg(first)})
                  : kvtmsgs(cap::kBasisVariableCaption, {variable_arg(var), statement_arg(first)});
    OutputObject* data = detail_data_object(manager, table, *header, *nameCell);
    ColumnSpec variable = number_column("Variable", nameCell);
    variable.type = kColumnTextHandle;
    add_column(data, variable);
    add_column(data, integer_column("Column", column, false));
    return data;
}

// One row of a truncated-power basis table.
struct PowerRow {
    std::int32_t column = 0;
    std::int32_t power = 0;
    double breakKnot = 0.0;
};

// One row of the basis table.
struct BasisRow {
    std::int32_t column = 0;
    std::int32_t scale = 0;
    std::int32_t scaleColumn = 0;
    double left = 0.0;
    double right = 0.0;
    std::int32_t startKnot = 0;
    std::int32_t endKnot = 0;
    char control = kNoControl;
};

// Fills the row of basis column i (of m) of a degree-d spline with knots t;
// lowest is the variable's smallest value.
void basis_row(BasisRow& row, std::int32_t i, std::int32_t m, std::int32_t d, const double* t, double lowest,
               char* supporting, std::int32_t width) {
    std::string text(static_cast<std::size_t>(width) + 24, '\0');
    if (d == 0) {
        row.startKnot = i;
        row.endKnot = i + 1;
        row.left = i == 0 ? lowest : t[i - 1];
        row.right = t[i];
        if (i == 0) std::snprintf(text.data(), text.size(), " -%d", 1);
        else std::snprintf(text.data(), text.size(), "%d-%d", i, i + 1);
    } else {
        const bool last = i == m - 1;
        row.startKnot = std::max(i, 1);
        row.endKnot = last ? i + d : i + d + 1;
        row.left = i == 0 ? t[0] : t[i - 1];
        row.right = last ? t[i + d - 1] : t[i + d];
        std::snprintf(text.data(), text.size(), "%d-%d", row.startKnot, row.endKnot);
    }
    const std::size_t length = std::min<std::size_t>(std::char_traits<char>::length(text.c_str()), static_cast<std::size_t>(width));
    std::fill(supporting, supporting + width, ' ');
    std::copy(text.c_str(), text.c_str() + length, supporting);
}

}  // namespace

// "SplineKnots": one row per knot of every scale, a column of knots per
// variable; Boundary marks the d knots at either end of a B-spline's knots
// (the last one of a degree-0 spline); "-" in Control starts each scale
// after the first.
void zlevPrintSplineKnots(OutputObject* manager, ModelSpec* spec, ConstructedEffect* first) {
    const SplineSpec& s = *first->splineSpec;
    const std::int32_t d = s.degree;
    const std::int32_t variables = statement_variables(first);
    void* header = kvtmsgs(cap::kKnotsCaption, {statement_arg(first)});
    OutputObject* data = detail_data_object(manager, "SplineKnots", header, kvtmsg(cap::kKnotsDescription));
    std::int32_t knotNumber = 0, scale = 0, scaleKnot = 0, boundary = 0;
    std::vector<double> values(static_cast<std::size_t>(variables));
    char control = kNoControl;
    add_column(data, integer_column("KnotNumber", &knotNumber, false));
    if (multiscale(s)) {
        add_column(data, integer_column("Scale", &scale, false));
        add_column(data, integer_column("ScaleKnotNumber", &scaleKnot, false));
    }
    if (s.basis == SplineBasis::BSpline) add_column(data, integer_column("Boundary", &boundary, false));
    for (std::int32_t v = 0; v < variables; ++v) {
        add_column(data, variable_column(nullptr, "Variable", spec->variables[first->contPositions[v]], &values[static_cast<std::size_t>(v)]));
    }
    add_column(data, char_column("Control", &control));
    OutputObject* table = start_detail_table(manager, data, "SplineKnots", header);
    std::int32_t record = 0;
    for (scale = s.startScale; scale <= s.endScale; ++scale) {
        const std::int32_t count = scale_knot_count(first, record);
        for (std::int32_t i = 0; i < count; ++i) {
            ++knotNumber;
            scaleKnot = i + 1;
            for (std::int32_t v = 0; v < variables; ++v) values[static_cast<std::size_t>(v)] = spline_knots(first, v, record).knots[i];
            boundary = i < d || i >= count - d || (d == 0 && i == count - 1) ? 1 : 0;
            control = i == 0 && scale > s.startScale ? kNewScale : kNoControl;
            add_detail_row(data);
        }
        record = next_scale_record(first, record, scale);
    }
    emit_detail_table(manager, data, table);
}

// "BSplineDetails", one table per variable: per basis column of every scale
// the knots that support it, their positions and values.
void zlevPrintBSplineDetails(OutputObject* manager, ModelSpec* spec, ConstructedEffect* first) {
    const SplineSpec& s = *first->splineSpec;
    const std::int32_t d = s.degree;
    const std::int32_t widest = scale_knot_count(first, last_scale_record(first)) - std::max(d, 1) + 1;
    const auto width = static_cast<std::int32_t>(std::floor(2.0 * std::log10(widest + 0.5) + 3.0));
    std::string supporting(static_cast<std::size_t>(std::max(width, 1)), ' ');
    for (std::int32_t v = 0; v < statement_variables(first); ++v) {
        const ClassVarRecord& var = spec->variables[first->contPositions[v]];
        BasisRow row;
        void* name = nullptr;
        void* header = nullptr;
        OutputObject* data = basis_data_object(manager, first, var, "BSplineDetails", &name, &row.column, &header);
        if (multiscale(s)) {
            add_column(data, integer_column("Scale", &row.scale, false));
            add_column(data, integer_column("ScaleColumn", &row.scaleColumn, false));
        }
        add_column(data, variable_column("Left", nullptr, var, &row.left));
        add_column(data, variable_column("Right", nullptr, var, &row.right));
        add_column(data, text_column("SupportingKnots", width, supporting.data()));
        add_column(data, integer_column("StartKnot", &row.startKnot, false));
        add_column(data, integer_column("endKnot", &row.endKnot, false));
        add_column(data, char_column("Control", &row.control));
        OutputObject* table = start_detail_table(manager, data, "BSplineDetails", header);
        std::int32_t record = 0;
        for (row.scale = s.startScale; row.scale <= s.endScale; ++row.scale) {
            const KnotRow knots = spline_knots(first, v, record);
            const std::int32_t m = knots.count - std::max(d, 1) + 1;
            for (std::int32_t i = 0; i < m; ++i) {
                ++row.column;
                row.scaleColumn = i + 1;
                basis_row(row, i, m, d, knots.knots, var.centre - var.halfRange, supporting.data(), width);
                row.control = i == 0 && row.scale > s.startScale ? kNewScale : kNoControl;
                add_detail_row(data);
            }
            record = next_scale_record(first, record, row.scale);
        }
        emit_detail_table(manager, data, table);
    }
}

// "PolynomialScaling", only for a standardized polynomial: per variable its
// range, the moment sums of the MOMENTS and WMOMENTS methods (the centred
// sums turned back into sums of x and x squared), its centre and scale.
void zlevPrintPolynomialScaling(OutputObject* manager, ModelSpec* spec, ConstructedEffect* first) {
    const PolynomialSpec& p = *first->polySpec;
    if (p.standardize == PolyStandardize::None) return;
    const MomentBlock* moments = p.method == PolyScaleMethod::Moments           ? spec->momentsBlock
                                 : p.method == PolyScaleMethod::WeightedMoments ? spec->weightedMomentsBlock
                                                                                : nullptr;
    const std::int32_t n = first->statementVarCount;
    std::int32_t width = 1;
    for (std::int32_t i = 0; i < n; ++i)
        width = std::max(width, static_cast<std::int32_t>(variable_name_of(spec->variables[first->contPositions[i]]).size()));
    void* header = kvtmsgs(cap::kScalingCaption, {statement_arg(first)});
    OutputObject* data = detail_data_object(manager, "PolynomialScaling", header, kvtmsg(cap::kScalingDescription));
    std::string name(static_cast<std::size_t>(width), ' ');
    double minimum = 0, maximum = 0, obs = 0, freqs = 0, weights = 0, sum = 0, sumSq = 0, centre = 0, scale = 0;
    add_column(data, text_column("Variable", width, name.data()));
    add_column(data, number_column("Minimum", &minimum));
    add_column(data, number_column("Maximum", &maximum));
    if (moments != nullptr) {
        add_column(data, number_column("nObs", &obs));
        add_column(data, number_column("SumFreqs", &freqs));
        if (p.method == PolyScaleMethod::WeightedMoments) add_column(data, number_column("SumWeights", &weights));
        if (p.centres != nullptr) add_column(data, number_column("Sum", &sum));
        if (p.scales != nullptr) add_column(data, number_column("SumSq", &sumSq));
    }
    if (p.centres != nullptr) add_column(data, number_column("Center", &centre));
    if (p.scales != nullptr) add_column(data, number_column("Scale", &scale));
    OutputObject* table = start_detail_table(manager, data, "PolynomialScaling", header);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t v = first->contPositions[i];
        const ClassVarRecord& var = spec->variables[v];
        const std::string text = variable_name_of(var);
        std::fill(name.begin(), name.end(), ' ');
        std::copy(text.begin(), text.end(), name.begin());
        const double c = var.centre;
        minimum = c - var.halfRange;
        maximum = c + var.halfRange;
        if (moments != nullptr) {
            obs = moments->obsTotal;
            freqs = moments->freqTotal;
            weights = moments->weightTotal;
            sum = moments->weightTotal * c + moments->sums[v];
            sumSq = c * (2.0 * moments->sums[v] + c * moments->weightTotal) + moments->sumSquares[v];
        }
        if (p.centres != nullptr) centre = p.centres[i];
        if (p.scales != nullptr) scale = p.scales[i];
        add_detail_row(data);
    }
    emit_detail_table(manager, data, table);
}

// "TPFSplineDetails", one table per variable: the intercept and power
// columns, then one column per knot (the first K - 2 knots of a natural
// cubic spline) with its power: the degree at a new knot, one less at each
// repeat of it.
void zlevPrintTPFSplineDetails(OutputObject* manager, ModelSpec* spec, ConstructedEffect* first) {
    const SplineSpec& s = *first->splineSpec;
    const std::int32_t d = s.degree;
    const std::int32_t variables = statement_variables(first);
    const std::int32_t firstKnots = spline_knots(first, 0, 0).count;
    for (std::int32_t v = 0; v < variables; ++v) {
        const ClassVarRecord& var = spec->variables[first->contPositions[v]];
        PowerRow row;
        void* name = nullptr;
        void* header = nullptr;
        OutputObject* data = basis_data_object(manager, first, var, "TPFSplineDetails", &name, &row.column, &header);
        add_column(data, integer_column("Power", &row.power, false));
        ColumnSpec breakKnot = number_column("BreakKnot", &row.breakKnot);
        breakKnot.descriptor = var.variable;
        breakKnot.typeGiven = true;
        add_column(data, breakKnot);
        OutputObject* table = start_detail_table(manager, data, "TPFSplineDetails", header);
        row.breakKnot = missing_value();
        if (s.powerTerms == TruncatedPowers::InterceptAndPowers) {
            row.column = 1;
            add_detail_row(data);
        }
        if (s.powerTerms != TruncatedPowers::None) {
            const std::int32_t last = s.naturalCubic != 0 ? 1 : d;
            for (std::int32_t p = 1; p <= last; ++p) {
                ++row.column;
                row.power = p;
                add_detail_row(data);
            }
        }
        const KnotRow knots = spline_knots(first, v, 0);
        const std::int32_t count = s.naturalCubic != 0 ? (firstKnots > 2 ? firstKnots - 2 : 0) : knots.count;
        for (std::int32_t j = 0; j < count && j < knots.count; ++j) {
            ++row.column;
            row.power = j > 0 && knots.knots[j] == knots.knots[j - 1] ? std::max(row.power - 1, 0) : d;
            row.breakKnot = knots.knots[j];
            add_detail_row(data);
        }
        emit_detail_table(manager, data, table);
    }
}

}  // namespace tavro
