// The EV stage of a BY group: the observations and hazards from the fit's
// residual pass and risk-set mean file, one row per stratum with events,
// the total row under STRATA.
#include "checks/explained_variation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "checks/group_observations.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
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

constexpr double kTinySurvival = 1.491668147e-154;

// The value at the last of the ascending times at or before t; 1 before
// the first.
double step_at(const std::vector<double>& times, const std::vector<double>& values, double t) {
    const auto k = std::upper_bound(times.begin(), times.end(), t) - times.begin();
    return k == 0 ? 1.0 : values[static_cast<std::size_t>(k - 1)];
}

double finite_or_missing(double v) { return std::isfinite(v) ? v : missing_value(); }

}  // namespace

namespace {

// Rows per job of the error sums: a block's columns stay in cache while
// every death time passes over them.
constexpr std::size_t kRowsPerBlock = 2048;
constexpr std::size_t kLanes = 4;

// Four doubles, in two registers of every x86-64 processor or one of
// AVX2's (the sums' order is the same either way). Values of this type
// pass by reference, whose ABI is the same in both.
using Lanes = double __attribute__((vector_size(32)));
using LaneBits = std::int64_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void load(Lanes& v, const double* p) { std::memcpy(&v, p, sizeof v); }

[[gnu::always_inline]] inline double lane_sum(const Lanes& v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// exp(x) of x <= 0 in each lane, to about an ulp: x = n ln2 + r with
// |r| <= ln2/2 (ln2 in two parts), exp(r) by its Taylor polynomial to r^13
// (the first term left out is below 4e-18), times 2^n built in the
// exponent bits. Below -708 the result is 0 (the true value is under
// 1e-307, nothing beside the sums it enters).
[[gnu::always_inline]] inline void exp_nonpositive(Lanes& x) {
    constexpr double kLog2e = 1.4426950408889634;
    constexpr double kLn2High = 6.93147180369123816490e-01, kLn2Low = 1.90821492927058770002e-10;
    constexpr double kShifter = 6755399441055744.0;  // 1.5 2^52: adding it rounds to an integer in the low bits
    constexpr double kLowest = -708.0;
    const LaneBits under = x < kLowest;
    const Lanes y = under ? Lanes{} + kLowest : x;
    const Lanes t = y * kLog2e + kShifter;
    const Lanes n = t - kShifter;
    const Lanes r = (y - n * kLn2High) - n * kLn2Low;
    constexpr double kInverseFactorials[] = {1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0,
                                             1.0 / 362880.0,     1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,
                                             1.0 / 120.0,        1.0 / 24.0,        1.0 / 6.0,        0.5,
                                             1.0,                1.0};
    Lanes poly = Lanes{} + kInverseFactorials[0];
    for (std::size_t k = 1; k < std::size(kInverseFactorials); ++k) poly = poly * r + kInverseFactorials[k];
    const LaneBits power = ((__builtin_bit_cast(LaneBits, t) - __builtin_bit_cast(LaneBits, Lanes{} + kShifter)) + 1023) << 52;
    const Lanes value = poly * __builtin_bit_cast(Lanes, power);
    x = under ? Lanes{} : value;
}

// The rows of a stratum by columns, padded to whole blocks (padding rows
// have no weight): relative risk, weight, exit and entry time, and the
// weights of an exited row's errors. With P = S0_k^r: an exited row adds
// c1 P + c2 P^2 to Lx (an event: c1 = w, c2 = 0; censored: with
// a = [Q >= tiny], b = a w / Q, c1 = a w + b and c2 = -2b, from
// (1 - P) P / Q + P (1 - P / Q) = P + P (1 - 2P) / Q) and, with S = S_k,
// S a0 + S (1 - 2S) b0 to L0 (a0 = w for an event, w [R >= tiny] when
// censored; b0 = w [R >= tiny] / R, R = S(T_i)); a row still at risk adds
// w (1 - P) to Lx and w (1 - S) to L0 once it has entered.
struct ErrorColumns {
    std::vector<double> e, w, exit, entry, c1, c2, a0, b0;
};

// The sums of one block at each death time, kept per block so that the
// totals add the blocks in their order whatever worker made them.
struct ErrorSums {
    const ErrorColumns* rows;
    const std::vector<double>* deathTimes;
    const std::vector<double>* Hk;  // the cumulative baseline hazard at each death time
    std::size_t blocks;
    // Per death time and block: Lx, the weight at risk, and the sums of w,
    // a0 and b0 over the exited rows.
    std::vector<double> Lx, atRisk, exitedW, exitedA, exitedB;
};

// One block's sums; made for AVX2 too, chosen when the processor has it.
__attribute__((target_clones("avx2", "default"))) void block_sums(ErrorSums* sums, std::int32_t job) {
    const ErrorColumns& c = *sums->rows;
    const std::size_t first = static_cast<std::size_t>(job) * kRowsPerBlock;
    for (std::size_t k = 0; k < sums->deathTimes->size(); ++k) {
        const double t = (*sums->deathTimes)[k];
        const double minusH = -(*sums->Hk)[k];
        Lanes lx{}, risk{}, ew{}, ea{}, eb{};
        for (std::size_t i = first; i < first + kRowsPerBlock; i += kLanes) {
            Lanes w, P, exit, entry, c1, c2, a0, b0;
            load(w, &c.w[i]);
            load(P, &c.e[i]);
            load(exit, &c.exit[i]);
            load(entry, &c.entry[i]);
            load(c1, &c.c1[i]);
            load(c2, &c.c2[i]);
            load(a0, &c.a0[i]);
            load(b0, &c.b0[i]);
            P *= minusH;
            exp_nonpositive(P);
            const LaneBits exited = exit <= t;
            const LaneBits entered = entry <= t;
            const Lanes gone = exited ? c1 * P + c2 * (P * P) : Lanes{};
            const Lanes atRisk = (entered & ~exited) ? w : Lanes{};
            lx += gone + atRisk * (1.0 - P);
            risk += atRisk;
            ew += exited ? w : Lanes{};
            ea += exited ? a0 : Lanes{};
            eb += exited ? b0 : Lanes{};
        }
        const std::size_t at = k * sums->blocks + static_cast<std::size_t>(job);
        sums->Lx[at] = lane_sum(lx);
        sums->atRisk[at] = lane_sum(risk);
        sums->exitedW[at] = lane_sum(ew);
        sums->exitedA[at] = lane_sum(ea);
        sums->exitedB[at] = lane_sum(eb);
    }
}

void error_sums_job(void* data, std::int32_t job) { block_sums(static_cast<ErrorSums*>(data), job); }

// The columns of the stratum's rows: Q = S0(T_i)^r and R = S(T_i) at the
// row's own time.
ErrorColumns error_columns(const std::vector<CheckObservation>& all, const std::vector<double>& deathTimes,
                           const std::vector<double>& Hk, const std::vector<double>& S) {
    const std::size_t n = (all.size() + kRowsPerBlock - 1) / kRowsPerBlock * kRowsPerBlock;
    ErrorColumns c;
    c.e.assign(n, 0.0);
    c.w.assign(n, 0.0);
    c.exit.assign(n, HUGE_VAL);
    c.entry.assign(n, HUGE_VAL);
    c.c1.assign(n, 0.0);
    c.c2.assign(n, 0.0);
    c.a0.assign(n, 0.0);
    c.b0.assign(n, 0.0);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const CheckObservation& o = all[i];
        c.e[i] = o.e;
        c.w[i] = o.fw;
        c.exit[i] = o.exit;
        c.entry[i] = o.entry;
        if (o.failure) {
            c.c1[i] = o.fw;
            c.a0[i] = o.fw;
            continue;
        }
        const auto k = std::upper_bound(deathTimes.begin(), deathTimes.end(), o.exit) - deathTimes.begin();
        const double Q = std::exp(-(k == 0 ? 0.0 : Hk[static_cast<std::size_t>(k - 1)]) * o.e);
        const double R = step_at(deathTimes, S, o.exit);
        if (Q >= kTinySurvival) {
            const double b = o.fw / Q;
            c.c1[i] = o.fw + b;
            c.c2[i] = -2.0 * b;
        }
        if (R >= kTinySurvival) {
            c.a0[i] = o.fw;
            c.b0[i] = o.fw / R;
        }
    }
    return c;
}

}  // namespace

