// The EV stage of a BY group: the observations and hazards from the fit's
// residual pass and risk-set mean file, one row per stratum with events,
// the total row under STRATA.
#include "checks/explained_variation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <numeric>
#include <utility>

#include "checks/group_observations.h"
#include "checks/interpolated_sums.h"
#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "effects/level_threads.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "host/messages.h"
#include "host/missing.h"
#include "inference/risk_set_means.h"
#include "inference/score_residuals.h"
#include "likelihood/chunked_pass.h"
#include "likelihood/risk_set_pass.h"

namespace tavro {

namespace {

double finite_or_missing(double v) { return std::isfinite(v) ? v : missing_value(); }

}  // namespace

namespace {

// Groups of a step of the error sums, and rows per job: a job's columns
// (e, A, B: 96 KiB) stay in the second-level cache while every death time
// passes over them.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kRowsPerJob = 4096;

// A step's eight groups go in one AVX-512 register (Wide) or, with AVX2 or
// the plain x86-64 set, in two of four lanes (Half: each is one AVX2
// register or two SSE2 ones). Each lane's arithmetic, and the order in
// which the lanes' sums are added, are the same in every build (no fused
// multiply-add): the result does not depend on the processor. Values of
// these types pass by reference, whose ABI is the same in every build.
using Wide = double __attribute__((vector_size(64)));
using WideBits = std::int64_t __attribute__((vector_size(64)));
using Half = double __attribute__((vector_size(32)));
using HalfBits = std::int64_t __attribute__((vector_size(32)));

template <class V>
struct BitsOf;
template <>
struct BitsOf<Wide> {
    using type = WideBits;
};
template <>
struct BitsOf<Half> {
    using type = HalfBits;
};

template <class V>
[[gnu::always_inline]] inline void load(V& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

// exp(x) of x <= 0 in each lane, to about an ulp: x = n ln2 + r with
// |r| <= ln2/2 (ln2 in two parts) and exp(r) = 1 + (r + r^2 q(r)), q the
// Taylor polynomial 1/2! + r/3! + ... + r^11/13! (the first term left out
// is below 4e-18) evaluated by Estrin's scheme, whose chain of dependent
// operations is half of Horner's; q's own rounding, some 2 ulps of q, is
// scaled by r^2 / 2 < 0.061 before it reaches the result, whose rounding is
// then that of the two last additions. The result is multiplied by 2^n
// built in the exponent bits. Below -708 the result is 0 (the true value is
// under 1e-307, nothing beside the sums it enters).
template <class V>
[[gnu::always_inline]] inline void exp_nonpositive(V& x) {
    using Bits = typename BitsOf<V>::type;
    constexpr double kLog2e = 1.4426950408889634;
    constexpr double kLn2High = 6.93147180369123816490e-01, kLn2Low = 1.90821492927058770002e-10;
    constexpr double kShifter = 6755399441055744.0;  // 1.5 2^52: adding it rounds to an integer in the low bits
    constexpr double kLowest = -708.0;
    // 1/k! for k = 2 .. 13.
    constexpr double c[] = {0.5,
                            1.0 / 6.0,
                            1.0 / 24.0,
                            1.0 / 120.0,
                            1.0 / 720.0,
                            1.0 / 5040.0,
                            1.0 / 40320.0,
                            1.0 / 362880.0,
                            1.0 / 3628800.0,
                            1.0 / 39916800.0,
                            1.0 / 479001600.0,
                            1.0 / 6227020800.0};
    const Bits under = x < kLowest;
    const V y = under ? V{} + kLowest : x;
    const V t = y * kLog2e + kShifter;
    const V n = t - kShifter;
    const V r = (y - n * kLn2High) - n * kLn2Low;
    const V r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const V q01 = r * c[1] + c[0], q23 = r * c[3] + c[2], q45 = r * c[5] + c[4];
    const V q67 = r * c[7] + c[6], q89 = r * c[9] + c[8], q1011 = r * c[11] + c[10];
    const V q03 = r2 * q23 + q01, q47 = r2 * q67 + q45, q811 = r2 * q1011 + q89;
    const V q = (r4 * q47 + q03) + r8 * q811;
    const V value = 1.0 + (r + r2 * q);
    const Bits power = ((__builtin_bit_cast(Bits, t) - __builtin_bit_cast(Bits, V{} + kShifter)) + 1023) << 52;
    x = under ? V{} : value * __builtin_bit_cast(V, power);
}

// Adds the share A P + B P^2 (P = exp(-H e)) of the lanes' groups to acc.
template <class V>
[[gnu::always_inline]] inline void add_shares(V& acc, const double* e, const double* A, const double* B, double minusH) {
    V P, a, b;
    load(P, e);
    load(a, A);
    load(b, B);
    P *= minusH;
    exp_nonpositive(P);
    acc += a * P + b * (P * P);
}

// The stratum's time scales: the distinct death times t_k with their
// weights d_k, the product-limit survival S_k and the product-limit
// estimate G_k of the censoring distribution (censorings as its events) at
// each, and the error sums that need no exp at each: the weight at risk
// (entered, entry <= t_k, and not exited, exit > t_k), and over the exited
// rows the sums of w, a0 and b0, the weights of their errors without the
// covariates, l_0 = S a0 + S (1 - 2S) b0 (an event: a0 = w, b0 = 0;
// censored: with R = S(T_i) and a = [R >= tiny], a0 = a w, b0 = a w / R).
struct StratumTimes {
    std::vector<double> deathTimes, deaths, S, G, atRisk, exitedW, exitedA, exitedB;
};

// One walk of the rows by exit time descending serves every sum: at risk at
// t for the product limits are the rows with entry < t <= exit, the weight
// of the exits at or after t (summed from the last time down) less that of
// the entries at or after t (none without late entries); the exited sums
// run up the times. The rows mostly come in that order already (the sorted
// row file's); else they are sorted.
StratumTimes stratum_times(const SubjectRows& all) {
    std::vector<std::uint32_t> order;
    auto exit_at = [&](std::size_t i) { return all.cells[i * SubjectCells::kWidth + SubjectCells::kExit]; };
    bool descending = true;
    for (std::size_t i = 1; i < all.count && descending; ++i) descending = exit_at(i - 1) >= exit_at(i);
    if (!descending) {
        order.resize(all.count);
        std::iota(order.begin(), order.end(), std::uint32_t{0});
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return exit_at(a) > exit_at(b); });
    }
    const double firstEntry = all.count > 0 ? subject(all, 0).entry : 0.0;
    bool lateEntries = false;
    // Per distinct exit time, from the last down: the weight exiting at or
    // after it, and the weights of its deaths and censorings.
    struct Step {
        double t, from, deaths, censorings;
    };
    std::vector<Step> steps;
    double total = 0.0;
    for (std::size_t i = 0; i < all.count; ++i) {
        const Subject o = subject(all, order.empty() ? i : order[i]);
        lateEntries = lateEntries || o.entry != firstEntry;
        if (steps.empty() || steps.back().t != o.exit) steps.push_back({o.exit, total, 0.0, 0.0});
        Step& s = steps.back();
        (o.failure ? s.deaths : s.censorings) += o.fw;
        total += o.fw;
        s.from = total;
    }
    std::vector<double> entries, entryWeights;
    if (lateEntries) {
        std::vector<std::pair<double, double>> e;
        e.reserve(all.count);
        for (std::size_t i = 0; i < all.count; ++i) e.emplace_back(subject(all, i).entry, subject(all, i).fw);
        std::sort(e.begin(), e.end());
        entries.resize(e.size());
        entryWeights.assign(e.size() + 1, 0.0);
        for (std::size_t i = e.size(); i-- > 0;) {
            entries[i] = e[i].first;
            entryWeights[i] = entryWeights[i + 1] + e[i].second;
        }
    }
    // The weight entering at or after t (after t when strictly).
    auto entering = [&](double t, bool strictly) {
        if (!lateEntries) return (strictly ? firstEntry > t : firstEntry >= t) ? total : 0.0;
        const auto at = strictly ? std::upper_bound(entries.begin(), entries.end(), t) : std::lower_bound(entries.begin(), entries.end(), t);
        return entryWeights[static_cast<std::size_t>(at - entries.begin())];
    };
    StratumTimes st;
    double S = 1.0, G = 1.0, exitedW = 0.0, exitedA = 0.0, exitedB = 0.0;
    for (std::size_t j = steps.size(); j-- > 0;) {
        const Step& s = steps[j];
        const double atRisk = s.from - entering(s.t, false);
        if (s.deaths > 0.0 && atRisk > 0.0) S *= 1.0 - s.deaths / atRisk;
        if (s.censorings > 0.0 && atRisk > 0.0) G *= 1.0 - s.censorings / atRisk;
        exitedW += s.deaths + s.censorings;
        exitedA += s.deaths;
        // R: S at the last death time at or before the censorings' time.
        if (s.censorings > 0.0 && S >= kTinySurvival) {
            exitedA += s.censorings;
            exitedB += s.censorings / S;
        }
        if (s.deaths <= 0.0) continue;
        st.deathTimes.push_back(s.t);
        st.deaths.push_back(s.deaths);
        st.S.push_back(S);
        st.G.push_back(G);
        st.atRisk.push_back((j > 0 ? steps[j - 1].from : 0.0) - entering(s.t, true));
        st.exitedW.push_back(exitedW);
        st.exitedA.push_back(exitedA);
        st.exitedB.push_back(exitedB);
    }
    return st;
}

// The order in which the jobs take the rows, and each job's first row in
// it (and the end). With P = S0_k^r, rows of one relative risk r share every
// P: when such ties are common the rows are taken by ascending r, and a job
// makes one group of each run of equal r, so that the exp work is (groups) x
// (death times); else they are taken as they come (runs of equal r still
// grouped). A job's rows never split such a run. Whether ties are common is
// judged on the first rows, so that it depends on the data alone.
struct JobRows {
    std::vector<std::uint32_t> order;  // empty: the rows as they come
    std::vector<std::size_t> first;
};

// Whether at least half of the first rows share their relative risk with
// another of them.
bool risks_mostly_tied(const SubjectRows& all) {
    constexpr std::size_t kSample = 4096;
    std::vector<double> sample;
    for (std::size_t i = 0; i < std::min(all.count, kSample); ++i) sample.push_back(subject(all, i).e);
    std::sort(sample.begin(), sample.end());
    const auto distinct = static_cast<std::size_t>(std::unique(sample.begin(), sample.end()) - sample.begin());
    return 2 * distinct <= sample.size();
}

// The rows' jobs; when tied (risks_mostly_tied), the rows are taken in
// order of risk, so that rows of one risk make one group.
JobRows job_rows(const SubjectRows& all, bool tied) {
    const std::size_t n = all.count;
    JobRows j;
    auto risk = [&](std::size_t at) { return subject(all, j.order.empty() ? at : j.order[at]).e; };
    if (tied) {
        std::vector<std::pair<double, std::uint32_t>> byRisk(n);
        for (std::size_t i = 0; i < n; ++i) byRisk[i] = {subject(all, i).e, static_cast<std::uint32_t>(i)};
        std::sort(byRisk.begin(), byRisk.end());
        j.order.resize(n);
        for (std::size_t i = 0; i < n; ++i) j.order[i] = byRisk[i].second;
    }
    for (std::size_t at = 0; at < n;) {
        j.first.push_back(at);
        at = std::min(n, at + kRowsPerJob);
        while (at < n && risk(at) == risk(at - 1)) ++at;
    }
    j.first.push_back(n);
    return j;
}

// A change of a group's coefficients at a death time: a row entering or
// exiting.
struct CoefficientChange {
    std::int32_t k = 0;
    std::int32_t group = 0;
    double A = 0, B = 0;
};

// What the jobs share, and their sums of A P + B P^2 per death time of
// first .. end - 1 and job (a time's total adds the jobs in their order,
// whatever worker made them).
struct ErrorSums {
    const SubjectRows* all;
    const JobRows* rows;
    const std::vector<double>* deathTimes;
    const std::vector<double>* Hk;  // the cumulative baseline hazard at each death time
    std::size_t first = 0, end = 0;
    std::vector<double> Lx;
};


// A job's groups (padded with empty ones, r = 0, to whole lanes) and their
// coefficients: with P = S0_k^r, at t_k a group adds A P + B P^2 to Lx, A
// and B the sums of its rows': a row that has entered and not exited has A
// = -w, B = 0 (its error w (1 - P), whose w is summed apart); an exited one
// A = c1, B = c2 (an event: c1 = w, c2 = 0; censored: with Q = S0(T_i)^r,
// a = [Q >= tiny] and b = a w / Q, c1 = a w + b and c2 = -2b, from
// (1 - P) P / Q + P (1 - P / Q) = P + P (1 - 2P) / Q); a row yet to enter
// has neither. A and B hold the values at the first death time, changes
// those after it, by death time and then in row order.
struct JobGroups {
    std::vector<double> e, A, B;
    std::vector<CoefficientChange> changes;
};

JobGroups job_groups(const ErrorSums& sums, std::int32_t job) {
    const SubjectRows& all = *sums.all;
    const JobRows& rows = *sums.rows;
    const std::vector<double>& times = *sums.deathTimes;
    const auto K = static_cast<std::int32_t>(times.size());
    JobGroups g;
    for (std::size_t at = rows.first[static_cast<std::size_t>(job)]; at < rows.first[static_cast<std::size_t>(job) + 1]; ++at) {
        const Subject o = subject(all, rows.order.empty() ? at : rows.order[at]);
        if (g.e.empty() || g.e.back() != o.e) {
            g.e.push_back(o.e);
            g.A.push_back(0.0);
            g.B.push_back(0.0);
        }
        const auto group = static_cast<std::int32_t>(g.e.size() - 1);
        const auto in = static_cast<std::int32_t>(std::lower_bound(times.begin(), times.end(), o.entry) - times.begin());
        const auto out = static_cast<std::int32_t>(std::lower_bound(times.begin(), times.end(), o.exit) - times.begin());
        double c1 = o.fw, c2 = 0.0;
        if (!o.failure) {
            const auto k = std::upper_bound(times.begin(), times.end(), o.exit) - times.begin();
            const double Q = std::exp(-(k == 0 ? 0.0 : (*sums.Hk)[static_cast<std::size_t>(k - 1)]) * o.e);
            const double b = Q >= kTinySurvival ? o.fw / Q : 0.0;
            c1 = Q >= kTinySurvival ? o.fw + b : 0.0;
            c2 = -2.0 * b;
        }
        if (out == 0) {
            g.A.back() += c1;
            g.B.back() += c2;
        } else if (in == 0) {
            g.A.back() -= o.fw;
        }
        if (in > 0 && in < out) g.changes.push_back({in, group, -o.fw, 0.0});
        if (out > 0 && out < K) g.changes.push_back({out, group, in < out ? c1 + o.fw : c1, c2});
    }
    std::stable_sort(g.changes.begin(), g.changes.end(), [](const CoefficientChange& a, const CoefficientChange& b) { return a.k < b.k; });
    const std::size_t padded = (g.e.size() + kLanes - 1) / kLanes * kLanes;
    g.e.resize(padded, 0.0);
    g.A.resize(padded, 0.0);
    g.B.resize(padded, 0.0);
    return g;
}

// One job's sums: with V = Wide a step's eight groups in one register,
// with Half in two, lanes 0-3 and 4-7; either way a time's sum is
// ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)) over the lanes' sums.
template <class V>
[[gnu::always_inline]] inline void job_sums(ErrorSums* sums, std::int32_t job) {
    JobGroups g = job_groups(*sums, job);
    const std::size_t jobs = sums->rows->first.size() - 1, count = g.e.size();
    const std::vector<double>& Hk = *sums->Hk;
    auto change = g.changes.begin();
    for (std::size_t k = sums->first; k < sums->end; ++k) {
        for (; change != g.changes.end() && change->k <= static_cast<std::int32_t>(k); ++change) {
            g.A[static_cast<std::size_t>(change->group)] += change->A;
            g.B[static_cast<std::size_t>(change->group)] += change->B;
        }
        const double minusH = -Hk[k];
        double sum = 0.0;
        if constexpr (sizeof(V) == kLanes * sizeof(double)) {
            V lx{};
            for (std::size_t i = 0; i < count; i += kLanes) add_shares(lx, &g.e[i], &g.A[i], &g.B[i], minusH);
            sum = ((lx[0] + lx[1]) + (lx[2] + lx[3])) + ((lx[4] + lx[5]) + (lx[6] + lx[7]));
        } else {
            V low{}, high{};
            for (std::size_t i = 0; i < count; i += kLanes) {
                add_shares(low, &g.e[i], &g.A[i], &g.B[i], minusH);
                add_shares(high, &g.e[i + 4], &g.A[i + 4], &g.B[i + 4], minusH);
            }
            sum = ((low[0] + low[1]) + (low[2] + low[3])) + ((high[0] + high[1]) + (high[2] + high[3]));
        }
        sums->Lx[(k - sums->first) * jobs + static_cast<std::size_t>(job)] = sum;
    }
}

__attribute__((target("avx512f"))) void job_sums_avx512(void* data, std::int32_t job) {
    job_sums<Wide>(static_cast<ErrorSums*>(data), job);
}

__attribute__((target("avx2"))) void job_sums_avx2(void* data, std::int32_t job) {
    job_sums<Half>(static_cast<ErrorSums*>(data), job);
}

void job_sums_plain(void* data, std::int32_t job) { job_sums<Half>(static_cast<ErrorSums*>(data), job); }

// The build of the job for this processor.
ChunkJob error_sums_job() {
    if (__builtin_cpu_supports("avx512f")) return &job_sums_avx512;
    if (__builtin_cpu_supports("avx2")) return &job_sums_avx2;
    return &job_sums_plain;
}

}  // namespace

