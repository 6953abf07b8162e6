/*
 * Sets up the prior of a BY group's J piecewise baseline hazards, or of their logs, and evaluates
 * its negative log density, gradient and second derivatives. GetHazardPrior prepares the priors on
 * the hazard scale and tvgbglhp those on the log scale; both set kind, on which the evaluators
 * switch. The meaning of scalar1, scalar2, vector1 and vector2 depends on kind, and so does b,
 * which holds hazards for the gamma kinds and log hazards for the Log kinds. The covariance kinds
 * also need factor_log_hazard_prior between reading and evaluation, because the evaluators take
 * matrix to be a Cholesky factor.
 */
#include "bayes/priors/piecewise_prior.h"

#include "bayes/bayes_run.h"
#include "bayes/priors/normal_prior.h"
#include "bayes/priors/prior_data_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/current_step.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "host/data_set.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "linalg/dense/packed_matrix.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

// The type's text takes the place of the first double of a row, so this has to equal the size of a
// double.
constexpr std::int32_t kTypeBytes = 8;
// Variances below this get kCappedPrecision, which is its reciprocal, so the precision does not
// jump at the threshold and stays finite for a variance of 0.
constexpr double kTinyVariance = 1.491668147e-154;
constexpr double kCappedPrecision = 6.703903961555868e153;
constexpr double kEmptyIntervalHazard = 0.0001;  // the fixed estimate of an interval without events

// The autoregressive gamma's factor of interval j given the shapes and
// inverse scales of each interval (shape(j), rate(j)): the first
// interval's gamma term, then, with q_j = b_j r_j / b_{j-1}, q_j + log b_j -
// a_j log q_j.
template <class Shape, class Rate>
double autoregressive_link(const double* b, std::int32_t j, Shape shape, Rate rate) {
    // Interval 0 has no predecessor, so its inverse scale is constant and the terms free of b are
    // dropped. The logarithms here and below need positive hazards.
    if (j == 0) return rate(0) * b[0] - (shape(0) - 1.0) * std::log(b[0]);
    // Given b_{j-1}, b_j is gamma with shape a_j and inverse scale r_j / b_{j-1}. That scale's
    // normalising power varies with b_{j-1}, so it has to stay in the term, which is why a_j
    // multiplies log q and not just log b_j. With b_{j-1} = 0.5, b_j = 1, r_j = 2 and a_j = 3, q
    // is 4 and the factor 4 - 3 log 4.
    const double q = b[j] * rate(j) / b[j - 1];
    return q + std::log(b[j]) - shape(j) * std::log(q);
}

// The autoregressive gamma's term over b: its factors' sum.
template <class Shape, class Rate>
double autoregressive_term(const double* b, std::int32_t J, Shape shape, Rate rate) {
    double t = 0.0;
    for (std::int32_t j = 0; j < J; ++j) t += autoregressive_link(b, j, shape, rate);
    return t;
}

// Half the squared norm of y, L y = v (forward substitution; a zero pivot
// gives y_j = 0).
double half_norm_solved(const double* L, const double* v, std::int32_t J, double* y) {
    // y is left holding the solution, which add_solved_gradient goes on to use. With L = (2; 1 3)
    // and v = (4, 8), y_0 = 4 / 2 = 2, y_1 = (8 - 2) / 3 = 2, and the result is 4.
    double t = 0.0;
    for (std::int32_t i = 0; i < J; ++i) {
        double s = v[i];
        for (std::int32_t k = 0; k < i; ++k) s -= L[packed_index(i, k)] * y[k];
        const double d = L[packed_index(i, i)];
        y[i] = d != 0.0 ? s / d : 0.0;
        t += y[i] * y[i];
    }
    return 0.5 * t;
}

