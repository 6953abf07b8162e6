#include "bayes/coefficient_prior.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "bayes/bayes_names.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/messages.h"
#include "host/packed.h"
#include "host/missing.h"
#include "host/services.h"
#include "linalg/dense/packed_matrix.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

// The guards of reciprocals: a variance this small or smaller becomes the
// capped precision.
constexpr double kTinyVariance = 1.491668147e-154;
constexpr double kCappedPrecision = 6.703903961555868e153;
constexpr double kHugePrecision = 1.3407807929943e154;
// What a missing value of a COEFFPRIOR= row means.
constexpr double kMissingPrecision = 1e-06;
constexpr double kMissingVariance = 1e6;
// The agreement asked of a covariance given in both triangles: within this
// many standard deviations, or absolutely when a variance is missing.
constexpr double kMirrorTolerance = 0.0001;
constexpr double kMirrorAbsolute = 1e-8;
constexpr double kTinyDiagonal = 1e-12;
constexpr double kTinyDeviation = 1e-06;
constexpr std::int32_t kPriorFailure = 108;
constexpr std::int32_t kTypeBytes = 8;

double precision_of_variance(double v) { return v <= kTinyVariance ? kCappedPrecision : 1.0 / v; }

// The observation types of a COEFFPRIOR= data set, by their leading letters.
enum class PriorRow { Other, Mean, Precision, Variance, Covariance };

PriorRow row_type(const char* type) {
    auto begins = [&](const char* word) { return std::strncmp(type, word, std::strlen(word)) == 0; };
    if (begins("MEAN")) return PriorRow::Mean;
    if (begins("PRECISIO")) return PriorRow::Precision;
    if (begins("VAR")) return PriorRow::Variance;
    if (begins("COV")) return PriorRow::Covariance;
    return PriorRow::Other;
}

// The prior data set read for one BY group: m covered parameters, the
// packed covariance and the precision and mean vectors, all missing at the
// start; the counts of each row type.
struct PriorRead {
    std::int32_t m = 0;
    double* covariance = nullptr;
    double* precisions = nullptr;
    double* means = nullptr;
    std::int32_t meanRows = 0, precisionRows = 0, varianceRows = 0, covarianceRows = 0;
};

bool fail(ProcContext* ctx, Message m, const char* data) {
    xpmlog(m, {MsgArg(data)});
    raise_return_code(ctx, kPriorFailure);
    return false;
}

// The row of a COV observation: by _NAME_ (case and trailing blanks aside)
// among the group's parameters, else the COV rows in order; -1 to skip it.
std::int32_t covariance_row(const ProcContext* ctx, const PriorRead& r, bool named) {
    if (!named) return r.covarianceRows;
    const char* name = ctx->report.textBuffer;
    const std::int32_t length = wzstrip(name, wzstlen(name));
    if (length <= 0) return -1;
    const ParameterName* names = ctx->design.groupParameterNames;
    for (std::int32_t k = 0; k < r.m; ++k)
        if (wzstcmn(names[k].text, static_cast<std::int32_t>(names[k].length), name, length) == 0) return k;
    return -1;
}

// One COV row v at row r: stores the estimated columns' values, checking
// each against the element already stored from its mirrored row.
bool take_covariance_row(ProcContext* ctx, PriorRead& r, std::int32_t row, const double* v, const char* data) {
    const char* status = ctx->requests.bayes->parameterStatus;
    if (row < 0 || row >= r.m || status[row] != '1') return true;
    for (std::int32_t c = 0; c < r.m; ++c) {
        if (status[c] != '1' || is_missing(v[c])) continue;
        double& element = r.covariance[packed_index_sym(row, c)];
        if (!is_missing(element) && c != row) {
            const double dr = v[row], dc = r.covariance[packed_index_sym(c, c)];
            const double sr = is_missing(dr) || dr <= kTinyDiagonal ? kTinyDeviation : std::sqrt(dr);
            const double sc = is_missing(dc) || dc <= kTinyDiagonal ? kTinyDeviation : std::sqrt(dc);
            const bool either = is_missing(dr) || is_missing(dc);
            const double gap = std::fabs(element - v[c]);
            if (either ? gap >= kMirrorAbsolute : gap >= kMirrorTolerance * sr * sc) {
                const ParameterName& a = ctx->design.groupParameterNames[c];
                const ParameterName& b = ctx->design.groupParameterNames[row];
                xpmlog(msg::kPriorCovarianceAsymmetric,
                       {MsgArg(data), MsgArg(static_cast<int>(a.length)), MsgArg(a.text, a.length),
                        MsgArg(static_cast<int>(b.length)), MsgArg(b.text, b.length)});
                raise_return_code(ctx, kPriorFailure);
                return false;
            }
        }
        element = v[c];
    }
    return true;
}