namespace {

// The weight of each death time in Ax (f_k / W_k, 0 where nobody is under
// observation).
std::vector<double> time_weights(const StratumTimes& st) {
    std::vector<double> g(st.deathTimes.size(), 0.0);
    for (std::size_t k = 0; k < g.size(); ++k) {
        const double W = st.atRisk[k] + st.exitedW[k];
        if (W > 0.0) g[k] = st.deaths[k] / st.G[k] / W;
    }
    return g;
}

// The row by the interpolated sums: D as below, Dx from the weighted sum
// over the death times that interpolated_error_sum forms at once.
InaccuracyRow interpolated_row(const SubjectRows& all, const StratumTimes& st, const std::vector<double>& Hk,
                               const std::vector<double>& g, const std::vector<double>& ends, std::size_t mostTable) {
    InaccuracyRow row;
    double Ax = interpolated_error_sum(all, st.deathTimes, Hk, g, ends, mostTable), A0 = 0.0;
    for (std::size_t k = 0; k < g.size(); ++k) {
        const double W = st.atRisk[k] + st.exitedW[k];
        if (W <= 0.0) continue;
        const double Sk = st.S[k];
        const double L0 = st.atRisk[k] * (1.0 - Sk) + Sk * st.exitedA[k] + Sk * (1.0 - 2.0 * Sk) * st.exitedB[k];
        const double f = st.deaths[k] / st.G[k];
        row.weight += f;
        Ax += f * st.atRisk[k] / W;
        A0 += f * L0 / W;
    }
    row.D = finite_or_missing(A0 / row.weight);
    row.Dx = finite_or_missing(Ax / row.weight);
    return row;
}

}  // namespace