// The gradient of the autoregressive gamma's term, added into g.
template <class Shape, class Rate>
void add_autoregressive_gradient(const double* b, std::int32_t J, Shape shape, Rate rate, double* g) {
    // Needs J of at least 1; add_hazard_prior_gradient returns earlier when there are no
    // intervals.
    g[0] += rate(0) - (shape(0) - 1.0) / b[0];
    for (std::int32_t j = 1; j < J; ++j) {
        // Each factor after the first depends on two hazards, so it adds to two places: q rises in
        // proportion to b_j and falls as 1 / b_{j-1}. With b_{j-1} = 0.5, b_j = 1, q = 4 and shape
        // 3, g[j] gains 2 and g[j - 1] gains -2.
        const double q = b[j] * rate(j) / b[j - 1];
        g[j] += (q + 1.0 - shape(j)) / b[j];
        g[j - 1] += (shape(j) - q) / b[j - 1];
    }
}

// The gradient of half_norm_solved's term, L'^-1 L^-1 v, added into g:
// forward then back substitution (a zero pivot gives 0 there).
void add_solved_gradient(const double* L, const double* v, std::int32_t J, double* y, double* g) {
    // Called for y alone; the returned half norm is not needed here.
    half_norm_solved(L, v, J, y);
    // Runs from the last row up, since y_i needs the later entries already solved; those below i
    // still hold the forward solution. L' is read as column i of the packed lower L. For L = (2; 1
    // 3) and y = (2, 2), y_1 becomes 2/3 and y_0 becomes (2 - 2/3) / 2 = 2/3.
    for (std::int32_t i = J - 1; i >= 0; --i) {
        double s = y[i];
        for (std::int32_t k = i + 1; k < J; ++k) s -= L[packed_index(k, i)] * y[k];
        const double d = L[packed_index(i, i)];
        y[i] = d != 0.0 ? s / d : 0.0;
    }
    for (std::int32_t i = 0; i < J; ++i) g[i] += y[i];
}

// The second derivatives of the autoregressive gamma's term, added into
// the packed A.
template <class Shape, class Rate>
void add_autoregressive_curvature(const double* b, std::int32_t J, Shape shape, Rate rate, double* A) {
    A[packed_index(0, 0)] += (shape(0) - 1.0) / (b[0] * b[0]);
    for (std::int32_t j = 1; j < J; ++j) {
        // q is linear in b_j, so only the logarithms curve in b_j, while 1 / b_{j-1} gives the 2q
        // term for the earlier hazard. With b_{j-1} = 0.5, b_j = 1, q = 4 and shape 3, the
        // diagonals gain 2 and 20 and the cell between them loses 8. Neighbouring intervals alone
        // are coupled. A diagonal can fall, as when 2q is below the shape, so this part need not
        // be positive definite by itself.
        const double q = b[j] * rate(j) / b[j - 1];
        A[packed_index(j, j)] += (shape(j) - 1.0) / (b[j] * b[j]);
        A[packed_index(j - 1, j - 1)] += (2.0 * q - shape(j)) / (b[j - 1] * b[j - 1]);
        A[packed_index(j, j - 1)] -= q / (b[j] * b[j - 1]);
    }
}

}  // namespace

