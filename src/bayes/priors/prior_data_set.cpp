/*
 * Turns one BY group's observations of a normal prior data set into either precisions or a packed
 * covariance, with optional means. The rows are first gathered into pool arrays that start out
 * missing, where a missing cell means that no row has given it yet; once the last row is read, the
 * row counts decide the form, mixtures are refused and the remaining gaps are filled. The result
 * then goes into the run's coefficient prior, and only after that can it be split between leading
 * and regression coefficients, because the split moves that prior's pointers. Each failure logs
 * its message before the caller sees 1.
 */
#include "bayes/priors/prior_data_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bayes/bayes_end.h"
#include "bayes/bayes_names.h"
#include "bayes/bayes_run.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/data_set.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

// A variance at or below the first bound takes the second as its precision, so that a reciprocal
// near 0 cannot overflow. Just above the bound 1 / v is about 6.7e153, of the same order.
constexpr double kTinyVariance = 1.491668147e-154;
constexpr double kHugePrecision = 1.3407807929943e154;
// What a missing value of a prior row means.
constexpr double kMissingPrecision = 1e-06;
// The reciprocal of kMissingPrecision: a missing value carries the same weak information in a VAR
// row as in a PRECISIO row.
constexpr double kMissingVariance = 1e6;
// The agreement asked of a covariance given in both triangles: within this
// many standard deviations, or absolutely when a variance is missing.
constexpr double kMirrorTolerance = 0.0001;
constexpr double kMirrorAbsolute = 1e-8;
// A diagonal at or below this, negative or missing counts as a standard deviation of 1e-6, the
// square root of the bound, so the mirror tolerance never reaches 0 and sqrt never sees a
// negative.
constexpr double kTinyDiagonal = 1e-12;
constexpr double kTinyDeviation = 1e-06;
// The type is cut to this length, which is why row_type looks for PRECISIO and not the whole word.
constexpr std::int32_t kTypeBytes = 8;

// The observation types of a prior data set, by their leading letters.
enum class PriorRow { Other, Mean, Precision, Variance, Covariance };

// Tests prefixes in capitals, so VAR and VARIANCE are the same type. A type that matches no word
// is Other, and its row is passed over without a message.
PriorRow row_type(const char* type) {
    auto begins = [&](const char* word) { return std::strncmp(type, word, std::strlen(word)) == 0; };
    if (begins("MEAN")) return PriorRow::Mean;
    if (begins("PRECISIO")) return PriorRow::Precision;
    if (begins("VAR")) return PriorRow::Variance;
    if (begins("COV")) return PriorRow::Covariance;
    return PriorRow::Other;
}

// The data set read for one BY group: the packed covariance and the
// precision and mean vectors, all missing at the start; the counts of each
// row type.
struct PriorRead {
    std::int32_t m = 0;
    double* covariance = nullptr;
    // Holds the variances instead when the row is VAR, until resolve_prior_rows inverts them in
    // place.
    double* precisions = nullptr;
    double* means = nullptr;
    std::int32_t meanRows = 0, precisionRows = 0, varianceRows = 0, covarianceRows = 0, matchedCovarianceRows = 0;
};

bool fail(ProcContext* ctx, Message m, const char* data) {
    stop_group(ctx, kExitGroupUnfit, m, {MsgArg(data)});
    return false;
}

bool in_model(const PriorCoefficients& set, std::int32_t k) { return set.status == nullptr || set.status[k] == '1'; }

// The coefficient of a COV observation: by _NAME_ (case and trailing blanks
// aside) among the coefficients, else the COV rows in order; -1 to skip it.
std::int32_t covariance_row(const ProcContext* ctx, const PriorCoefficients& set, const PriorRead& r, bool named) {
    // The count of COV rows before this one is its place: the first gets 0. Rows past the last
    // coefficient get a place of m or more, which take_covariance_row ignores.
    if (!named) return r.covarianceRows;
    const char* name = ctx->report.textBuffer;
    const std::int32_t length = wzstrip(name, wzstlen(name));
    if (length <= 0) return -1;
    for (std::int32_t k = 0; k < set.count; ++k)
        if (wzstcmn(set.names[k].text, static_cast<std::int32_t>(set.names[k].length), name, length) == 0) return k;
    return -1;
}