// Copies a row's m values into target, a missing value becoming fill.
void take_vector(const double* v, std::int32_t m, double* target, double fill) {
    for (std::int32_t k = 0; k < m; ++k) target[k] = is_missing(v[k]) ? fill : v[k];
}

// Reads the group's observations of COEFFPRIOR= into r.
bool read_prior_rows(ProcContext* ctx, PriorRead& r, const char* data) {
    BayesRecord* b = ctx->requests.bayes;
    DataSet* ds = b->coeffPriorData;
    const bool byGroups = ctx->options.byVariableCount != 0;
    if (byGroups) {
        if (xbysync(ctx->options.inputData, ds) != 0) return fail(ctx, msg::kPriorNoGroup, data);
    } else {
        xbyrwnd(ds, kRewindGroup);
    }
    const std::int32_t stepCount = b->setupTotal;
    std::vector<double> values(static_cast<std::size_t>(r.m));
    char type[kTypeBytes + 1];
    while (true) {
        std::fill(b->sampleRow, b->sampleRow + stepCount, missing_value());
        std::memset(ctx->report.textBuffer, ' ', sizeof ctx->report.textBuffer - 1);
        ctx->report.textBuffer[sizeof ctx->report.textBuffer - 1] = '\0';
        std::memset(type, ' ', sizeof type);
        if (next_group_observation(ds) == 0) break;
        xyvget(b->coeffPriorReader, type);
        type[kTypeBytes] = '\0';
        wztxxlt(2, type, type, kTypeBytes);
        copySync(ctx, b->sampleRow, values.data());
        switch (row_type(type)) {
        case PriorRow::Covariance:
            if (!take_covariance_row(ctx, r, covariance_row(ctx, r, b->coeffPriorNameVar != 0), values.data(), data))
                return false;
            ++r.covarianceRows;
            break;
        case PriorRow::Precision:
            ++r.precisionRows;
            take_vector(values.data(), r.m, r.precisions, kMissingPrecision);
            break;
        case PriorRow::Variance:
            ++r.varianceRows;
            take_vector(values.data(), r.m, r.precisions, kMissingVariance);
            break;
        case PriorRow::Mean:
            ++r.meanRows;
            take_vector(values.data(), r.m, r.means, 0.0);
            break;
        case PriorRow::Other:
            break;
        }
    }
    return true;
}

// The kind of the rows read, and its checks.
bool resolve_prior_rows(ProcContext* ctx, PriorRead& r, const char* data) {
    BayesRecord* b = ctx->requests.bayes;
    const bool withMeans = r.meanRows == 1;
    if (r.meanRows > 1) return fail(ctx, msg::kPriorMeanRows, data);
    const bool p = r.precisionRows > 0, v = r.varianceRows > 0, c = r.covarianceRows > 0;
    if (p && v && c) return fail(ctx, msg::kPriorAllKinds, data);
    if (p && v) return fail(ctx, msg::kPriorPrecisionAndVar, data);
    if (p && c) return fail(ctx, msg::kPriorPrecisionAndCov, data);
    if (v && c) return fail(ctx, msg::kPriorVarAndCov, data);
    b->coeffMeans = withMeans ? r.means : nullptr;
    if (p || v) {
        if (r.precisionRows > 1) return fail(ctx, msg::kPriorPrecisionRows, data);
        if (r.varianceRows > 1) return fail(ctx, msg::kPriorVarRows, data);
        for (std::int32_t k = 0; k < r.m; ++k) {
            if (r.precisions[k] <= 0) return fail(ctx, p ? msg::kPriorPrecisionNotPositive : msg::kPriorVarianceNotPositive, data);
            if (v) r.precisions[k] = r.precisions[k] <= kTinyVariance ? kHugePrecision : 1.0 / r.precisions[k];
        }
        b->coeffPrecisions = r.precisions;
        b->coeffKind = withMeans ? CoeffKind::PrecisionsMeans : CoeffKind::Precisions;
        return true;
    }
    if (!c) return fail(ctx, msg::kPriorWithoutRows, data);
    for (std::int32_t i = 0; i < r.m; ++i)
        for (std::int32_t j = 0; j <= i; ++j) {
            double& e = r.covariance[packed_index_sym(i, j)];
            if (is_missing(e)) e = i == j ? kMissingVariance : 0.0;
        }
    b->coeffPrecisions = nullptr;
    b->coeffCovariance = r.covariance;
    b->coeffKind = withMeans ? CoeffKind::CovarianceMeans : CoeffKind::Covariance;
    return true;
}