// Adds to whatever A holds. A null prior adds nothing, nor do the kinds without a case below, such
// as the uniform ones. scratch is used by the covariance kinds alone.
void add_hazard_prior_curvature(const HazardPrior* prior, const double* b, std::int32_t J, double* scratch, double* A) {
    if (prior == nullptr || J == 0) return;
    const double s1 = prior->scalar1, s2 = prior->scalar2;
    const double* a = prior->vector1;
    const double* r = prior->vector2;
    auto diagonal = [&](auto value) {
        for (std::int32_t j = 0; j < J; ++j) A[packed_index(j, j)] += value(j);
    };
    // The inverse scale multiplies b_j linearly and drops out of the second derivative, so the
    // three independent gamma kinds differ here just in where their shape comes from.
    auto gamma = [&](auto shape) { diagonal([&](std::int32_t j) { return (shape(j) - 1.0) / (b[j] * b[j]); }); };
    switch (prior->kind) {
        // The term is log b_j, so its curvature is negative: the gamma formula with shape 0.
        case BaselinePriorKind::Improper: return diagonal([&](std::int32_t j) { return -1.0 / (b[j] * b[j]); });
        case BaselinePriorKind::Gamma: return gamma([&](std::int32_t) { return s1; });
        case BaselinePriorKind::RelativeGamma:
        case BaselinePriorKind::GammaInput: return gamma([&](std::int32_t j) { return a[j]; });
        case BaselinePriorKind::ArGammaInput:
            return add_autoregressive_curvature(b, J, [&](std::int32_t j) { return a[j]; }, [&](std::int32_t j) { return r[j]; }, A);
        case BaselinePriorKind::ArGamma:
            return add_autoregressive_curvature(b, J, [&](std::int32_t) { return s1; }, [&](std::int32_t) { return s2; }, A);
        // The normal kinds are quadratic in the log hazards, so their curvature depends neither on
        // b nor on the means; kinds with and without means therefore share a case.
        case BaselinePriorKind::LogCommonPrecision: return diagonal([&](std::int32_t) { return s2; });
        case BaselinePriorKind::LogPrecisions:
        case BaselinePriorKind::LogPrecisionsMeans: return diagonal([&](std::int32_t j) { return r[j]; });
        case BaselinePriorKind::LogCovariance:
        case BaselinePriorKind::LogCovarianceMeans: return add_factor_inverse(J, prior->matrix, A, scratch);
        default: return;
    }
}

// Adds the derivative of the negative log density, the opposite sign to prior_half_form, which
// subtracts it.
void add_hazard_prior_gradient(const HazardPrior* prior, const double* b, std::int32_t J, double* scratch, double* gradient) {
    if (prior == nullptr || J == 0) return;
    const double s1 = prior->scalar1, s2 = prior->scalar2;
    const double* a = prior->vector1;
    const double* r = prior->vector2;
    // Takes the rate before the shape, the reverse of the autoregressive helpers. Both are
    // callables on an interval, so swapped arguments would still compile.
    auto independent_gamma = [&](auto rate, auto shape) {
        for (std::int32_t j = 0; j < J; ++j) gradient[j] += rate(j) - (shape(j) - 1.0) / b[j];
    };
    switch (prior->kind) {
        case BaselinePriorKind::Improper:
            for (std::int32_t j = 0; j < J; ++j) gradient[j] += 1.0 / b[j];
            return;
        case BaselinePriorKind::Gamma:
            return independent_gamma([&](std::int32_t) { return s2; }, [&](std::int32_t) { return s1; });
        // scalar1 is the inverse scale here but the shape under Gamma; the shapes were put into
        // vector1 by GetHazardPrior.
        case BaselinePriorKind::RelativeGamma:
            return independent_gamma([&](std::int32_t) { return s1; }, [&](std::int32_t j) { return a[j]; });
        case BaselinePriorKind::GammaInput:
            return independent_gamma([&](std::int32_t j) { return r[j]; }, [&](std::int32_t j) { return a[j]; });
        case BaselinePriorKind::ArGammaInput:
            return add_autoregressive_gradient(b, J, [&](std::int32_t j) { return a[j]; }, [&](std::int32_t j) { return r[j]; }, gradient);
        case BaselinePriorKind::ArGamma:
            return add_autoregressive_gradient(b, J, [&](std::int32_t) { return s1; }, [&](std::int32_t) { return s2; }, gradient);
        case BaselinePriorKind::LogCommonPrecision:
            for (std::int32_t j = 0; j < J; ++j) gradient[j] += s2 * b[j];
            return;
        case BaselinePriorKind::LogPrecisions:
            for (std::int32_t j = 0; j < J; ++j) gradient[j] += r[j] * b[j];
            return;
        // vector1 holds means and vector2 precisions for this kind, not the shapes and inverse
        // scales they are for the gamma kinds.
        case BaselinePriorKind::LogPrecisionsMeans:
            for (std::int32_t j = 0; j < J; ++j) gradient[j] += r[j] * (b[j] - a[j]);
            return;
        case BaselinePriorKind::LogCovariance:
            return add_solved_gradient(prior->matrix, b, J, scratch, gradient);
        // The differences from the means go into a vector of their own, leaving b unchanged and
        // scratch free to receive the solution.
        case BaselinePriorKind::LogCovarianceMeans: {
            std::vector<double> centred(static_cast<std::size_t>(J));
            for (std::int32_t j = 0; j < J; ++j) centred[static_cast<std::size_t>(j)] = b[j] - a[j];
            return add_solved_gradient(prior->matrix, centred.data(), J, scratch, gradient);
        }
        default:
            return;
    }
}