// One COV row v at row r: stores the model's columns' values, checking each
// against the element already stored from its mirrored row.
bool take_covariance_row(ProcContext* ctx, const PriorCoefficients& set, PriorRead& r, std::int32_t row, const double* v,
                         const char* data) {
    // A row without a usable place is skipped, not an error. Cells of coefficients outside the
    // model stay missing and later become variance 1e6 and covariance 0.
    if (row < 0 || row >= r.m || !in_model(set, row)) return true;
    for (std::int32_t c = 0; c < r.m; ++c) {
        if (!in_model(set, c) || is_missing(v[c])) continue;
        // Cells (row, c) and (c, row) share one element, so a value already here came from an
        // earlier row. Missing values are skipped above, so one triangle alone is enough.
        double& element = r.covariance[packed_index_sym(row, c)];
        if (!is_missing(element) && c != row) {
            // The row's own variance is taken from v, as its diagonal is stored only when the loop
            // reaches c == row; the other one must come from storage.
            const double dr = v[row], dc = r.covariance[packed_index_sym(c, c)];
            const double sr = is_missing(dr) || dr <= kTinyDiagonal ? kTinyDeviation : std::sqrt(dr);
            const double sc = is_missing(dc) || dc <= kTinyDiagonal ? kTinyDeviation : std::sqrt(dc);
            const bool either = is_missing(dr) || is_missing(dc);
            const double gap = std::fabs(element - v[c]);
            // With variances 4 and 9 the limit is 0.0001 * 2 * 3 = 0.0006: 1.2 against 1.2005
            // agrees, 1.2 against 1.2007 does not.
            if (either ? gap >= kMirrorAbsolute : gap >= kMirrorTolerance * sr * sc) {
                const ParameterName& a = set.names[c];
                const ParameterName& b = set.names[row];
                xpmlog(msg::kPriorCovarianceAsymmetric,
                       {MsgArg(data), MsgArg(static_cast<int>(a.length)), MsgArg(a.text, a.length),
                        MsgArg(static_cast<int>(b.length)), MsgArg(b.text, b.length)});
                raise_return_code(ctx, kExitGroupUnfit);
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

// Reads the group's observations into r.
bool read_prior_rows(ProcContext* ctx, const PriorCoefficients& set, PriorRead& r, const char* data) {
    DataSet* ds = set.data;
    if (ctx->options.byVariableCount != 0) {
        if (xbysync(ctx->options.inputData, ds) != 0) return fail(ctx, msg::kPriorNoGroup, data);
    } else {
        xbyrwnd(ds, kRewindGroup);
    }
    std::vector<double> values(static_cast<std::size_t>(std::max(r.m, 1)));
    char type[kTypeBytes + 1];
    while (true) {
        // The row, name and type are cleared before each observation, so that nothing from the
        // previous one can pass for a value or name of this one.
        std::fill(set.row, set.row + set.rowLength, missing_value());
        std::memset(ctx->report.textBuffer, ' ', sizeof ctx->report.textBuffer - 1);
        ctx->report.textBuffer[sizeof ctx->report.textBuffer - 1] = '\0';
        std::memset(type, ' ', sizeof type);
        if (next_group_observation(ds) == 0) break;
        xyvget(set.reader, type);
        type[kTypeBytes] = '\0';
        wztxxlt(2, type, type, kTypeBytes);
        set.map(ctx, set.row, values.data());
        switch (row_type(type)) {
        case PriorRow::Covariance: {
            const std::int32_t row = covariance_row(ctx, set, r, set.named);
            if (!take_covariance_row(ctx, set, r, row, values.data(), data)) return false;
            if (row >= 0 && row < r.m) ++r.matchedCovarianceRows;
            // Raised only after covariance_row has used it as the row's place, and for skipped
            // rows too, so that comparing it with the matched count shows whether any name was
            // found.
            ++r.covarianceRows;
            break;
        }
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
bool resolve_prior_rows(ProcContext* ctx, PriorRead& r, const char* data, PriorRows& out) {
    const bool withMeans = r.meanRows == 1;
    if (r.meanRows > 1) return fail(ctx, msg::kPriorMeanRows, data);
    // The precision and variance rows share one array, so these exclusions must come before its
    // values are used.
    const bool p = r.precisionRows > 0, v = r.varianceRows > 0, c = r.covarianceRows > 0;
    if (p && v && c) return fail(ctx, msg::kPriorAllKinds, data);
    if (p && v) return fail(ctx, msg::kPriorPrecisionAndVar, data);
    if (p && c) return fail(ctx, msg::kPriorPrecisionAndCov, data);
    if (v && c) return fail(ctx, msg::kPriorVarAndCov, data);
    out.means = withMeans ? r.means : nullptr;
    if (p || v) {
        if (r.precisionRows > 1) return fail(ctx, msg::kPriorPrecisionRows, data);
        if (r.varianceRows > 1) return fail(ctx, msg::kPriorVarRows, data);
        for (std::int32_t k = 0; k < r.m; ++k) {
            if (r.precisions[k] <= 0) return fail(ctx, p ? msg::kPriorPrecisionNotPositive : msg::kPriorVarianceNotPositive, data);
            // A variance of 4 becomes 0.25, a missing one (already 1e6) becomes 1e-6, and 1e-200
            // becomes kHugePrecision.
            if (v) r.precisions[k] = r.precisions[k] <= kTinyVariance ? kHugePrecision : 1.0 / r.precisions[k];
        }
        out.precisions = r.precisions;
        out.covariance = nullptr;
        out.form = PriorForm::Precisions;
        return true;
    }
    if (!c) return fail(ctx, msg::kPriorWithoutRows, data);
    // Gaps are filled only now, since during reading a missing cell tells the mirror check that
    // there is nothing to compare.
    for (std::int32_t i = 0; i < r.m; ++i)
        for (std::int32_t j = 0; j <= i; ++j) {
            double& e = r.covariance[packed_index_sym(i, j)];
            if (is_missing(e)) e = i == j ? kMissingVariance : 0.0;
        }
    out.precisions = nullptr;
    out.covariance = r.covariance;
    out.form = PriorForm::Covariance;
    return true;
}

}  // namespace

std::int32_t read_prior_data_set(ProcContext* ctx, const PriorCoefficients& set, PriorRows& out) {
    PriorRead r;
    r.m = set.count;
    // Counted in 64 bits: 70000 coefficients need 2450035000 cells, more than a 32-bit integer
    // holds.
    const std::int64_t packedCount = static_cast<std::int64_t>(r.m) * (r.m + 1) / 2;
    r.covariance = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(packedCount, 1));
    // One block of 2 m values: the precisions first, the means behind them.
    r.precisions = pool_new<double>(ctx->host.groupPool, std::max(2 * r.m, 1));
    r.means = r.precisions + r.m;
    std::fill(r.covariance, r.covariance + packedCount, missing_value());
    std::fill(r.precisions, r.precisions + 2 * r.m, missing_value());
    const char* data = dataset_name(set.data);
    if (data == nullptr) data = "";
    if (!read_prior_rows(ctx, set, r, data) || !resolve_prior_rows(ctx, r, data, out)) return 1;
    out.covarianceRows = r.covarianceRows;
    out.matchedCovarianceRows = r.matchedCovarianceRows;
    return 0;
}

LeadingBlock split_leading_block(ProcContext* ctx, BayesRun& run, std::int32_t K, std::int32_t q) {
    CoefficientPrior* prior = run.coeffPrior;
    NormalPrior& normal = prior->coefficients;
    LeadingBlock lead;
    lead.means = normal.means;
    const bool means = normal.means != nullptr;
    // With K = 3 and q = 2 the leading block reads entries 0 to 2 and the coefficients' pointers
    // now start at entry 3. A second call would move them again, so split once per reading.
    if (normal.form != PriorForm::Covariance) {
        lead.precisions = normal.precisions;
        normal.precisions += K;
        if (means) normal.means += K;
        return lead;
    }
    const double* whole = normal.covariance;
    // The test is for exact zeros. Covariances absent from the data set were filled with 0, so
    // they do not make the prior joint; a single nonzero cell does.
    for (std::int32_t i = K; i < K + q; ++i)
        for (std::int32_t j = 0; j < K; ++j)
            if (whole[packed_index_sym(i, j)] != 0.0) {
                prior->joint = true;
                lead.joint = true;
                return lead;
            }
    lead.covariance = true;
    lead.matrix = normal.covariance;
    // The regression block is not contiguous in packed storage, so it needs its own copy: with K =
    // 3 and q = 2 its cells are elements 9, 13 and 14 of the whole.
    auto* block = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(static_cast<std::int64_t>(q) * (q + 1) / 2, 1));
    for (std::int32_t i = 0; i < q; ++i)
        for (std::int32_t j = 0; j <= i; ++j) block[packed_index_sym(i, j)] = whole[packed_index_sym(K + i, K + j)];
    normal.covariance = block;
    if (means) normal.means += K;
    return lead;
}

// Takes set by value and fills in the data set, reader and naming itself; the caller supplies the
// coefficients, the row and its map.
std::int32_t read_coefficient_prior_data_set(ProcContext* ctx, BayesRun& run, PriorCoefficients set) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    set.data = b->coeffPriorData;
    set.reader = setup.coeffPriorReader;
    set.named = setup.coeffPriorNameVar != 0;
    PriorRows out;
    if (read_prior_data_set(ctx, set, out) != 0) return 1;
    // Only a warning: the group goes on with the covariance left at its fills, variances of 1e6
    // and no covariances.
    if (set.named && out.covarianceRows > 0 && out.matchedCovarianceRows == 0 && set.count > 0) {
        const char* data = dataset_name(set.data);
        xpmlog(msg::kPriorNamesNoParameter, {MsgArg(data != nullptr ? data : ""), MsgArg("in the _NAME_ of its COV rows"),
                                             MsgArg(names_text(set.names, set.count).c_str())});
        raise_return_code(ctx, kExitWarning);  // no coefficient named
    }
    NormalPrior& prior = run.coeffPrior->coefficients;
    prior.form = out.form;
    prior.means = out.means;
    prior.precisions = out.precisions;
    prior.data = set.data;
    // An existing covariance pointer is left alone when the form is Precisions, so go by form, not
    // by which pointer is set.
    if (out.covariance != nullptr) prior.covariance = out.covariance;
    return 0;
}

}  // namespace tavro
