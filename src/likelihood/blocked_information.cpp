#include "likelihood/blocked_information.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/packed.h"
#include "likelihood/chunked_pass.h"
#include "likelihood/pass_kernels.h"
#include "linalg/parallel/la_blas.h"

namespace tavro {

namespace {

// Rows of a block: q = 10 makes 20 KB of scaled rows, q = 50 some 100 KB,
// within the second-level cache.
constexpr std::int32_t kBlockRows = 256;

// C += sum over the rows added of w x x' (lower triangle of a q x q
// column-major matrix): each row scaled by sqrt(w) into a block of
// kBlockRows rows (work, bound before the first add), each full block one
// rank-k update.
class WeightedCrossProducts {
public:
    explicit WeightedCrossProducts(std::int32_t q)
        : q_(q), c_(static_cast<std::size_t>(q) * static_cast<std::size_t>(q), 0.0) {}

    void bind(double* block) { block_ = block; }

    void add(const double* x, double w) {
        if (!(w > 0.0)) return;
        const double r = std::sqrt(w);
        double* y = block_ + static_cast<std::size_t>(filled_) * static_cast<std::size_t>(q_);
        for (std::int32_t i = 0; i < q_; ++i) y[i] = r * x[i];
        if (++filled_ == kBlockRows) flush();
    }

    // The rows v of count vectors of q, unweighted.
    void add_rows(const double* v, std::int64_t count) {
        flush();
        constexpr std::int64_t kStep = std::int64_t{1} << 20;
        for (std::int64_t k = 0; k < count; k += kStep) {
            const auto m = static_cast<int>(std::min(kStep, count - k));
            blas::syrk('L', 'N', q_, m, 1.0, v + k * q_, q_, 1.0, c_.data(), q_);
        }
    }

    void flush() {
        if (filled_ == 0) return;
        blas::syrk('L', 'N', q_, filled_, 1.0, block_, q_, 1.0, c_.data(), q_);
        filled_ = 0;
    }