InaccuracyRow stratum_inaccuracy(const SubjectRows& all, const std::vector<double>& times,
                                 const std::vector<double>& H, std::size_t mostPartialSums, ErrorSumKernel kernel) {
    const StratumTimes st = stratum_times(all);
    const std::size_t K = st.deathTimes.size();
    // H at each death time (0 before the first of its times): S0 = exp(-H).
    std::vector<double> Hk(K);
    for (std::size_t k = 0; k < K; ++k) {
        const auto j = std::upper_bound(times.begin(), times.end(), st.deathTimes[k]) - times.begin();
        Hk[k] = j == 0 ? 0.0 : H[static_cast<std::size_t>(j - 1)];
    }
    // The interpolation's work, 16 points an interval, pays against rows
    // of their own risk when there are many more rows than points.
    const bool tied = risks_mostly_tied(all);
    if (kernel != ErrorSumKernel::Direct && (kernel == ErrorSumKernel::Interpolated || !tied)) {
        const std::vector<double> g = time_weights(st);
        const std::size_t mostIntervals = kernel == ErrorSumKernel::Interpolated ? std::size_t{1} << 16 : all.count / 256;
        std::vector<double> ends;
        if (interpolation_applies(all, Hk, g, mostIntervals, ends)) return interpolated_row(all, st, Hk, g, ends, mostPartialSums);
    }
    const JobRows rows = job_rows(all, tied);
    const std::size_t jobs = rows.first.size() - 1;
    const std::size_t run = std::max<std::size_t>(1, mostPartialSums / jobs);
    ErrorSums sums{&all, &rows, &st.deathTimes, &Hk, 0, 0, std::vector<double>(std::min(K, run) * jobs, 0.0)};
    const auto count = static_cast<std::int32_t>(jobs);
    const ChunkJob job = error_sums_job();
    InaccuracyRow row;
    double Ax = 0.0, A0 = 0.0;
    for (std::size_t k = 0; k < K; ++k) {
        if (k == sums.end) {
            sums.first = k;
            sums.end = std::min(K, k + run);
            run_jobs(count, job, &sums, pass_threads());
        }
        const double atRisk = st.atRisk[k];
        const double W = atRisk + st.exitedW[k];
        if (W <= 0.0) continue;
        double Lx = atRisk;
        const std::size_t at = (k - sums.first) * jobs;
        for (std::size_t b = at; b < at + jobs; ++b) Lx += sums.Lx[b];
        const double Sk = st.S[k];
        const double L0 = atRisk * (1.0 - Sk) + Sk * st.exitedA[k] + Sk * (1.0 - 2.0 * Sk) * st.exitedB[k];
        const double f = st.deaths[k] / st.G[k];
        row.weight += f;
        Ax += f * Lx / W;
        A0 += f * L0 / W;
    }
    row.D = finite_or_missing(A0 / row.weight);
    row.Dx = finite_or_missing(Ax / row.weight);
    return row;
}

