#include "fit/score_selection.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/derivative_block.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/name_block.h"
#include "fit/subset_search.h"
#include "linalg/dense/bordered_sweeps.h"
#include "host/messages.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {

constexpr std::int32_t kMinNameWidth = 8;
constexpr std::int32_t kCandidateListFlags = 0x2000;
// BEST= by the number of candidates when it is not given: n over n/2 up to
// ten candidates, n beyond.
constexpr std::int32_t kDefaultBest[] = {1, 1, 2, 3, 6, 10, 20, 35, 70, 126, 252};

std::int32_t default_best(std::int32_t n) {
    return n < static_cast<std::int32_t>(std::size(kDefaultBest)) ? kDefaultBest[n] : n;
}

// The bordered score matrix of order p+2 that the search reads: row and
// column 0 zero, the information in rows 1..p, the score in row p+1; the
// reference diagonals (0 for positions 0 and p+1); one blank-filled name of
// width w per position, names 1..p those of the parameters.
struct ScoreWorkspace {
    std::vector<double> matrix;
    std::vector<double> references;
    std::vector<char> names;
    std::int32_t width = kMinNameWidth;
};

ScoreWorkspace score_workspace(const ProcContext* ctx, const double* derivatives) {
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    ScoreWorkspace w;
    w.width = std::max(kMinNameWidth, ctx->design.parameterNameWidth);
    w.matrix.assign(static_cast<std::size_t>(packed_size(p + 2)), 0.0);
    w.references.assign(static_cast<std::size_t>(p) + 2, 0.0);
    w.names.assign(static_cast<std::size_t>(p + 2) * static_cast<std::size_t>(w.width), ' ');
    for (std::int32_t i = 0; i < p; ++i) {
        for (std::int32_t j = 0; j <= i; ++j)
            w.matrix[static_cast<std::size_t>(packed_index(i + 1, j + 1))] = derivatives[packed_index(i, j)];
        w.matrix[static_cast<std::size_t>(packed_index(p + 1, i + 1))] = derivatives[l.scoreOffset() + i];
        w.references[static_cast<std::size_t>(i) + 1] = derivatives[l.scaleOffset() + i];
        const ParameterName& name = group_parameter_names(ctx)[i];
        const std::size_t length = static_cast<std::size_t>(std::clamp<std::int64_t>(name.length, 0, w.width));
        std::memcpy(w.names.data() + static_cast<std::size_t>(i + 1) * static_cast<std::size_t>(w.width), name.text, length);
    }
    return w;
}

// The forced parameters that remain candidates: INCLUDE= less those of the
// first INCLUDE= that the sweep found not estimable.
std::int32_t forced_candidates(const ProcContext* ctx) {
    const std::int32_t include = std::clamp(ctx->model.includeCount, 0, ctx->design.parameterCount);
    return include - static_cast<std::int32_t>(std::count(ctx->likelihood.paramStatus, ctx->likelihood.paramStatus + include, '0'));
}

// The message, the return code it raises and the result of each search code.
struct CodeReport {
    std::int32_t code;
    Message message;
    std::int32_t returnCode;
    std::int32_t result;
};
// A failed search raises the code of a failed analysis (kExitImproperPosterior).
constexpr CodeReport kCodeReports[] = {
    {kSubsetBadCandidate, msg::kBadCandidate, kExitImproperPosterior, 1},
    {kSubsetTooMany, msg::kTooManyCandidates, kExitImproperPosterior, 1},
    {kSubsetCollinear, msg::kCollinearWithForced, kExitImproperPosterior, 1},
    {kSubsetStepLimit, msg::kStepLimit, 0, 0},
    {kSubsetNoVariance, msg::kNoVariance, kExitImproperPosterior, 2},
};

std::int32_t report_search_code(ProcContext* ctx, std::int32_t code) {
    for (const CodeReport& r : kCodeReports) {
        if (r.code != code) continue;
        xpmlog(r.message);
        raise_return_code(ctx, r.returnCode);
        return r.result;
    }
    return 0;
}

std::string trimmed_name(const SubsetSearch& s, std::int32_t position) {
    const char* name = s.callerNames + static_cast<std::ptrdiff_t>(position) * s.nameWidth;
    std::int32_t length = s.nameWidth;
    while (length > 0 && name[length - 1] == ' ') --length;
    return std::string(name, static_cast<std::size_t>(length));
}

std::vector<std::string> names_of(const SubsetSearch& s, const std::vector<std::int32_t>& positions) {
    std::vector<std::string> names;
    names.reserve(positions.size());
    for (std::int32_t x : positions) names.push_back(trimmed_name(s, x));
    return names;
}