namespace {

// The term of interval j's hazard v under a prior whose intervals are
// independent on the hazard scale (the improper prior and the gamma
// priors): -log of its density up to a constant.
double hazard_term_of_interval(const HazardPrior& prior, double v, std::int32_t j) {
    const double s1 = prior.scalar1, s2 = prior.scalar2;
    const double* a = prior.vector1;
    const double* r = prior.vector2;
    switch (prior.kind) {
        // This is the gamma term with shape 0 and inverse scale 0: 0 v - (0 - 1) log v = log v.
        case BaselinePriorKind::Improper: return std::log(v);
        case BaselinePriorKind::Gamma: return s2 * v - (s1 - 1.0) * std::log(v);
        case BaselinePriorKind::RelativeGamma: return s1 * v - (a[j] - 1.0) * std::log(v);
        case BaselinePriorKind::GammaInput: return r[j] * v - (a[j] - 1.0) * std::log(v);
        default: return 0.0;
    }
}

}  // namespace

// Returns the term up to a constant, so values are comparable within one prior but not between
// kinds.
double hazard_prior_term(const HazardPrior* prior, const double* b, std::int32_t J, double* scratch) {
    if (prior == nullptr || J == 0) return 0.0;
    const double s1 = prior->scalar1, s2 = prior->scalar2;
    const double* a = prior->vector1;
    const double* r = prior->vector2;
    double t = 0.0;
    switch (prior->kind) {
        case BaselinePriorKind::Improper:
        case BaselinePriorKind::Gamma:
        case BaselinePriorKind::RelativeGamma:
        case BaselinePriorKind::GammaInput:
            for (std::int32_t j = 0; j < J; ++j) t += hazard_term_of_interval(*prior, b[j], j);
            return t;
        case BaselinePriorKind::ArGammaInput:
            return autoregressive_term(b, J, [&](std::int32_t j) { return a[j]; }, [&](std::int32_t j) { return r[j]; });
        case BaselinePriorKind::ArGamma:
            return autoregressive_term(b, J, [&](std::int32_t) { return s1; }, [&](std::int32_t) { return s2; });
        case BaselinePriorKind::LogCommonPrecision:
            // The common precision is applied once after the loop: s2 = 4 and b = (1, 2) give 0.5
            // * 4 * 5 = 10.
            for (std::int32_t j = 0; j < J; ++j) t += b[j] * b[j];
            return 0.5 * s2 * t;
        case BaselinePriorKind::LogPrecisions:
            for (std::int32_t j = 0; j < J; ++j) t += r[j] * b[j] * b[j];
            return 0.5 * t;
        case BaselinePriorKind::LogPrecisionsMeans:
            for (std::int32_t j = 0; j < J; ++j) t += r[j] * (b[j] - a[j]) * (b[j] - a[j]);
            return 0.5 * t;
        case BaselinePriorKind::LogCovariance:
            // matrix has to be the Cholesky factor by now; the raw covariance would be solved
            // against without any error and give a wrong term.
            return half_norm_solved(prior->matrix, b, J, scratch);
        case BaselinePriorKind::LogCovarianceMeans: {
            std::vector<double> centred(static_cast<std::size_t>(J));
            for (std::int32_t j = 0; j < J; ++j) centred[static_cast<std::size_t>(j)] = b[j] - a[j];
            return half_norm_solved(prior->matrix, centred.data(), J, scratch);
        }
        default:
            return 0.0;
    }
}