std::int32_t prior_from_data_set(ProcContext* ctx) {
    BayesRecord* b = ctx->requests.bayes;
    PriorRead r;
    r.m = ctx->design.parameterCount;
    const std::int64_t packedCount = static_cast<std::int64_t>(r.m) * (r.m + 1) / 2;
    r.covariance = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(packedCount, 1));
    r.precisions = pool_new<double>(ctx->host.groupPool, std::max(2 * r.m, 1));
    r.means = r.precisions + r.m;
    std::fill(r.covariance, r.covariance + packedCount, missing_value());
    std::fill(r.precisions, r.precisions + 2 * r.m, missing_value());
    const char* data = dataset_name(b->coeffPriorData);
    if (data == nullptr) data = "";
    if (!read_prior_rows(ctx, r, data) || !resolve_prior_rows(ctx, r, data)) return 1;
    return 0;
}

// The prior's row of the CoeffPrior table for parameter k.
void fill_prior_row(const BayesRecord* b, std::int32_t k, std::int32_t p, double* mean, double* precision) {
    *mean = b->coeffMeans != nullptr ? b->coeffMeans[k] : 0.0;
    switch (b->coeffKind) {
    case CoeffKind::CommonPrecision: *precision = b->coeffPrecision; break;
    case CoeffKind::Precisions:
    case CoeffKind::PrecisionsMeans: *precision = b->coeffPrecisions[k]; break;
    case CoeffKind::Covariance:
    case CoeffKind::CovarianceMeans:
        for (std::int32_t j = 0; j < p; ++j) b->sampleRow[j] = b->coeffCovariance[packed_index_sym(k, j)];
        break;
    default: break;
    }
}

bool covariance_kind(CoeffKind k) { return k == CoeffKind::Covariance || k == CoeffKind::CovarianceMeans; }

}  // namespace

std::int32_t GetCoeffPrior(ProcContext* ctx) {
    BayesRecord* b = ctx->requests.bayes;
    b->logHazInCoeffPrior = 0;
    const std::int32_t p = ctx->design.parameterCount;
    switch (b->coeffPriorKind) {
    case CoeffPriorKind::Variance:
        b->coeffPrecision = precision_of_variance(b->coeffPriorVariance);
        b->coeffKind = CoeffKind::CommonPrecision;
        return 0;
    case CoeffPriorKind::RelativeVariance: {
        b->coeffKind = CoeffKind::Precisions;
        b->coeffPrecisions = pool_new<double>(ctx->host.groupPool, std::max(p, 1));
        for (std::int32_t i = 0; i < p; ++i) {
            const double x = b->coeffPriorVariance * b->mleCovariance[packed_index_sym(i, i)];
            b->coeffPrecisions[i] = x >= kTinyVariance ? 1.0 / x : kCappedPrecision;
        }
        return 0;
    }
    case CoeffPriorKind::Unset:
        b->coeffKind = CoeffKind::Uniform;
        return 0;
    case CoeffPriorKind::Input:
        break;
    }
    return prior_from_data_set(ctx);
}

void SetCoeffPriorTable(ProcContext* ctx) {
    BayesRecord* b = ctx->requests.bayes;
    const std::int32_t p = ctx->design.parameterCount, n = b->parameterTotal;
    Message label = msg::label::kUniformCoeffPriorTitle;
    if (covariance_kind(b->coeffKind)) label = msg::label::kNormalCoeffPriorTitle;
    else if (b->coeffKind != CoeffKind::Uniform) label = msg::label::kIndepNormalCoeffPriorTitle;
    OutputObject* o = create_data_object(ctx->report.outputManager, &b->coeffPriorObject, literal_text("CoeffPrior"),
                                         label_text(label), 1);
    add_column(o, text_column("Parameter", std::max(9, ctx->design.parameterNameWidth), ctx->report.labelBuffer));
    if (b->coeffKind == CoeffKind::Uniform) {
        add_column(o, text_column("Prior", 8, ctx->report.textBuffer));
    } else if (!covariance_kind(b->coeffKind)) {
        add_column(o, number_column("Mean", &b->sampleRow[n]));
        add_column(o, number_column("Precision", &b->sampleRow[n + 1]));
    } else {
        add_column(o, number_column("Mean", &b->sampleRow[n]));
        for (std::int32_t j = 0; j < p; ++j) {
            const ParameterName& name = ctx->design.groupParameterNames[j];
            ColumnSpec c;
            c.name = kvttxt(name.text, name.length);
            c.label = c.name;
            c.storage = &b->sampleRow[j];
            c.generic = literal_text("GenericVariable");
            add_column(o, c);
        }
    }
    end_columns(o);
}