    // Element (i, j), i >= j.
    double at(std::int32_t i, std::int32_t j) const {
        return c_[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(q_)];
    }

private:
    std::int32_t q_;
    std::int32_t filled_ = 0;
    double* block_ = nullptr;
    std::vector<double> c_;
};

// The work of the calling thread: two blocks of scaled rows of q columns,
// then room for one row's q covariates gathered by the selection's
// positions, kept from job to job and from pass to pass (fresh blocks
// each time would have their pages faulted in again after every release).
double* thread_work(std::int32_t q) {
    thread_local std::vector<double> work;
    const auto size = (2 * static_cast<std::size_t>(kBlockRows) + 1) * static_cast<std::size_t>(q);
    if (work.size() < size) work.resize(size);
    return work.data();
}

// H_k = c_k + exp(a_k - a_{k+1}) H_{k+1}, backwards over the closes.
std::vector<double> later_coefficients(const CloseRecord& r) {
    std::vector<double> h(r.riskCoef.size());
    for (std::size_t k = h.size(); k-- > 0;)
        h[k] = r.riskCoef[k] + (k + 1 < h.size() ? std::exp(r.anchors[k] - r.anchors[k + 1]) * h[k + 1] : 0.0);
    return h;
}

}  // namespace

// Rows of a job of the weighting: the closes are cut into jobs after the
// close whose rows reach the next multiple of the job's rows, so that the
// jobs follow from the rows alone.
constexpr std::int64_t kJobRows = std::int64_t{1} << 14;

namespace {

// The weighting of the rows of closes first .. end - 1 into cross products
// of their own: the information's, and the positive part's in full or its
// diagonal alone.
enum class PositivePart { None, Diagonal, Full };

struct WeightJob {
    std::size_t first = 0, end = 0;
    PositivePart part;
    WeightedCrossProducts information, positive;
    std::vector<double> diagonal;
    WeightJob(std::int32_t q, PositivePart positivePart)
        : part(positivePart), information(q), positive(part == PositivePart::Full ? q : 0),
          diagonal(part == PositivePart::Diagonal ? static_cast<std::size_t>(q) : 0) {}
};

struct Weighting {
    const PassSpec* spec;
    const double* rows;
    const CloseRecord* record;
    const std::vector<double>* later;
    std::vector<WeightJob> jobs;
};

// Each row weighted once at the anchor of its close: e H_k, less e t_k for
// an event of an Efron group (H_k > t_k: H_k holds m A and B < A), so that
// one rank-k update takes both the risk sets' and the group's terms. In a
// steady close (CloseRecord) e is the one the gradient pass formed, the
// same number; otherwise it is formed again at the close's anchor.
void weight_job(void* data, std::int32_t j) {
    const auto* w = static_cast<Weighting*>(data);
    WeightJob& job = static_cast<Weighting*>(data)->jobs[static_cast<std::size_t>(j)];
    const std::int32_t q = w->spec->selection.count;
    const std::size_t block = static_cast<std::size_t>(kBlockRows) * static_cast<std::size_t>(q);
    double* work = thread_work(q);
    // The jobs run side by side: each gathers into its thread's own row.
    PassSpec spec = *w->spec;
    if (spec.selection.positions != nullptr) spec.work.gathered = work + 2 * block;
    const RiskRowLayout& L = spec.layout;
    const CloseRecord& record = *w->record;
    double* diagonal = job.diagonal.data();
    job.information.bind(work);
    job.positive.bind(work + block);
    std::int64_t r = job.first == 0 ? 0 : record.rowEnds[job.first - 1];
    for (std::size_t k = job.first; k < job.end; ++k) {
        const double a = record.anchors[k], h = (*w->later)[k], t = record.tiedCoef[k], ht = h - t;
        const bool steady = record.steady[k] != 0;
        for (; r < record.rowEnds[k]; ++r) {
            const double* row = w->rows + r * L.width;
            const double* x = pass::row_covariates(spec, row);
            const double e = steady ? record.rowRisk[static_cast<std::size_t>(r)]
                                    : pass::row_freq(L, row) * pass::row_weight(spec, row) *
                                          std::exp(pass::linear_predictor(spec, row, x) - a);
            const bool tied = t != 0.0 && row_status(row[L.tieCode]) == RowStatus::Event;
            job.information.add(x, e * (tied ? ht : h));
            if (job.part == PositivePart::Full) {
                job.positive.add(x, e * h);
            } else if (job.part == PositivePart::Diagonal) {
                const double eh = e * h;
                for (std::int32_t i = 0; i < q; ++i) diagonal[i] += eh * x[i] * x[i];
            }
        }
    }
    job.information.flush();
    job.positive.flush();
}

// The jobs over the record's closes: of kJobRows rows, or more when the
// jobs' cross products (up to two q x q matrices each) would pass
// kChunkWorkBytes.
std::vector<WeightJob> weight_jobs(const CloseRecord& record, std::int32_t q, PositivePart part) {
    std::vector<WeightJob> jobs;
    if (record.rowEnds.empty()) return jobs;
    const std::int64_t perJob = 16 * std::int64_t{q} * q;
    const std::int64_t most = std::max<std::int64_t>(1, kChunkWorkBytes / perJob);
    const std::int64_t step = std::max(kJobRows, (record.rowEnds.back() + most - 1) / most);
    std::size_t first = 0;
    std::int64_t next = step;
    for (std::size_t k = 0; k < record.rowEnds.size(); ++k) {
        if (record.rowEnds[k] < next && k + 1 < record.rowEnds.size()) continue;
        jobs.emplace_back(q, part);
        jobs.back().first = first;
        jobs.back().end = k + 1;
        first = k + 1;
        while (next <= record.rowEnds[k]) next += step;
    }
    return jobs;
}

}  // namespace

void blocked_information_pass(const PassSpec& spec, StratumRowsFn rowsFn, const double* rows, std::int64_t n,
                              bool split, std::int32_t threads) {
    const std::int32_t q = spec.selection.count;

    // The log likelihood, the score and the closes, O(q) a row.
    KeptCloseRecord kept;
    CloseRecord& record = kept.get();
    PassSpec g = spec;
    g.mode = PassMode::Gradient;
    g.out.information = nullptr;
    g.out.positive = nullptr;
    g.closes = &record;
    if (!split || !split_stratum_pass(g, rowsFn, rows, n, threads)) {
        PassState state;
        begin_stratum(g, state);
        rowsFn(g, state, rows, n);
    }

    // The rows weighted by jobs, whose cross products are added in job
    // order; the rows after the last close are at risk at no event time.
    blas::SingleThreaded single;
    const std::vector<double> later = later_coefficients(record);
    const PositivePart part = spec.out.positive == nullptr ? PositivePart::None
                              : spec.out.positiveDiagonal ? PositivePart::Diagonal
                                                          : PositivePart::Full;
    Weighting w{&spec, rows, &record, &later, weight_jobs(record, q, part)};
    const auto count = static_cast<std::int32_t>(w.jobs.size());
    run_jobs(count, &weight_job, &w, threads);
    WeightedCrossProducts outer(q);
    outer.add_rows(record.vectors.data(),
                   static_cast<std::int64_t>(record.anchors.size()) * record.vectorsPerClose);

    double* info = spec.out.information;
    double* positive = spec.out.positive;
    for (std::int32_t i = 0; i < q; ++i)
        for (std::int32_t j = 0; j <= i; ++j) {
            double weighted = 0.0, risk = 0.0;
            for (const WeightJob& job : w.jobs) {
                weighted += job.information.at(i, j);
                if (part == PositivePart::Full) risk += job.positive.at(i, j);
            }
            const std::int64_t ij = packed_index(i, j);
            info[ij] += weighted - outer.at(i, j);
            if (part == PositivePart::Full) positive[ij] += risk;
        }
    if (part != PositivePart::Diagonal) return;
    for (std::int32_t i = 0; i < q; ++i) {
        double risk = 0.0;
        for (const WeightJob& job : w.jobs) risk += job.diagonal[static_cast<std::size_t>(i)];
        positive[packed_index(i, i)] += risk;
    }
}

}  // namespace tavro