// Gives the part of the prior's term that involves b_j, so when b_j alone changes, the difference
// of two results equals that of the full term at less cost. b[j] must already hold the value to
// evaluate, because the autoregressive factors read it from b.
double hazard_prior_term_of(const HazardPrior* prior, const double* b, std::int32_t J, std::int32_t j, double* scratch) {
    if (prior == nullptr || J == 0) return 0.0;
    const double s1 = prior->scalar1, s2 = prior->scalar2;
    const double* a = prior->vector1;
    const double* r = prior->vector2;
    const double v = b[j];
    // The factors of interval j and of the next one, which holds b_j too.
    auto links = [&](auto shape, auto rate) {
        // The last interval has no successor: with J = 3, j = 0 sums factors 0 and 1, while j = 2
        // takes factor 2 alone.
        return autoregressive_link(b, j, shape, rate) + (j + 1 < J ? autoregressive_link(b, j + 1, shape, rate) : 0.0);
    };
    switch (prior->kind) {
        case BaselinePriorKind::Improper:
        case BaselinePriorKind::Gamma:
        case BaselinePriorKind::RelativeGamma:
        case BaselinePriorKind::GammaInput: return hazard_term_of_interval(*prior, v, j);
        case BaselinePriorKind::ArGammaInput:
            return links([&](std::int32_t k) { return a[k]; }, [&](std::int32_t k) { return r[k]; });
        case BaselinePriorKind::ArGamma:
            return links([&](std::int32_t) { return s1; }, [&](std::int32_t) { return s2; });
        case BaselinePriorKind::LogCommonPrecision: return 0.5 * s2 * v * v;
        case BaselinePriorKind::LogPrecisions: return 0.5 * r[j] * v * v;
        case BaselinePriorKind::LogPrecisionsMeans: return 0.5 * r[j] * (v - a[j]) * (v - a[j]);
        case BaselinePriorKind::LogCovariance:
        // A covariance ties b_j to the other log hazards, so the whole term is recomputed,
        // including parts that do not change with b_j.
        case BaselinePriorKind::LogCovarianceMeans: return hazard_prior_term(prior, b, J, scratch);
        default: return 0.0;
    }
}

// Expresses the prior as a gamma factor in b_j where it has one. False means it has none, as with
// the priors on log hazards, whose density is not of gamma form in the hazard; out is reset even
// then. A null or uniform prior returns true with out at its defaults.
bool hazard_gamma_factor(const HazardPrior* prior, const double* b, std::int32_t J, std::int32_t j, HazardGammaFactor& out) {
    out = HazardGammaFactor{};
    if (prior == nullptr) return true;
    const double s1 = prior->scalar1, s2 = prior->scalar2;
    const double* a = prior->vector1;
    const double* r = prior->vector2;
    switch (prior->kind) {
        case BaselinePriorKind::Improper: out.shape = 0.0; return true;
        case BaselinePriorKind::Uniform: return true;
        case BaselinePriorKind::Gamma: out = {s1, s2, true}; return true;
        case BaselinePriorKind::RelativeGamma: out = {a[j], s1, true}; return true;
        case BaselinePriorKind::GammaInput: out = {a[j], r[j], true}; return true;
        case BaselinePriorKind::ArGammaInput:
        case BaselinePriorKind::ArGamma: {
            const bool common = prior->kind == BaselinePriorKind::ArGamma;
            const double rate = common ? s2 : r[j];
            // The inverse scale is divided by the previous hazard, as in autoregressive_link: 2
            // with b[j - 1] = 0.5 gives 4. The last member is true just for the final interval,
            // because earlier ones also appear in the next interval's factor, which is not a gamma
            // in b_j. The independent kinds set it to true, having no such link.
            out = {common ? s1 : a[j], j == 0 ? rate : rate / b[j - 1], j + 1 == J};
            return true;
        }
        default: return false;
    }
}