namespace {

// The table's storage: Stratum, control_var, the STRATA codes, Weight, D,
// Dx, V.
struct EvRow {
    double stratum = 0, weight = 0, D = 0, Dx = 0, V = 0;
    char control = ' ';
    std::vector<char> codes;
};

// The rows of the stratum at place ordinal: the run of them from row from
// on, the rows' strata ascending (the residual run's order), from left
// after them.
SubjectRows stratum_rows(const PassOrderCells& subjects, std::int32_t ordinal, std::size_t& from) {
    const std::size_t count = subjects.size() / SubjectCells::kWidth;
    auto stratum = [&](std::size_t i) { return subjects[i * SubjectCells::kWidth + SubjectCells::kStratum]; };
    while (from < count && stratum(from) < ordinal) ++from;
    const std::size_t first = from;
    while (from < count && stratum(from) == ordinal) ++from;
    return {subjects.data() + first * SubjectCells::kWidth, from - first};
}

void put(EvRow& r, const InaccuracyRow& v) {
    r.weight = v.weight;
    r.D = v.D;
    r.Dx = v.Dx;
    r.V = is_missing(v.D) || is_missing(v.Dx) ? missing_value() : finite_or_missing(100.0 * (1.0 - v.Dx / v.D));
}

}  // namespace