InaccuracyRow stratum_inaccuracy(const std::vector<CheckObservation>& all, const std::vector<double>& times,
                                 const std::vector<double>& H) {
    std::vector<double> ft, fw, ct, cw, deathTimes, deaths, censorTimes, censorings;
    for (const CheckObservation& o : all) {
        if (o.failure) ft.push_back(o.exit), fw.push_back(o.fw);
        else ct.push_back(o.exit), cw.push_back(o.fw);
    }
    distinct_weighted(ft, fw, deathTimes, deaths);
    distinct_weighted(ct, cw, censorTimes, censorings);
    const std::vector<double> S = product_limit(deathTimes, deaths, all);
    const std::vector<double> G = product_limit(censorTimes, censorings, all);
    // H at each death time (0 before the first of its times): S0 = exp(-H).
    std::vector<double> Hk(deathTimes.size());
    for (std::size_t k = 0; k < deathTimes.size(); ++k) {
        const auto j = std::upper_bound(times.begin(), times.end(), deathTimes[k]) - times.begin();
        Hk[k] = j == 0 ? 0.0 : H[static_cast<std::size_t>(j - 1)];
    }
    const ErrorColumns columns = error_columns(all, deathTimes, Hk, S);
    const std::size_t K = deathTimes.size();
    ErrorSums sums{&columns, &deathTimes, &Hk, columns.e.size() / kRowsPerBlock, {}, {}, {}, {}, {}};
    for (std::vector<double>* v : {&sums.Lx, &sums.atRisk, &sums.exitedW, &sums.exitedA, &sums.exitedB}) v->assign(K * sums.blocks, 0.0);
    const auto jobs = static_cast<std::int32_t>(sums.blocks);
    if (!run_jobs_threaded(jobs, &error_sums_job, &sums, pass_threads()))
        for (std::int32_t j = 0; j < jobs; ++j) error_sums_job(&sums, j);
    InaccuracyRow row;
    double Ax = 0.0, A0 = 0.0;
    for (std::size_t k = 0; k < K; ++k) {
        double Lx = 0.0, atRisk = 0.0, exitedW = 0.0, exitedA = 0.0, exitedB = 0.0;
        for (std::size_t b = k * sums.blocks; b < (k + 1) * sums.blocks; ++b) {
            Lx += sums.Lx[b];
            atRisk += sums.atRisk[b];
            exitedW += sums.exitedW[b];
            exitedA += sums.exitedA[b];
            exitedB += sums.exitedB[b];
        }
        const double W = atRisk + exitedW;
        if (W <= 0.0) continue;
        const double Sk = S[k];
        const double L0 = atRisk * (1.0 - Sk) + Sk * exitedA + Sk * (1.0 - 2.0 * Sk) * exitedB;
        const double f = deaths[k] / step_at(censorTimes, G, deathTimes[k]);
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

void put(EvRow& r, const InaccuracyRow& v) {
    r.weight = v.weight;
    r.D = v.D;
    r.Dx = v.Dx;
    r.V = is_missing(v.D) || is_missing(v.Dx) ? missing_value() : finite_or_missing(100.0 * (1.0 - v.Dx / v.D));
}

}  // namespace

std::int32_t tvgpev(ProcContext* ctx) {
    if (ctx->requests.explainedVariation == nullptr || ctx->model.noFit || ctx->design.parameterCount == 0) return 0;
    UtilityFile* means = ctx->data.scoreRowFile;
    if (means == nullptr || means->handle == nullptr) return 0;
    const GroupObservations obs = group_observations(ctx);
    const bool strata = ctx->requests.strataVariableCount > 0;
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
        std::vector<CheckObservation> members;
        const bool all = std::all_of(obs.all.begin(), obs.all.end(), [&](const CheckObservation& o) { return o.stratum == ordinal; });
        if (!all)
            for (const CheckObservation& o : obs.all)
                if (o.stratum == ordinal) members.push_back(o);
        const std::vector<CheckObservation>& rows = all ? obs.all : members;
        if (h.t.empty() || rows.empty()) continue;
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