namespace {

// Logs no message itself; the constant false lets a reader end with return refuse(ctx).
bool refuse(ProcContext* ctx) {
    raise_return_code(ctx, kExitGroupUnfit);
    return false;
}

// The name of interval j's hazard, as the tables and data sets give it.
std::string hazard_name(std::int32_t j) { return "Lambda" + std::to_string(j + 1); }

// The SHAPE and ISCALE rows of the prior data set for the BY group into
// vector1 and vector2 (a later row of a type replaces an earlier one), then
// their checks: every non-positive shape is named before the first
// inverse-scale fault.
bool read_shapes_and_scales(ProcContext* ctx, HazardPrior* h, std::int32_t J) {
    const char* data = dataset_name(h->data);
    VariableList* reader = ctx->bayesSetup->hazardPriorReader;
    if (reader == nullptr) return refuse(ctx);
    // With BY variables the prior data set has to be moved to the group the input data is at, and
    // a group it lacks is an error. Without them the same rows serve again, so it is rewound.
    if (ctx->options.byVariableCount != 0) {
        if (xbysync(ctx->options.inputData, h->data) != 0) {
            xpmlog(msg::kHazardPriorNoGroup, {data});
            return refuse(ctx);
        }
    } else {
        xbyrwnd(h->data, kRewindGroup);
    }
    // Slot 0 takes the row's type as text and slots 1 to J the values, hence the extra place and
    // the row.data() + 1 below.
    std::vector<double> row(static_cast<std::size_t>(J) + 1);
    bool shapes = false, scales = false;
    while (next_group_observation(h->data) != 0) {
        // Cleared for each observation so that nothing carries over from the row before. The
        // blanks have to follow the fill, which would otherwise overwrite the type's slot.
        std::fill(row.begin(), row.end(), missing_value());
        std::memset(row.data(), ' ', kTypeBytes);
        xyvget(reader, row.data());
        // One byte longer than the field and zeroed, so the text is terminated even when it fills
        // all eight bytes.
        char type[kTypeBytes + 1] = {};
        std::memcpy(type, row.data(), kTypeBytes);
        for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Compares the leading letters after upper-casing, so shape and Shape match and trailing
        // blanks do not matter. Rows of other types are skipped.
        if (std::strncmp(type, "SHAPE", 5) == 0) {
            std::copy_n(row.data() + 1, J, h->vector1);
            shapes = true;
        } else if (std::strncmp(type, "ISCALE", 6) == 0) {
            std::copy_n(row.data() + 1, J, h->vector2);
            scales = true;
        }
    }
    // Every non-positive shape is named; of the inverse scales the first.
    auto check = [&](bool seen, const double* v, Message none, Message missing, Message notPositive, bool every) {
        // The comma logs the message and then yields false. An absent row and missing values are
        // dealt with first, so the loop below compares real numbers alone.
        if (!seen) return xpmlog(none, {data}), false;
        if (wzmisn(v, J) != 0) return xpmlog(missing, {data}), false;
        bool fine = true;
        // For v = (1, 0, -2), every = true names Lambda2 and Lambda3, while every = false stops
        // after Lambda2.
        for (std::int32_t j = 0; j < J && (fine || every); ++j) {
            if (v[j] > 0.0) continue;
            const std::string name = hazard_name(j);
            xpmlog(notPositive, {v[j], static_cast<int>(name.size()), name.c_str(), data});
            fine = false;
        }
        return fine;
    };
    const bool shapesFine = check(shapes, h->vector1, msg::kHazardPriorNoShape, msg::kHazardPriorShapeMissing,
                                  msg::kHazardPriorShapeNotPositive, true);
    const bool scalesFine = check(scales, h->vector2, msg::kHazardPriorNoIscale, msg::kHazardPriorIscaleMissing,
                                  msg::kHazardPriorIscaleNotPositive, false);
    // Both checks have run by now, so one run reports faults in the shapes and in the inverse
    // scales; calling them inside the && would skip the second after a bad shape.
    const bool ok = shapesFine && scalesFine;
    return ok || refuse(ctx);
}

// A log-hazard prior data set's row as the group's J log hazards: the
// reader leaves Alpha1 .. in the row's leading places.
void leading_log_hazards(const ProcContext* ctx, const double* row, double* values) {
    std::copy_n(row, group_piece_count(ctx), values);
}

// The log-hazard prior of the group from its data set's MEAN, PRECISION,
// VAR and COV rows, read as a coefficient prior's
// (bayes/priors/prior_data_set.h) over Alpha1 .. AlphaJ: independent normals (precisions, means) or a
// multivariate normal (covariance, means), factored before sampling.
bool read_log_hazard_data_set(ProcContext* ctx, const BayesRun& run, HazardPrior* h, std::int32_t J) {
    PriorCoefficients set;
    set.count = J;
    set.names = run.piecewise.names;
    set.row = run.sampleRow;
    set.rowLength = J;
    set.map = &leading_log_hazards;
    set.data = h->data;
    set.reader = ctx->bayesSetup->hazardPriorReader;
    set.named = ctx->bayesSetup->hazardPriorNameVar != 0;
    PriorRows rows;
    // The null test comes first so that the read is not tried without a reader.
    if (set.reader == nullptr || read_prior_data_set(ctx, set, rows) != 0) return refuse(ctx);
    h->vector1 = rows.means;
    h->vector2 = rows.precisions;
    h->matrix = rows.covariance;
    const bool means = rows.means != nullptr;
    // A covariance takes precedence over precisions. The kind records which arrays exist: without
    // means vector1 is null, and the kinds chosen then do not read it. matrix is still the
    // covariance at this point.
    if (rows.covariance != nullptr) h->kind = means ? BaselinePriorKind::LogCovarianceMeans : BaselinePriorKind::LogCovariance;
    else h->kind = means ? BaselinePriorKind::LogPrecisionsMeans : BaselinePriorKind::LogPrecisions;
    return true;
}

}  // namespace