void PrintCoeffPrior(ProcContext* ctx) {
    BayesRecord* b = ctx->requests.bayes;
    const std::int32_t p = ctx->design.parameterCount, n = b->parameterTotal;
    const char* templatePath = "Stat.Tavro.UniformCoeffPrior";
    if (covariance_kind(b->coeffKind)) templatePath = "Stat.Tavro.NormalCoeffPrior";
    else if (b->coeffKind != CoeffKind::Uniform) templatePath = "Stat.Tavro.IndepNormalCoeffPrior";
    begin_table(ctx, b->coeffPriorObject, templatePath);
    const std::int32_t width = std::max(9, ctx->design.parameterNameWidth);
    for (std::int32_t k = 0; k < p; ++k) {
        const ParameterName& name = ctx->design.groupParameterNames[k];
        wzstmov(name.text, static_cast<std::int32_t>(name.length), ctx->report.labelBuffer, width);
        wzstmov("Constant", 8, ctx->report.textBuffer, 8);
        fill_prior_row(b, k, p, &b->sampleRow[n], &b->sampleRow[n + 1]);
        add_table_row(b->coeffPriorObject);
    }
    finish_table(ctx, b->coeffPriorObject);
}

std::int32_t ComputeCholeskyFactor(ProcContext* ctx, double* covariance, std::int32_t n, const char* dataName) {
    const double tolerance = ctx->model.singular;
    for (std::int32_t i = 0; i < n; ++i) {
        if (zchol(i, covariance, tolerance) < tolerance) {
            xpmlog(msg::kPriorNotPositiveDefinite, {MsgArg(dataName != nullptr ? dataName : "")});
            raise_return_code(ctx, kPriorFailure);
            return 1;
        }
    }
    return 0;
}

double coefficient_prior_term(const BayesRecord& b, const double* v, std::int32_t n, double* work) {
    double sum = 0.0;
    switch (b.coeffKind) {
    case CoeffKind::CommonPrecision:
    case CoeffKind::WholeCommonPrecision:
        for (std::int32_t j = 0; j < n; ++j) sum += v[j] * v[j];
        return 0.5 * b.coeffPrecision * sum;
    case CoeffKind::Precisions:
    case CoeffKind::WholePrecisions:
        for (std::int32_t j = 0; j < n; ++j) sum += b.coeffPrecisions[j] * v[j] * v[j];
        return 0.5 * sum;
    case CoeffKind::PrecisionsMeans:
    case CoeffKind::WholePrecisionsMeans:
        for (std::int32_t j = 0; j < n; ++j) {
            const double d = v[j] - b.coeffMeans[j];
            sum += b.coeffPrecisions[j] * d * d;
        }
        return 0.5 * sum;
    case CoeffKind::Covariance:
    case CoeffKind::CovarianceMeans:
    case CoeffKind::WholeCovariance:
    case CoeffKind::WholeCovarianceMeans: {
        const bool means = b.coeffKind == CoeffKind::CovarianceMeans || b.coeffKind == CoeffKind::WholeCovarianceMeans;
        for (std::int32_t j = 0; j < n; ++j) work[j] = means ? v[j] - b.coeffMeans[j] : v[j];
        zchol2(n, b.coeffCovariance, work);
        for (std::int32_t j = 0; j < n; ++j) sum += work[j] * work[j];
        return 0.5 * sum;
    }
    case CoeffKind::Uniform:
        break;
    }
    return 0.0;
}

