// The direct adjusted survival curve of a stratum.
#include "output/direct_adjusted.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "effects/level_threads.h"
#include "host/missing.h"
#include "likelihood/chunked_pass.h"
#include "likelihood/risk_set_pass.h"
#include "linalg/dense/packed_matrix.h"

namespace tavro {

namespace {

namespace bc = baseline_cell;

constexpr double kLogLimitBound = 709.0;   // the integer part of log of the largest double
constexpr double kLogLogBound = 708.0;
constexpr double kLeastSurvival = 1.491668147e-154;

void limits_of(double* row, double S, double se, LimitTransform limits, double z) {
    const double e = z * se;
    switch (limits) {
    case LimitTransform::Linear:
        row[bc::kLower] = std::max(S - e, 0.0);
        row[bc::kUpper] = std::min(S + e, 1.0);
        break;
    case LimitTransform::Log:
        if (!(S > e / kLogLimitBound)) break;
        row[bc::kLower] = S / std::exp(e / S);
        row[bc::kUpper] = std::min(S * std::exp(e / S), 1.0);
        break;
    case LimitTransform::LogLog: {
        if (S < kLeastSurvival) break;
        const double logS = std::log(S);
        if (!(S * logS < -e / kLogLogBound)) break;
        const double k = std::exp(e / (S * logS));
        row[bc::kLower] = std::exp(logS / k);
        row[bc::kUpper] = std::exp(k * logS);
        break;
    }
    }
}

// The members with equal centred design rows (and so equal risk scores)
// made one, their weights added: a population of CLASS settings has few
// distinct rows. Per distinct row its risk score r, weight w and design row
// z, in blocks of kMembersPerBlock rows, z of a block by column (column m
// of block b at z[b * kMembersPerBlock * p + m * size_b]) so that the sums
// over a block's members run down contiguous columns.
constexpr std::size_t kMembersPerBlock = 1024;

struct MemberGroups {
    std::size_t count = 0, p = 0;
    std::vector<double> r, w, z;
    std::size_t blocks() const { return (count + kMembersPerBlock - 1) / kMembersPerBlock; }
    std::size_t block_size(std::size_t b) const { return std::min(kMembersPerBlock, count - b * kMembersPerBlock); }
};

MemberGroups member_groups(const std::vector<double>& zc, const std::vector<double>& etaC, const std::vector<double>& w,
                           std::size_t P) {
    const std::size_t n = w.size();
    auto row = [&](std::size_t i) { return zc.data() + i * P; };
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // By linear predictor, then by the design row: equal rows end side by side.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (etaC[a] != etaC[b]) return etaC[a] < etaC[b];
        return std::lexicographical_compare(row(a), row(a) + P, row(b), row(b) + P);
    });
    MemberGroups g;
    g.p = P;
    std::vector<std::size_t> first;  // a distinct row's first member
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = order[k];
        if (!first.empty() && etaC[first.back()] == etaC[i] && std::equal(row(i), row(i) + P, row(first.back()))) {
            g.w.back() += w[i];
            continue;
        }
        first.push_back(i);
        g.r.push_back(std::exp(etaC[i]));
        g.w.push_back(w[i]);
    }
    g.count = first.size();
    g.z.resize(g.count * P);
    for (std::size_t b = 0; b < g.blocks(); ++b) {
        const std::size_t size = g.block_size(b), base = b * kMembersPerBlock;
        double* block = g.z.data() + base * P;
        for (std::size_t k = 0; k < size; ++k)
            for (std::size_t m = 0; m < P; ++m) block[m * size + k] = row(first[base + k])[m];
    }
    return g;
}

// x' y over n values in four running sums (the order of the additions
// fixed, whatever the threads).
double dot(const double* x, const double* y, std::size_t n) {
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        a0 += x[i] * y[i];
        a1 += x[i + 1] * y[i + 1];
        a2 += x[i + 2] * y[i + 2];
        a3 += x[i + 3] * y[i + 3];
    }
    for (; i < n; ++i) a0 += x[i] * y[i];
    return (a0 + a1) + (a2 + a3);
}

constexpr std::size_t kBlocksPerBatch = 32;

struct BlockJobs {
    const BaselineHazard* h;
    const MemberGroups* g;
    std::size_t firstBlock;     // job k is block firstBlock + k
    std::vector<double>* sums;  // per job, J x (p + 2)
};

// Block k's sums at every event time t_j: S = sum w s, B = sum w r s and
// C = sum w r s z (p values), s = exp(-r H0(t_j)).
void block_job(void* data, std::int32_t k) {
    const auto& job = *static_cast<const BlockJobs*>(data);
    const MemberGroups& g = *job.g;
    const std::size_t b = job.firstBlock + static_cast<std::size_t>(k);
    const std::size_t size = g.block_size(b), base = b * kMembersPerBlock, P = g.p, J = job.h->time.size();
    const double* r = g.r.data() + base;
    const double* w = g.w.data() + base;
    const double* z = g.z.data() + base * P;
    std::vector<double> ws(size), wrs(size);
    double* out = job.sums[k].data();
    for (std::size_t j = 0; j < J; ++j, out += P + 2) {
        const double H0 = job.h->hazard[j];
        for (std::size_t i = 0; i < size; ++i) {
            ws[i] = w[i] * std::exp(-r[i] * H0);
            wrs[i] = ws[i] * r[i];
        }
        double S = 0.0, B = 0.0;
        for (std::size_t i = 0; i < size; ++i) S += ws[i], B += wrs[i];
        out[0] = S;
        out[1] = B;
        for (std::size_t m = 0; m < P; ++m) out[2 + m] = dot(wrs.data(), z + m * size, size);
    }
}

