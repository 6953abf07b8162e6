#include "design/spline_knots.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr double kBoundaryOffset = 1.110223024625157e-13;
constexpr double kLogSmallestNormal = -708.3964185322641;  // ln(DBL_MIN)
constexpr double kLogBoundaryOffset = -29.829045290694964;  // ln(kBoundaryOffset)
constexpr double kOffsetStep = 100.0;
constexpr double kOffsetGrowth = 10.0;
// The most knots of one variable, and the most columns of one record, that
// the set-up lays out: a request beyond them is refused with a message
// instead of exhausting memory or overflowing the column count.
constexpr std::int64_t kLargestBasis = std::int64_t{1} << 26;

// The range [a, b] of a continuous variable (centre -+ half-range) and the
// boundary knots just outside it.
struct KnotRange {
    double a;
    double b;
    double left;
    double right;
};

// a - delta, delta grown by 10 until the difference shows; b + delta alike.
KnotRange knot_range(const ClassVarRecord& var, std::int32_t degree) {
    KnotRange r{var.centre - var.halfRange, var.centre + var.halfRange, 0.0, 0.0};
    const double start = spline_boundary_offset(degree);
    double delta = start;
    r.left = r.a - delta;
    while (r.left >= r.a && std::isfinite(delta)) {
        delta *= kOffsetGrowth;
        r.left = r.a - delta;
    }
    delta = start;
    r.right = r.b + delta;
    while (r.right <= r.b && std::isfinite(delta)) {
        delta *= kOffsetGrowth;
        r.right = r.b + delta;
    }
    return r;
}

const ClassVarRecord& variable_of(const ModelSpec* model, const ConstructedEffect* effect, std::int32_t v) {
    return model->variables[effect->contPositions[v]];
}

MsgArg variable_name(const ClassVarRecord& var) {
    if (var.variable == nullptr) return MsgArg("", 0);
    return MsgArg(var.variable->name, var.variable->nameLength);
}

std::int32_t reject_knots(ModelSpec* model, Message message, const ClassVarRecord& var) {
    xpmlog(message, {variable_name(var)});
    model->specReturnCode = std::max(model->specReturnCode, kExitImproperPosterior);  // the knots are refused
    return kKnotsRejected;
}

std::int32_t refuse_size(ModelSpec* model, const ConstructedEffect* effect, double size) {
    xpmlog(msg::effect::kSplineTooLarge, {MsgArg(effect->name, effect->nameLength), MsgArg(size)});
    model->specReturnCode = std::max(model->specReturnCode, kExitImproperPosterior);  // the knots are refused
    return kKnotsRejected;
}

// The number of interior knots: 2^scale on a multiscale part, else as given.
std::int64_t interior_count(const SplineSpec* s) {
    if (s->knotMethod == KnotMethod::Multiscale && s->scaleCell != nullptr) {
        return std::int64_t{1} << std::clamp(*s->scaleCell, 0, 62);
    }
    return s->knotCount;
}

bool is_list(const SplineSpec* s) {
    return s->knotMethod == KnotMethod::List || s->knotMethod == KnotMethod::ListWithBoundary;
}

// A LIST must lie inside the data [a, b]; false when it does not (message
// written).
bool list_fits(ModelSpec* model, const ConstructedEffect* effect, std::int32_t v, const KnotRange& r,
               std::int32_t count) {
    const double* list = effect->splineSpec->knotList;
    if (count == 0 || (r.a <= list[0] && list[count - 1] <= r.b)) return true;
    reject_knots(model, msg::effect::kKnotListRange, variable_of(model, effect, v));
    return false;
}

// The interior knots of a list, range fractions, percentiles or equal
// spacing into out (count of them); false when a LIST knot lies outside
// [a, b] (message written).
bool interior_knots(ModelSpec* model, const ConstructedEffect* effect, std::int32_t v, const KnotRange& r,
                    PercentileSortWork* work, std::int32_t count, double* out) {
    const SplineSpec* s = effect->splineSpec;
    switch (s->knotMethod) {
        case KnotMethod::List:
        case KnotMethod::ListWithBoundary:
            if (!list_fits(model, effect, v, r, count)) return false;
            std::copy(s->knotList, s->knotList + count, out);
            return true;
        case KnotMethod::RangeFractions:
            for (std::int32_t j = 0; j < count; ++j) out[j] = r.a + (r.b - r.a) * s->knotList[j];
            return true;
        case KnotMethod::Percentiles:
            percentile_knots(work, work->varSlot[effect->contPositions[v]], s, count, out);
            return true;
        default:  // equally spaced
            for (std::int32_t j = 0; j < count; ++j) out[j] = r.a + (j + 1) * (r.b - r.a) / (count + 1);
            return true;
    }
}