namespace {

// The precision-weighted combination of an estimate x with spread e and a
// normal prior of mean mu: by its precision tau, or by its variance v.
void combine_precision(double& x, double& e, double tau, double mu) {
    const double e2 = e * e;
    const double h = 1.0 / (1.0 + tau * e2);
    x = (x + tau * e2 * mu) * h;
    e = std::sqrt(e2 * h);
}

void combine_variance(double& x, double& e, double v, double mu) {
    const double e2 = e * e;
    if (v <= e2) {
        const double h = 1.0 / (v / e2 + 1.0);
        x = ((v / e2) * x + mu) * h;
        e = std::sqrt(v * h);
    } else {
        const double h = 1.0 / (e2 / v + 1.0);
        x = (x + (e2 / v) * mu) * h;
        e = std::sqrt(e2 * h);
    }
}

// The baseline prior's part of the start: on the log scale each gamma
// prior Gamma(a, r) of a hazard stands as a normal of mean log(a / r) and
// variance 1 / a (the autoregressive ones scaled by the previous
// interval's estimated hazard), each normal log-hazard prior as itself.
void combine_baseline_prior(const BayesRecord* b, double* x, double* e) {
    const HazardPrior* h = b->hazardPrior;
    const std::int32_t J = b->pieceCount;
    if (h == nullptr || J == 0) return;
    const double* hazards = b->mle;  // the estimates before the start replaces them
    for (std::int32_t i = 0; i < J; ++i) {
        switch (h->kind) {
            case BaselinePriorKind::Gamma: combine_variance(x[i], e[i], 1.0 / h->scalar1, std::log(h->scalar1 / h->scalar2)); break;
            case BaselinePriorKind::RelativeGamma:
                combine_variance(x[i], e[i], 1.0 / h->vector1[i], std::log(h->vector1[i] / h->scalar1));
                break;
            case BaselinePriorKind::GammaInput:
                combine_variance(x[i], e[i], 1.0 / h->vector1[i], std::log(h->vector1[i] / h->vector2[i]));
                break;
            case BaselinePriorKind::ArGammaInput: {
                const double base = i == 0 ? 1.0 : hazards[i - 1];
                combine_variance(x[i], e[i], 1.0 / h->vector1[i], std::log(h->vector1[i] * base / h->vector2[i]));
                break;
            }
            case BaselinePriorKind::ArGamma: {
                const double base = i == 0 ? 1.0 : hazards[i - 1];
                combine_variance(x[i], e[i], 1.0 / h->scalar1, std::log(h->scalar1 * base / h->scalar2));
                break;
            }
            case BaselinePriorKind::LogCommonPrecision: combine_precision(x[i], e[i], h->scalar2, 0.0); break;
            case BaselinePriorKind::LogPrecisions: combine_precision(x[i], e[i], h->vector2[i], 0.0); break;
            case BaselinePriorKind::LogPrecisionsMeans: combine_precision(x[i], e[i], h->vector2[i], h->vector1[i]); break;
            default: break;
        }
    }
}

}  // namespace

void PostMle(BayesRecord* b) {
    const std::int32_t n = b->parameterTotal, f = b->pieceCount;
    double* x = b->sampleRow;
    double* e = b->sampleRow + n;
    std::copy(b->mle, b->mle + n, x);
    std::copy(b->mleStdErr, b->mleStdErr + n, e);
    // The hazards' centre moves to the log scale, where the sampler's
    // envelopes are built.
    if (b->logHazardScale == 0)
        for (std::int32_t i = 0; i < f; ++i) {
            e[i] /= x[i];
            x[i] = std::log(x[i]);
        }
    const bool whole = static_cast<std::int32_t>(b->coeffKind) > 10;
    const std::int32_t first = whole ? 0 : f;
    auto with_precision = [&](std::int32_t i, double tau, double mu) { combine_precision(x[i], e[i], tau, mu); };
    auto with_variance = [&](std::int32_t i, double v, double mu) { combine_variance(x[i], e[i], v, mu); };
    for (std::int32_t i = first; i < n; ++i) {
        const std::int32_t k = i - first;
        switch (b->coeffKind) {
        case CoeffKind::CommonPrecision:
            if (b->parameterStatus[i] == '1') with_precision(i, b->coeffPrecision, 0.0);
            break;
        case CoeffKind::WholeCommonPrecision: with_precision(i, b->coeffPrecision, 0.0); break;
        case CoeffKind::Precisions:
        case CoeffKind::WholePrecisions: with_precision(i, b->coeffPrecisions[k], 0.0); break;
        case CoeffKind::PrecisionsMeans:
        case CoeffKind::WholePrecisionsMeans: with_precision(i, b->coeffPrecisions[k], b->coeffMeans[k]); break;
        case CoeffKind::Covariance:
        case CoeffKind::WholeCovariance: with_variance(i, b->coeffCovariance[packed_index_sym(k, k)], 0.0); break;
        case CoeffKind::CovarianceMeans:
        case CoeffKind::WholeCovarianceMeans: with_variance(i, b->coeffCovariance[packed_index_sym(k, k)], b->coeffMeans[k]); break;
        case CoeffKind::Uniform: break;
        }
    }
    combine_baseline_prior(b, x, e);
    std::copy(x, x + n, b->mle);
    std::copy(e, e + n, b->mleStdErr);
}

}  // namespace tavro
