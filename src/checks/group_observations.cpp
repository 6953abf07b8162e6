#include "checks/group_observations.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "common/proc_context.h"
#include "host/huge_pages.h"
#include "host/missing.h"
#include "inference/robust_covariance.h"
#include "inference/score_residuals.h"

namespace tavro {

// One run into a block of one row per observation of the group: the
// Schoenfeld residual (p cells), then the observation's subject cells, then
// its centred covariates; or, with the subjects, spans or failures, their cells
// appended in the pass's order.
GroupObservations group_observations(ProcContext* ctx, CheckCells wanted) {
    GroupObservations g;
    g.p = ctx->design.parameterCount;
    const auto p = static_cast<std::size_t>(g.p);
    const std::size_t r = p;  // the residual cells of a row
    const auto n = static_cast<std::size_t>(ctx->data.observationsRead);
    ObservationCells cells;
    ResidualTarget target;
    target.cells = &cells;
    if (wanted != CheckCells::ResidualsAndDesign) {
        // The subject and failure cells come in the pass's order, with no
        // block to fill and close up; the room reserved is touched only as
        // far as it is written.
        // The room is new memory, grown without clearing and filled by the
        // workers that wrote each slice (one thread without THREADS): in
        // huge pages it takes a fraction of the faults.
        if (wanted == CheckCells::Subjects) {
            reserve_in_huge_pages(g.subjects, n * SubjectCells::kWidth);
            cells.subjectsInPassOrder = &g.subjects;
        }
        if (wanted == CheckCells::SpansAndFailures) {
            reserve_in_huge_pages(g.spans, n * SpanCells::kWidth);
            cells.spansInPassOrder = &g.spans;
        }
        if (wanted != CheckCells::Subjects) {
            reserve_in_huge_pages(g.failureRows, n * (FailureCells::kLead + p));
            cells.failuresInPassOrder = &g.failureRows;
        }
        cells.subject = 0;
        score_residual_run(ctx, target);
        return g;
    }
    const std::size_t width = r + SubjectCells::kWidth + p;
    std::vector<double> rows(n * width, missing_value());
    cells.rows = rows.data();
    cells.width = static_cast<std::int64_t>(width);
    cells.schoenfeld = 0;
    cells.subject = static_cast<std::int32_t>(r);
    cells.design = static_cast<std::int32_t>(r) + SubjectCells::kWidth;
    score_residual_run(ctx, target);
    // A failure's residual is known when its first cell is not missing.
    auto known = [&](const double* row) { return !(p > 0 && is_missing(row[0])); };
    // Room for every observation: pages that are not written are not
    // touched, so that one pass over the block does.
    g.all.reserve(n);
    g.failures.reserve(n);
    g.z.reserve(n * p);
    // The residuals move to the front of the block, each to a place at or
    // before its own row's: the block becomes r.
    for (std::size_t k = 0; k < n; ++k) {
        double* row = rows.data() + k * width;
        const double* subject = row + r;
        if (is_missing(subject[0])) continue;
        const CheckObservation o{subject[0], subject[1], subject[2], subject[3] != 0.0, subject[4],
                                 static_cast<std::int32_t>(subject[5])};
        g.all.push_back(o);
        g.z.insert(g.z.end(), subject + SubjectCells::kWidth, subject + SubjectCells::kWidth + p);
        if (!o.failure || !known(row)) continue;
        std::copy(row, row + p, rows.data() + g.failures.size() * p);
        g.failures.push_back(g.all.size() - 1);
    }
    rows.resize(g.failures.size() * p);
    g.r = std::move(rows);
    return g;
}

void distinct_weighted(const std::vector<double>& t, const std::vector<double>& w, std::vector<double>& times,
                       std::vector<double>& sums) {
    std::vector<std::size_t> order(t.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return t[a] < t[b]; });
    for (std::size_t i : order) {
        if (times.empty() || times.back() != t[i]) {
            times.push_back(t[i]);
            sums.push_back(0.0);
        }
        sums.back() += w[i];
    }
}

std::vector<double> product_limit(const std::vector<double>& times, const std::vector<double>& deaths,
                                  std::span<const double> spans) {
    // At risk at times[k]: the weight of the exits at or above it less that
    // of the entries at or above it. Each exit (entry) adds its weight to
    // the last time at or below it; the sums from each time on count it at
    // every time up to that one.
    const std::size_t J = times.size();
    std::vector<double> exitFrom(J + 1, 0.0), entryFrom(J + 1, 0.0);
    auto add = [&](std::vector<double>& from, double t, double w) {
        const auto above = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
        if (above > 0) from[above - 1] += w;
    };
    for (std::size_t k = 0; k + SpanCells::kWidth <= spans.size(); k += SpanCells::kWidth) {
        const double* o = spans.data() + k;
        add(exitFrom, o[SpanCells::kExit], o[SpanCells::kWeight]);
        add(entryFrom, o[SpanCells::kEntry], o[SpanCells::kWeight]);
    }
    for (std::size_t k = J; k-- > 0;) {
        exitFrom[k] += exitFrom[k + 1];
        entryFrom[k] += entryFrom[k + 1];
    }
    std::vector<double> S(J);
    double s = 1.0;
    for (std::size_t k = 0; k < J; ++k) {
        const double atRisk = exitFrom[k] - entryFrom[k];
        if (atRisk > 0.0) s *= 1.0 - deaths[k] / atRisk;
        S[k] = s;
    }
    return S;
}

}  // namespace tavro
