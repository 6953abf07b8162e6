#include "checks/group_observations.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <utility>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "host/huge_pages.h"
#include "host/missing.h"
#include "inference/robust_covariance.h"
#include "inference/score_residuals.h"
#include "linalg/dense/puddle_pool.h"
#include "linalg/dense/worker_sort.h"
#include "util/ascending_search.h"

namespace tavro {

// One run at the fit's estimates into a block of one row per observation of the group: the
// Schoenfeld residual (p cells), then the observation's subject cells, then
// its centred covariates; or, with the subjects, spans or failures, their cells
// appended in the pass's order.
GroupObservations group_observations(ProcContext* ctx, const CoxFit& fit, CheckCells wanted) {
    GroupObservations g;
    g.p = ctx->design.parameterCount;
    const auto p = static_cast<std::size_t>(g.p);
    const std::size_t r = p;  // the residual cells of a row
    const auto n = static_cast<std::size_t>(ctx->data.observationsRead);
    ObservationCells cells;
    ResidualTarget target;
    target.beta = fit.beta;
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

namespace {

// Jobs of the look-ups below take this many values each.
constexpr std::size_t kSearchJobValues = 65536;
// The first size of a job's table of distinct values (a power of two), and
// the odd constant whose product with a value's bits spreads them over it.
constexpr std::size_t kDistinctSlots = 4096;
constexpr std::uint64_t kBitMixer = 0x9e3779b97f4a7c15ull;
// The most sums (times by jobs) that the jobs of distinct_weighted keep.
constexpr std::size_t kJobSumCells = std::size_t{1} << 21;
// Whole numbers below this in magnitude add exactly in doubles.
constexpr double kExactIntegerSum = 9007199254740992.0;  // 2^53

// Whether sums of weights come out the same in any order of adding, as the
// weights are met (add; join for weights met apart): every weight a whole
// number and their magnitudes summing below 2^53, so that every partial sum
// is exact.
struct ExactSums {
    bool whole = true;
    double magnitude = 0.0;
    // False from the first weight that is not whole.
    bool add(double w) {
        if (std::trunc(w) != w) return whole = false;
        magnitude += std::fabs(w);
        return true;
    }
    void join(const ExactSums& other) {
        whole = whole && other.whole;
        magnitude += other.magnitude;
    }
    bool exact() const { return whole && magnitude < kExactIntegerSum; }
};

bool sums_exact_in_any_order(std::span<const double> w) {
    ExactSums sums;
    for (const double v : w)
        if (!sums.add(v)) return false;
    return sums.exact();
}

// Whether the times sort alike in any arrangement of ties: no NaN, which
// no order ranks, and no -0, which ties with 0 yet is not the same value.
bool ties_indistinguishable(std::span<const double> t) {
    return std::none_of(t.begin(), t.end(), [](double v) { return std::isnan(v) || (v == 0.0 && std::signbit(v)); });
}

// The distinct values of each job's kSearchJobValues values of t, sorted.
// Values without NaN or -0 are equal exactly when their bits are: each
// value's bits go into an open-addressed table (twice as many slots as
// values held, at least), so that only the distinct values are sorted, not
// every value (a column of event times holds few).
struct DistinctRuns {
    std::span<const double> t;
    std::vector<std::vector<double>>* runs;
};

void distinct_run(void* data, std::int32_t job) {
    const DistinctRuns& d = *static_cast<const DistinctRuns*>(data);
    const std::size_t first = static_cast<std::size_t>(job) * kSearchJobValues;
    const std::size_t last = std::min(d.t.size(), first + kSearchJobValues);
    std::vector<double>& run = (*d.runs)[static_cast<std::size_t>(job)];
    run.clear();
    constexpr std::uint64_t kEmpty = ~std::uint64_t{0};  // the bits of a NaN: never a value here
    std::vector<std::uint64_t> slots(kDistinctSlots, kEmpty);
    // The product's top bits hang on every bit of the value (its low bits
    // are all 0 for a whole number), and they pick the slot.
    const auto insert = [&](std::uint64_t bits) {
        const std::size_t mask = slots.size() - 1;
        const int shift = 64 - std::countr_zero(slots.size());
        for (std::size_t at = (bits * kBitMixer) >> shift;; at = (at + 1) & mask) {
            if (slots[at] == bits) return false;
            if (slots[at] == kEmpty) {
                slots[at] = bits;
                return true;
            }
        }
    };
    for (std::size_t k = first; k < last; ++k) {
        const auto bits = std::bit_cast<std::uint64_t>(d.t[k]);
        if (!insert(bits)) continue;
        run.push_back(d.t[k]);
        if (2 * run.size() < slots.size()) continue;
        slots.assign(2 * slots.size(), kEmpty);
        for (const double v : run) insert(std::bit_cast<std::uint64_t>(v));
    }
    std::sort(run.begin(), run.end());
}

// Jobs of kSearchJobValues for n values.
std::int32_t search_jobs(std::size_t n) { return static_cast<std::int32_t>((n + kSearchJobValues - 1) / kSearchJobValues); }

// std::lower_bound's place of x among n ascending times without NaN, by
// halving without a branch on the comparisons (the values come in no order
// the processor could guess): the place lies in [base, base + n] throughout.
std::size_t lower_place(const double* times, std::size_t n, double x) {
    if (n == 0) return 0;
    const double* base = times;
    for (; n > 1; n -= n / 2) base = base[n / 2] < x ? base + n / 2 : base;
    return static_cast<std::size_t>(base - times) + (*base < x ? 1 : 0);
}

// The places of values among the ascending times (std::lower_bound's), a
// job of kSearchJobValues each; with weights and a sum per job and time,
// each job adds its values' weights at their places. Indices fit 32 bits:
// the times are at most the observations.
struct ValueSearch {
    const std::vector<double>* times;
    std::span<const double> values;
    std::uint32_t* places;
    bool noNaN = false;                        // the times hold no NaN: the search without branches serves
    std::span<const double> weights;           // empty, or one a value
    std::vector<std::vector<double>>* sums = nullptr;  // per job, one a time
};

void search_values(void* data, std::int32_t job) {
    const ValueSearch& s = *static_cast<const ValueSearch*>(data);
    const std::vector<double>& times = *s.times;
    const std::size_t first = static_cast<std::size_t>(job) * kSearchJobValues;
    const std::size_t last = std::min(s.values.size(), first + kSearchJobValues);
    for (std::size_t k = first; k < last; ++k)
        s.places[k] = static_cast<std::uint32_t>(s.noNaN ? lower_place(times.data(), times.size(), s.values[k])
                                                         : std::lower_bound(times.begin(), times.end(), s.values[k]) - times.begin());
    if (s.sums == nullptr) return;
    std::vector<double>& sums = (*s.sums)[static_cast<std::size_t>(job)];
    sums.assign(times.size(), 0.0);
    for (std::size_t k = first; k < last; ++k) sums[s.places[k]] += s.weights[k];
}

bool without_nan(const std::vector<double>& times) {
    return std::none_of(times.begin(), times.end(), [](double v) { return std::isnan(v); });
}

// The upper bounds of spans' exits and entries among the ascending times
// (exitAbove, entryAbove: one a span), a job of kSearchJobValues spans each.
// With room for them (jobSums), each job also adds its spans' weights at
// the last time at or below each exit and entry (exitFrom, entryFrom: J
// cells each, one pair a job) and whether they are exact: when the jobs'
// weights together are, their sums add up as the spans' own would.
struct SpanSums {
    std::vector<double> exitFrom, entryFrom;
    ExactSums check;
};

struct SpanSearch {
    const std::vector<double>* times;
    std::span<const double> spans;
    std::uint32_t* exitAbove;
    std::uint32_t* entryAbove;
    bool ascending = false;  // times strictly ascending (no NaN): searches may start near
    std::vector<SpanSums>* jobSums = nullptr;
};

void add_span_weights(const SpanSearch& s, std::size_t first, std::size_t last, SpanSums& sums) {
    sums.exitFrom.assign(s.times->size(), 0.0);
    sums.entryFrom.assign(s.times->size(), 0.0);
    for (std::size_t k = first; k < last; ++k) {
        const double w = s.spans[k * SpanCells::kWidth + SpanCells::kWeight];
        if (!sums.check.add(w)) return;  // the job's sums go unused
        if (s.exitAbove[k] > 0) sums.exitFrom[s.exitAbove[k] - 1] += w;
        if (s.entryAbove[k] > 0) sums.entryFrom[s.entryAbove[k] - 1] += w;
    }
}

void search_spans(void* data, std::int32_t job) {
    const SpanSearch& s = *static_cast<const SpanSearch*>(data);
    const std::vector<double>& times = *s.times;
    const std::size_t first = static_cast<std::size_t>(job) * kSearchJobValues;
    const std::size_t last = std::min(s.spans.size() / SpanCells::kWidth, first + kSearchJobValues);
    // The spans come in the sorted row file's order: each exit lies near the
    // one before, and the entries are mostly one value (none). Each search
    // then starts from the last place found, where the times allow it.
    std::size_t exitAt = 0, entryAt = 0;
    const auto above = [&](double t, std::size_t& at) {
        at = s.ascending ? upper_bound_near(times, t, at)
                         : static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
        return static_cast<std::uint32_t>(at);
    };
    for (std::size_t k = first; k < last; ++k) {
        const double* o = s.spans.data() + k * SpanCells::kWidth;
        s.exitAbove[k] = above(o[SpanCells::kExit], exitAt);
        s.entryAbove[k] = above(o[SpanCells::kEntry], entryAt);
    }
    if (s.jobSums != nullptr) add_span_weights(s, first, last, (*s.jobSums)[static_cast<std::size_t>(job)]);
}

// Whether the jobs' sums of span weights add up exactly in any order.
bool span_sums_exact(const std::vector<SpanSums>& jobSums) {
    ExactSums all;
    for (const SpanSums& s : jobSums) all.join(s.check);
    return all.exact();
}

}  // namespace

std::vector<std::uint32_t> places_among(const std::vector<double>& times, std::span<const double> values, std::int32_t threads) {
    std::vector<std::uint32_t> places(values.size());
    ValueSearch search{&times, values, places.data(), without_nan(times), {}, nullptr};
    run_jobs(search_jobs(values.size()), &search_values, &search, threads);
    return places;
}

void distinct_weighted(std::span<const double> t, std::span<const double> w, std::vector<double>& times,
                       std::vector<double>& sums, std::int32_t threads, std::vector<std::uint32_t>* places) {
    // Ties may be added in any order when their sums are exact and they
    // look alike: then the distinct values come from each job's sorted,
    // distinct values merged, and the sums from each value's place among
    // them, all on the workers but the adding. Else std::sort's own
    // arrangement of ties, which the sums' last bits follow.
    if (!sums_exact_in_any_order(w) || !ties_indistinguishable(t)) {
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
        return;
    }
    const std::int32_t jobs = search_jobs(t.size());
    std::vector<std::vector<double>> runs(static_cast<std::size_t>(jobs));
    DistinctRuns distinct{t, &runs};
    run_jobs(jobs, &distinct_run, &distinct, threads);
    for (const std::vector<double>& run : runs) times.insert(times.end(), run.begin(), run.end());
    // No NaN and no -0: equal values are the same value, so the order is one.
    worker_sort(times, std::less<double>(), threads, kSearchJobValues);
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // Each job adds its weights at their places, and the jobs' sums are
    // added time by time: exact, as any order is. Past kJobSumCells sums in
    // all, one pass adds them here instead.
    std::vector<std::uint32_t> at(t.size());
    std::vector<std::vector<double>> jobSums(static_cast<std::size_t>(jobs));
    const bool byJob = times.size() * jobSums.size() <= kJobSumCells;
    ValueSearch search{&times, t, at.data(), true, w, byJob ? &jobSums : nullptr};
    run_jobs(jobs, &search_values, &search, threads);
    sums.assign(times.size(), 0.0);
    if (byJob)
        for (const std::vector<double>& s : jobSums)
            for (std::size_t j = 0; j < sums.size(); ++j) sums[j] += s[j];
    else
        for (std::size_t i = 0; i < t.size(); ++i) sums[at[i]] += w[i];
    if (places != nullptr) *places = std::move(at);
}

std::vector<double> product_limit(const std::vector<double>& times, const std::vector<double>& deaths,
                                  std::span<const double> spans, std::int32_t threads) {
    // At risk at times[k]: the weight of the exits at or above it less that
    // of the entries at or above it. Each exit (entry) adds its weight to
    // the last time at or below it; the sums from each time on count it at
    // every time up to that one. The searches run on the workers, and the
    // weights are added there too, a sum per job and time, when those sums
    // are exact (whole weights: any order of adding gives the same sums);
    // else in the spans' order, on this thread. The places
    // (8 MB at 10^6 spans) are written whole by the searches before any is
    // read: left unset and in huge pages, their pages are cleared by the
    // workers as they write, not by a clearing pass on this thread through
    // thousands of small-page faults.
    const std::size_t J = times.size();
    const std::size_t n = spans.size() / SpanCells::kWidth;
    UnsetVector<std::uint32_t> exitAbove, entryAbove;
    reserve_in_huge_pages(exitAbove, n);
    reserve_in_huge_pages(entryAbove, n);
    exitAbove.resize(n);
    entryAbove.resize(n);
    const std::int32_t jobs = search_jobs(n);
    std::vector<SpanSums> jobSums(static_cast<std::size_t>(jobs));
    const bool byJob = 2 * J * jobSums.size() <= kJobSumCells;
    SpanSearch search{&times, spans, exitAbove.data(), entryAbove.data(),
                      std::adjacent_find(times.begin(), times.end(), [](double a, double b) { return !(a < b); }) == times.end(),
                      byJob ? &jobSums : nullptr};
    run_jobs(jobs, &search_spans, &search, threads);
    std::vector<double> exitFrom(J + 1, 0.0), entryFrom(J + 1, 0.0);
    if (byJob && span_sums_exact(jobSums)) {
        for (const SpanSums& s : jobSums)
            for (std::size_t k = 0; k < J; ++k) exitFrom[k] += s.exitFrom[k], entryFrom[k] += s.entryFrom[k];
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            const double w = spans[k * SpanCells::kWidth + SpanCells::kWeight];
            if (exitAbove[k] > 0) exitFrom[exitAbove[k] - 1] += w;
            if (entryAbove[k] > 0) entryFrom[entryAbove[k] - 1] += w;
        }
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