// The models a finished search kept, into the result: the forced set alone
// (when some but not all candidates are forced and some forced pivot was
// made), then size by size, best first, with score chi-square 1 - residual
// (as stored).
void kept_models(const SubsetSearch& s, ScoreSelectionResult& r) {
    r.searched = true;
    r.startSize = s.startSize;
    r.notAllOrdered = s.orderedCount < s.candidateCount;
    for (std::int32_t j = 0; j < s.candidateCount; ++j) r.candidateNames.push_back(trimmed_name(s, s.positions[static_cast<std::size_t>(j)]));
    if (s.forcedCount > 0 && s.forcedCount < s.candidateCount) {
        std::vector<std::int32_t> accepted;
        for (std::int32_t j = 0; j < s.forcedCount; ++j)
            if (s.forcedAccepted[static_cast<std::size_t>(j)] != 0) accepted.push_back(s.positions[static_cast<std::size_t>(j)]);
        if (!accepted.empty())
            r.models.push_back(BestSubsetModel{static_cast<std::int32_t>(accepted.size()), 1.0 - s.forcedResidual, names_of(s, accepted)});
    }
    const std::size_t W = static_cast<std::size_t>(s.words);
    for (std::int32_t size = 1; size <= s.candidateCount; ++size) {
        for (std::int32_t k = 0; k < s.bestCount; ++k) {
            const std::size_t slot = static_cast<std::size_t>(size - 1) * static_cast<std::size_t>(s.bestCount) + static_cast<std::size_t>(k);
            if (!(s.bestValues[slot] < s.fillFactor)) continue;
            r.models.push_back(BestSubsetModel{size, 1.0 - s.bestValues[slot], names_of(s, decode_subset(s, &s.bestCodes[slot * W]))});
        }
    }
}

// Runs the search over the candidate list, the border position appended to
// it here, and fills the result; the result of tvgrsqm.
std::int32_t run_search(ProcContext* ctx, const double* derivatives, std::int32_t* candidates, std::int32_t n,
                        ScoreSelectionResult& result) {
    const std::int32_t p = ctx->design.parameterCount;
    ScoreWorkspace w = score_workspace(ctx, derivatives);
    SubsetSearchArgs a;
    a.matrix = w.matrix.data();
    a.order = p + 2;
    a.candidates = candidates;
    a.candidateCount = n;
    a.bestCount = ctx->model.bestCount != 0 ? ctx->model.bestCount : default_best(n);
    a.singular = ctx->model.singular;
    a.names = w.names.data();
    a.nameWidth = w.width;
    a.observationCount = static_cast<std::int64_t>(ctx->data.groupTotal);
    a.forcedCount = forced_candidates(ctx);
    a.startSize = std::max(ctx->model.startCount, 1);
    a.stopSize = std::max(ctx->model.stopCount, 1);
    a.referenceDiagonals = w.references.data();
    candidates[n] = p + 1;
    SubsetSearch* search = nullptr;
    if (const std::int32_t status = zrsqi(a, &search); status >= 1) {
        raise_return_code(ctx, kExitImproperPosterior);  // the search failed
        return status;
    }
    std::int32_t bits = 0;
    const std::int32_t code = zrsqfrw(1, &bits, search);
    result.toleranceNote = search->toleranceRefused;
    result.storeTolerance = search->storeTolerance;
    const std::int32_t rc = report_search_code(ctx, code);
    if (code == kSubsetComplete) kept_models(*search, result);
    zrsqfr(search);
    return rc;
}

// The candidates (1-based positions in the bordered matrix) from the sweep
// of the null block, the parameters that are not estimable into the
// result, and the search over the candidates.
std::int32_t score_selection(ProcContext* ctx, CoxFit& fit, const double* derivatives, ScoreSelectionResult& result) {
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    std::memcpy(fit.sweepWork, derivatives, sizeof(double) * static_cast<std::size_t>(l.savedDoubles()));
    const std::int32_t r = tvgfswp(fit.sweepWork, p, ctx->likelihood.paramSelect, ctx->likelihood.paramStatus, fit.sumsWork, ctx->model.singular);
    auto* candidates = static_cast<std::int32_t*>(vmalcp_handler(ctx->host.groupPool, 4 * static_cast<std::uint64_t>(r) + 4, kCandidateListFlags));
    if (candidates == nullptr) {
        xpmlog(msg::kCandidateListMemory);
        raise_return_code(ctx, kExitDataProblem);  // the selection ran out of memory
        return 0;
    }
    std::int32_t n = 0;
    for (std::int32_t j = 0; j < p && n < r; ++j)
        if (ctx->likelihood.paramStatus[j] == '1') candidates[n++] = j + 1;
    if (n < p) {
        result.dependentParameters = true;
        result.parameterCount = p;
        result.parameterStatus = ctx->likelihood.paramStatus;
        result.swept = fit.sweepWork;
        result.parameterNames = group_parameter_names(ctx);
    }
    if (n == 0) {
        xpmlog(msg::kNoEstimable);
        return 0;
    }
    return run_search(ctx, derivatives, candidates, n, result);
}

}  // namespace

// The score selection: the search fills a result that the report prints
// (ctx->report.selection's bestSubsets).
std::int32_t tvgrsqm(ProcContext* ctx, CoxFit& fit, const double* derivatives) {
    if (ctx->options.noPrint) return 0;
    if (ctx->design.parameterCount == 0) {
        xpmlog(msg::kNoParameters);
        return 0;
    }
    ScoreSelectionResult result;
    std::int32_t rc = score_selection(ctx, fit, derivatives, result);
    const SelectionReport* report = ctx->report.selection;
    if (report != nullptr && report->bestSubsets(ctx, result) != 0) {
        raise_return_code(ctx, kExitImproperPosterior);  // the report failed
        rc = 0;
    }
    return rc;
}

}  // namespace tavro