// The d left and max(d, 1) right boundary knots around the K interior ones
// of t (T = d + K + max(d, 1) entries). Equal spacing continues the interior
// step s outside the data unless DATABOUNDARY; KNOTMIN= and KNOTMAX= beyond
// the data spread the boundary knots equally up to them.
void boundary_knots(const SplineSpec* s, const KnotRange& r, std::int32_t K, bool equalSpacing, double* t) {
    const std::int32_t d = s->degree;
    const double step = (r.b - r.a) / (K + 1);
    if (d >= 1) {
        if (is_missing(s->knotMin) || s->knotMin >= r.left) {
            for (std::int32_t i = 0; i < d; ++i) t[i] = equalSpacing ? r.a - (d - 1 - i) * step : r.left;
            t[d - 1] = r.left;
        } else {
            t[0] = s->knotMin;
            for (std::int32_t i = 1; i < d; ++i) t[i] = s->knotMin + i * (r.left - s->knotMin) / (d - 1);
            if (d >= 2) t[d - 1] = r.left;
        }
    }
    const std::int32_t nr = std::max(d, 1);
    double* right = t + d + K;
    if (is_missing(s->knotMax) || s->knotMax <= r.right) {
        for (std::int32_t i = 0; i < nr; ++i) right[i] = equalSpacing ? r.a + (K + 1 + i) * step : r.right;
        right[0] = r.right;
    } else if (d <= 1) {
        right[0] = s->knotMax;
    } else {
        for (std::int32_t i = 0; i < d; ++i) right[i] = r.right + i * (s->knotMax - r.right) / (d - 1);
    }
}

// The B-spline knots of variable v: a fresh array, or the LISTWITHBOUNDARY
// list itself.
std::int32_t bspline_variable(ConstructedEffect* effect, ModelSpec* model, HostPool* pool, PercentileSortWork* work,
                              std::int32_t v) {
    SplineSpec* s = effect->splineSpec;
    const std::int32_t d = s->degree;
    const KnotRange r = knot_range(variable_of(model, effect, v), d);
    if (s->knotMethod == KnotMethod::ListWithBoundary) {
        const std::int32_t K = s->knotCount;
        const std::int32_t last = K - std::max(d, 1) - 1;
        if (K > 0 && (r.a > s->knotList[std::min(d, K - 1)] || s->knotList[std::max(last, 0)] > r.b)) {
            return reject_knots(model, msg::effect::kBoundaryListRange, variable_of(model, effect, v));
        }
        s->knotCounts[v] = K;
        s->knotArrays[v] = s->knotList;
        s->totalKnots += K;
        return kKnotsPlaced;
    }
    const std::int64_t K = interior_count(s);
    const std::int64_t T = d + std::max(d, 1) + K;
    if (T > kLargestBasis) return refuse_size(model, effect, static_cast<double>(T));
    double* t = pool_new<double>(pool, T, 0x3006);
    if (t == nullptr) return refuse_size(model, effect, static_cast<double>(T));
    const auto k = static_cast<std::int32_t>(K);
    if (!interior_knots(model, effect, v, r, work, k, t + d)) return kKnotsRejected;
    const bool equal = s->knotMethod == KnotMethod::Equal || s->knotMethod == KnotMethod::Multiscale;
    boundary_knots(s, r, k, equal && s->dataBoundary == 0, t);
    s->knotCounts[v] = static_cast<std::int32_t>(T);
    s->knotArrays[v] = t;
    s->totalKnots += static_cast<std::int32_t>(T);
    return kKnotsPlaced;
}

// The record's columns and evaluation work once every variable has its
// knots; false when they cannot be had.
bool lay_out_columns(ConstructedEffect* effect, ModelSpec* model, HostPool* pool, std::int64_t perVariable,
                     std::int64_t work) {
    SplineSpec* s = effect->splineSpec;
    const std::int64_t columns = perVariable * effect->contCount;
    if (perVariable > kLargestBasis || columns > kLargestBasis) {
        refuse_size(model, effect, static_cast<double>(std::max(perVariable, columns)));
        return false;
    }
    s->columnsPerVariable = static_cast<std::int32_t>(perVariable);
    effect->columnCount = static_cast<std::int32_t>(columns);
    s->basisWork = work > 0 ? pool_new<double>(pool, work, 0x3006) : nullptr;
    if (work > 0 && s->basisWork == nullptr) {
        refuse_size(model, effect, static_cast<double>(work));
        return false;
    }
    return true;
}