std::int32_t tvgpev(ProcContext* ctx, const CoxFit& fit) {
    if (ctx->requests.explainedVariation == nullptr || ctx->model.noFit || ctx->design.parameterCount == 0) return 0;
    UtilityFile* means = ctx->data.scoreRowFile;
    if (means == nullptr || means->handle == nullptr) return 0;
    const GroupObservations obs = group_observations(ctx, fit, CheckCells::Subjects);
    const bool strata = ctx->requests.strataVariableCount > 0;
    const std::size_t count = obs.subjects.size() / SubjectCells::kWidth;
    std::size_t from = 0;  // the first row of the strata still to come
    EvRow row;
    row.codes.assign(static_cast<std::size_t>(std::max(ctx->requests.strataCodeWidth, 1)), ' ');
    OutputObject* data = nullptr;
    create_data_object(ctx->report.outputManager, &data, literal_text("ExplainedVariation"),
                       literal_text("Predictive Inaccuracy and Explained Variation"), 1);
    if (strata) {
        add_column(data, number_column("Stratum", &row.stratum, label_text(msg::label::kStratum)));
        add_column(data, char_column("control_var", &row.control));
        add_strata_columns(data, ctx, row.codes.data());
        add_column(data, number_column("Weight", &row.weight));
    }
    add_column(data, number_column("D", &row.D, label_text(msg::label::kPredictiveInaccuracyD)));
    add_column(data, number_column("Dx", &row.Dx, label_text(msg::label::kPredictiveInaccuracyDx)));
    add_column(data, number_column("V", &row.V, label_text(msg::label::kExplainedVariationV)));
    end_columns(data);
    begin_table(ctx, data, "Stat.Tavro.ExplainedVariation");
    InaccuracyRow total;
    double totalD = 0.0, totalDx = 0.0;
    std::int64_t pageBase = 0;
    std::int32_t ordinal = 0, numbered = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next, ++ordinal) {
        if (!has_mean_rows(s)) continue;
        const StratumHazard h = stratum_hazard(ctx, means, pageBase, s->eventTimeCount);
        pageBase += stratum_page_count(means, s->eventTimeCount);
        // The stratum's observations: all of them without STRATA.
        const SubjectRows rows = strata ? stratum_rows(obs.subjects, ordinal, from) : SubjectRows{obs.subjects.data(), count};
        if (h.t.empty() || rows.count == 0) continue;
        const InaccuracyRow v = stratum_inaccuracy(rows, h.t, h.H);
        row.stratum = ++numbered;
        row.control = ' ';
        if (s->stratumText != nullptr)
            std::memcpy(row.codes.data(), s->stratumText, static_cast<std::size_t>(ctx->requests.strataCodeWidth));
        put(row, v);
        add_table_row(data);
        if (!is_missing(v.D) && !is_missing(v.Dx)) {
            total.weight += v.weight;
            totalD += v.weight * v.D;
            totalDx += v.weight * v.Dx;
        }
    }
    if (strata) {
        total.D = finite_or_missing(totalD / total.weight);
        total.Dx = finite_or_missing(totalDx / total.weight);
        row.stratum = missing_value();
        row.control = '-';
        std::fill(row.codes.begin(), row.codes.end(), ' ');
        put(row, total);
        add_table_row(data);
    }
    finish_table(ctx, data);
    return 1;
}

}  // namespace tavro
