#include "bayes/posterior/posterior_breslow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "linalg/dense/puddle_pool.h"

namespace tavro {

namespace {

// Draws per job of the threaded pass: the jobs follow from the draw count
// alone.
constexpr std::int64_t kDrawsPerJob = 64;

// Row indices ordered by key, largest first (ties in row order).
std::vector<std::int64_t> descending(const std::vector<double>& key) {
    std::vector<std::int64_t> order(key.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int64_t a, std::int64_t b) { return key[static_cast<std::size_t>(a)] > key[static_cast<std::size_t>(b)]; });
    return order;
}

// For each time (descending), how many leading entries of order have a key
// at or above it.
std::vector<std::int64_t> counts_at_or_above(const std::vector<double>& key, const std::vector<std::int64_t>& order,
                                             const std::vector<double>& descendingTimes) {
    std::vector<std::int64_t> counts;
    std::int64_t i = 0;
    const auto n = static_cast<std::int64_t>(order.size());
    for (double t : descendingTimes) {
        while (i < n && key[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] >= t) ++i;
        counts.push_back(i);
    }
    return counts;
}

struct DrawJobs {
    const BreslowRows* rows;
    const BreslowPlan* plan;
    const double* draws;
    std::int64_t D;
    std::int32_t stride, first;
    double* out;
};

void draw_job(void* data, std::int32_t k) {
    const auto* j = static_cast<const DrawJobs*>(data);
    const auto K = static_cast<std::int64_t>(j->plan->times.size());
    std::vector<double> risk(static_cast<std::size_t>(std::max<std::int64_t>(j->rows->size(), 1)));
    const std::int64_t end = std::min(j->D, (k + 1) * kDrawsPerJob);
    for (std::int64_t d = k * kDrawsPerJob; d < end; ++d)
        breslow_log_baseline(*j->rows, *j->plan, j->draws + d * j->stride + j->first, risk.data(), j->out + d * K);
}

}  // namespace

double capped_risk(double weight, double eta) { return weight * (eta < kRiskExponentCap ? std::exp(eta) : kRiskCap); }

BreslowPlan breslow_plan(const BreslowRows& rows) {
    BreslowPlan plan;
    plan.byExit = descending(rows.exit);
    std::vector<double> down;  // the event times, descending
    for (std::int64_t i : plan.byExit) {
        const auto r = static_cast<std::size_t>(i);
        if (rows.event[r] == 0) continue;
        if (down.empty() || rows.exit[r] < down.back()) {
            down.push_back(rows.exit[r]);
            plan.deaths.push_back(0.0);
        }
        plan.deaths.back() += rows.weight[r];
    }
    plan.exitCount = counts_at_or_above(rows.exit, plan.byExit, down);
    if (!rows.entry.empty()) {
        plan.byEntry = descending(rows.entry);
        plan.entryCount = counts_at_or_above(rows.entry, plan.byEntry, down);
    }
    plan.times.assign(down.rbegin(), down.rend());
    std::reverse(plan.deaths.begin(), plan.deaths.end());
    std::reverse(plan.exitCount.begin(), plan.exitCount.end());
    std::reverse(plan.entryCount.begin(), plan.entryCount.end());
    return plan;
}

// Work: risk (the rows' scores). Maths: S_k is the sum of the scores of
// the rows whose exit is at or above t_k less those whose entry is; both
// sums grow as k falls, so one running sum of each serves every k; the
// increments d_k / S_k are then added from the smallest time up.
void breslow_log_baseline(const BreslowRows& rows, const BreslowPlan& plan, const double* beta, double* risk, double* out) {
    const std::int64_t n = rows.size();
    const std::int32_t p = rows.p;
    for (std::int64_t i = 0; i < n; ++i) {
        const double* x = rows.x.data() + i * p;
        double eta = rows.offset[static_cast<std::size_t>(i)];
        for (std::int32_t c = 0; c < p; ++c) eta += x[c] * beta[c];
        risk[i] = capped_risk(rows.weight[static_cast<std::size_t>(i)], eta);
    }
    const auto K = static_cast<std::int64_t>(plan.times.size());
    const bool entries = !plan.entryCount.empty();
    double atOrAfter = 0.0, entered = 0.0;
    std::int64_t exitRows = 0, entryRows = 0;
    for (std::int64_t k = K - 1; k >= 0; --k) {
        const auto kk = static_cast<std::size_t>(k);
        for (; exitRows < plan.exitCount[kk]; ++exitRows) atOrAfter += risk[plan.byExit[static_cast<std::size_t>(exitRows)]];
        if (entries)
            for (; entryRows < plan.entryCount[kk]; ++entryRows) entered += risk[plan.byEntry[static_cast<std::size_t>(entryRows)]];
        const double S = atOrAfter - entered;
        out[k] = S > 0.0 ? plan.deaths[kk] / S : 0.0;
    }
    double H = 0.0;
    for (std::int64_t k = 0; k < K; ++k) {
        H += out[k];
        out[k] = H > 0.0 ? std::log(H) : -std::numeric_limits<double>::infinity();
    }
}

void breslow_log_baselines(const BreslowRows& rows, const BreslowPlan& plan, const double* draws, std::int64_t D,
                           std::int32_t stride, std::int32_t first, std::int32_t threads, double* out) {
    if (D <= 0) return;
    DrawJobs jobs{&rows, &plan, draws, D, stride, first, out};
    run_jobs(static_cast<std::int32_t>((D + kDrawsPerJob - 1) / kDrawsPerJob), &draw_job, &jobs, threads);
}

}  // namespace tavro