bool log_hazard_covariance(const HazardPrior* h) {
    return h != nullptr && (h->kind == BaselinePriorKind::LogCovariance || h->kind == BaselinePriorKind::LogCovarianceMeans);
}

std::int32_t factor_log_hazard_prior(ProcContext* ctx, BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    HazardPrior* h = run.hazardPrior;
    // Must run once per group after the prior is read, since the factor replaces the covariance in
    // h->matrix.
    if (b->piecesAsked == 0 || !log_hazard_covariance(h)) return 0;
    return ComputeCholeskyFactor(ctx, h->matrix, group_piece_count(ctx), dataset_name(h->data));
}

// mle holds J hazard estimates and is read for the relative gamma prior alone. mleStatus may be
// null, and then no interval is treated as empty.
std::int32_t GetHazardPrior(ProcContext* ctx, BayesRun& run, const double* mle, const char* mleStatus) {
    HazardPrior* h = run.hazardPrior;
    if (h == nullptr) return 0;
    const std::int32_t J = group_piece_count(ctx);
    h->vector1 = J > 0 ? pool_new<double>(ctx->host.groupPool, J) : nullptr;
    h->vector2 = J > 0 ? pool_new<double>(ctx->host.groupPool, J) : nullptr;
    for (double* v : {h->vector1, h->vector2})
        if (v != nullptr) std::fill_n(v, J, missing_value());
    // The cast carries the number over unchanged, so the enumerators of the two types have to keep
    // matching values.
    h->kind = static_cast<BaselinePriorKind>(static_cast<std::int32_t>(h->hazardKind));
    bool ok = true;
    switch (h->kind) {
        case BaselinePriorKind::GammaInput:
        case BaselinePriorKind::ArGammaInput:
            ok = read_shapes_and_scales(ctx, h, J);
            break;
        case BaselinePriorKind::Gamma:
            // Missing is tested first so that it gets its own message. Writing !(x > 0) instead of
            // x <= 0 also catches a NaN.
            if (is_missing(h->scalar1) || is_missing(h->scalar2)) xpmlog(msg::kGammaPriorMissing), ok = false;
            else if (!(h->scalar1 > 0.0) || !(h->scalar2 > 0.0)) xpmlog(msg::kGammaPriorNotPositive), ok = false;
            break;
        case BaselinePriorKind::RelativeGamma:
            if (is_missing(h->scalar1)) xpmlog(msg::kRelativeShapeMissing), ok = false;
            else if (!(h->scalar1 > 0.0)) xpmlog(msg::kRelativeShapeNonPositive), ok = false;
            for (std::int32_t j = 0; ok && j < J; ++j) {
                double base = mle[j];
                // An interval without events has no usable estimate, so the fixed one stands in
                // and the log gives the resulting shape: scalar1 = 10 yields 0.001.
                if (mleStatus != nullptr && mleStatus[j] == '2') {
                    base = kEmptyIntervalHazard;
                    xpmlog(msg::kRelativeGammaEmptyInterval, {j + 1, h->scalar1 * base});
                }
                // With scalar1 as the inverse scale too, the prior's mean is the estimate itself
                // and a larger scalar1 tightens it: 10 and an estimate of 0.02 give shape 0.2,
                // mean 0.02 and variance 0.002.
                h->vector1[j] = h->scalar1 * base;
            }
            h->vector2 = nullptr;
            break;
        default:
            break;
    }
    return ok ? 0 : (refuse(ctx), 1);
}