// The population's sums at every event time (J x (p + 2): S, B, C): the
// blocks' sums, a batch of blocks at a time on the workers when threads >
// 1, added in block order, so that the result does not depend on the
// threads.
std::vector<double> population_sums(const BaselineHazard& h, const MemberGroups& g, std::int32_t threads) {
    const std::size_t width = g.p + 2, J = h.time.size(), blocks = g.blocks();
    std::vector<double> sums(J * width, 0.0);
    std::vector<std::vector<double>> batch(std::min(blocks, kBlocksPerBatch), std::vector<double>(J * width));
    for (std::size_t first = 0; first < blocks; first += kBlocksPerBatch) {
        const std::size_t count = std::min(kBlocksPerBatch, blocks - first);
        BlockJobs jobs{&h, &g, first, batch.data()};
        run_jobs(static_cast<std::int32_t>(count), &block_job, &jobs, threads);
        for (std::size_t k = 0; k < count; ++k)
            for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += batch[k][i];
    }
    return sums;
}

}  // namespace

std::vector<double> adjusted_curve_rows(const BaselineHazard& h, const std::vector<double>& zc, const std::vector<double>& etaC,
                                        const std::vector<double>& w, const double* V, LimitTransform limits, double z,
                                        AdjustedTerms* terms) {
    const std::size_t J = h.time.size();
    const auto P = static_cast<std::size_t>(h.p);
    std::vector<double> rows((J + 1) * bc::kCount, missing_value());
    rows[bc::kTime] = 0.0;
    rows[bc::kSurvival] = 1.0;
    rows[bc::kStdErr] = 0.0;
    const MemberGroups members = member_groups(zc, etaC, w, P);
    const std::vector<double> sums = population_sums(h, members, pass_threads());
    double W = 0.0;
    for (double x : w) W += x;
    if (terms != nullptr) {
        *terms = AdjustedTerms{};
        terms->W = W;
    }
    std::vector<double> D(P);
    for (std::size_t j = 0; j < J; ++j) {
        const double H0 = h.hazard[j];
        const double* at = sums.data() + j * (P + 2);
        const double S = at[0], B = at[1];
        const double* C = at + 2;
        const double* G = h.a.data() + j * P;
        for (std::size_t m = 0; m < P; ++m) D[m] = B * G[m] - H0 * C[m];
        const double q = packed_quadratic_form(V, D.data(), h.p);
        double* out = rows.data() + (j + 1) * bc::kCount;
        const double Sbar = S / W;
        const double se = std::sqrt(std::max(q + B * B * h.variance[j], 0.0)) / W;
        out[bc::kTime] = h.time[j];
        out[bc::kSurvival] = Sbar;
        out[bc::kStdErr] = se;
        limits_of(out, Sbar, se, limits, z);
        if (Sbar > 0.0 && Sbar < 1.0) {
            out[bc::kLogSurv] = std::log(Sbar);
            out[bc::kLogLogs] = std::log(-std::log(Sbar));
        }
        if (terms == nullptr) continue;
        terms->time.push_back(h.time[j]);
        terms->S.push_back(Sbar);
        terms->D.insert(terms->D.end(), D.begin(), D.end());
        terms->A.push_back(B);
        terms->V0.push_back(h.variance[j]);
    }
    return rows;
}

std::vector<DifferenceRow> level_differences(const AdjustedTerms& a, const AdjustedTerms& b, const double* V, std::int32_t p) {
    const auto P = static_cast<std::size_t>(p);
    std::vector<DifferenceRow> out;
    std::vector<double> d(P);
    for (std::size_t k = 0; k < a.time.size() && k < b.time.size(); ++k) {
        for (std::size_t m = 0; m < P; ++m) d[m] = a.D[k * P + m] - b.D[k * P + m];
        const double dA = a.A[k] - b.A[k];
        const double v = packed_quadratic_form(V, d.data(), p) + dA * dA * a.V0[k];
        out.push_back({a.time[k], a.S[k] - b.S[k], std::sqrt(std::max(v, 0.0)) / a.W});
    }
    return out;
}

std::vector<DifferenceRow> stratum_differences(const AdjustedTerms& a, const AdjustedTerms& b, const std::vector<double>& merged,
                                               double limit, const double* V, std::int32_t p) {
    const auto P = static_cast<std::size_t>(p);
    std::vector<DifferenceRow> out;
    std::vector<double> d(P);
    std::size_t ia = 0, ib = 0;  // the event times of each curve at or before the merged time
    for (double t : merged) {
        if (t > limit) break;
        while (ia < a.time.size() && a.time[ia] <= t) ++ia;
        while (ib < b.time.size() && b.time[ib] <= t) ++ib;
        const double Sa = ia > 0 ? a.S[ia - 1] : 1.0, Sb = ib > 0 ? b.S[ib - 1] : 1.0;
        double v = 0.0;
        for (std::size_t m = 0; m < P; ++m)
            d[m] = (ia > 0 ? a.D[(ia - 1) * P + m] : 0.0) - (ib > 0 ? b.D[(ib - 1) * P + m] : 0.0);
        v += packed_quadratic_form(V, d.data(), p);
        if (ia > 0) v += a.A[ia - 1] * a.A[ia - 1] * a.V0[ia - 1];
        if (ib > 0) v += b.A[ib - 1] * b.A[ib - 1] * b.V0[ib - 1];
        out.push_back({t, Sa - Sb, std::sqrt(std::max(v, 0.0)) / a.W});
    }
    return out;
}

}  // namespace tavro