// Knots of a truncated power or natural cubic basis must rise strictly when
// there are more than two.
bool natural_knots_distinct(const SplineSpec* s, std::int32_t v) {
    const std::int32_t K = s->knotCounts[v];
    if (s->naturalCubic == 0 || K <= 2) return true;
    for (std::int32_t j = 1; j < K; ++j) {
        if (!(s->knotArrays[v][j] > s->knotArrays[v][j - 1])) return false;
    }
    return true;
}

// The columns of one variable of a truncated power basis: the knots, the
// powers x .. x^d (x alone for the natural cubic) and the intercept.
std::int64_t power_columns(const SplineSpec* s, std::int64_t K) {
    const std::int64_t intercept = s->powerTerms == TruncatedPowers::InterceptAndPowers ? 1 : 0;
    if (s->naturalCubic != 0) return (K >= 3 ? K - 2 : 0) + (s->powerTerms != TruncatedPowers::None ? 1 : 0) + intercept;
    return K + (s->powerTerms != TruncatedPowers::None ? s->degree : 0) + intercept;
}

}  // namespace

double spline_boundary_offset(std::int32_t degree) {
    double delta = kBoundaryOffset;
    if (degree >= 1 && kLogSmallestNormal / (2.0 * degree) > kLogBoundaryOffset) {
        do {
            delta *= kOffsetStep;
        } while (std::log(delta) < kLogSmallestNormal / (2.0 * degree));
    }
    return delta;
}

std::int32_t zlevBSplineKnots(ConstructedEffect* effect, ModelSpec* model, HostPool* pool, PercentileSortWork* work) {
    SplineSpec* s = effect->splineSpec;
    const std::int32_t d = s->degree;
    const std::int64_t largest = std::int64_t{d} + std::max(d, 1) + interior_count(s);
    if (largest > kLargestBasis) return refuse_size(model, effect, static_cast<double>(largest));
    s->deBoorWork = d >= 1 ? pool_new<double>(pool, 2 * std::int64_t{d}, 0x3006) : nullptr;
    if (d >= 1 && s->deBoorWork == nullptr) return refuse_size(model, effect, 2.0 * d);
    s->totalKnots = 0;
    for (std::int32_t v = 0; v < effect->contCount; ++v) {
        if (const std::int32_t rc = bspline_variable(effect, model, pool, work, v)) return rc;
    }
    const std::int64_t T = effect->contCount > 0 ? s->knotCounts[effect->contCount - 1] : 0;
    const std::int64_t perVariable = d >= 1 ? T - d + 1 : T;
    if (!lay_out_columns(effect, model, pool, perVariable, std::int64_t{d} + 1)) return kKnotsRejected;
    return kKnotsPlaced;
}

std::int32_t power_spline_knots(ConstructedEffect* effect, ModelSpec* model, HostPool* pool,
                                PercentileSortWork* work) {
    SplineSpec* s = effect->splineSpec;
    const std::int64_t K = interior_count(s);
    if (K > kLargestBasis) return refuse_size(model, effect, static_cast<double>(K));
    const auto k = static_cast<std::int32_t>(K);
    s->totalKnots = 0;
    for (std::int32_t v = 0; v < effect->contCount; ++v) {
        const KnotRange r = knot_range(variable_of(model, effect, v), s->degree);
        s->knotCounts[v] = k;
        s->totalKnots += k;
        if (is_list(s)) {
            if (!list_fits(model, effect, v, r, k)) return kKnotsRejected;
            s->knotArrays[v] = s->knotList;
        } else {
            double* t = k > 0 ? pool_new<double>(pool, k, 0x3006) : nullptr;
            if (k > 0 && t == nullptr) return refuse_size(model, effect, static_cast<double>(K));
            interior_knots(model, effect, v, r, work, k, t);
            s->knotArrays[v] = t;
        }
        if (!natural_knots_distinct(s, v)) {
            xpmlog(msg::effect::kNaturalCubicEqual);
            return kKnotsRejected;
        }
    }
    const std::int64_t perVariable = power_columns(s, K);
    if (!lay_out_columns(effect, model, pool, perVariable, perVariable)) return kKnotsRejected;
    return kKnotsPlaced;
}

}  // namespace tavro