std::int32_t tvgbglhp(ProcContext* ctx, BayesRun& run, const double* mleStdErr) {
    HazardPrior* h = run.hazardPrior;
    if (h == nullptr) return 0;
    const std::int32_t J = group_piece_count(ctx);
    switch (h->logHazardKind) {
        case LogHazardPriorKind::NormalVariance:
            // scalar1 is the variance given and scalar2 the precision the evaluators read: 4
            // becomes 0.25.
            h->scalar2 = h->scalar1 <= kTinyVariance ? kCappedPrecision : 1.0 / h->scalar1;
            h->kind = BaselinePriorKind::LogCommonPrecision;
            return 0;
        case LogHazardPriorKind::NormalRelativeVariance:
            h->vector2 = J > 0 ? pool_new<double>(ctx->host.groupPool, J) : nullptr;
            for (std::int32_t j = 0; j < J; ++j) {
                // The precision is derived from the standard error, so a missing one ends the
                // setup at the first such interval.
                if (is_missing(mleStdErr[j])) {
                    xpmlog(msg::kLogHazardRelativeVarianceMissing, {j + 1});
                    refuse(ctx);
                    return 1;
                }
                // The variance is scalar1 times the squared standard error: 10 and 0.5 give 2.5,
                // so the precision is 0.4.
                const double x = h->scalar1 * mleStdErr[j] * mleStdErr[j];
                h->vector2[j] = x < kTinyVariance ? kCappedPrecision : 1.0 / x;
            }
            h->kind = BaselinePriorKind::LogPrecisions;
            return 0;
        case LogHazardPriorKind::NormalInput:
            // The reader sets h->kind itself, because it depends on which rows the data set has.
            return read_log_hazard_data_set(ctx, run, h, J) ? 0 : 1;
        default:
            // Has no case in the evaluators, so it adds nothing to the term, gradient or
            // curvature.
            h->kind = BaselinePriorKind::LogUniform;
            return 0;
    }
}

}  // namespace tavro
