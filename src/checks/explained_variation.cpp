// The EV stage of a BY group: the observations and hazards from the fit's
// residual pass and risk-set mean file, one row per stratum with events,
// the total row under STRATA.
#include "checks/explained_variation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// The expected error of a row censored at T_i < t_k given survival p at
// t_k and q at T_i.
double censored_error(double p, double q) { return q < kTinySurvival ? 0.0 : (1.0 - p) * p / q + p * (1.0 - p / q); }

double finite_or_missing(double v) { return std::isfinite(v) ? v : missing_value(); }

}  // namespace

namespace {

constexpr std::int32_t kTimesPerJob = 16;

// What the error sums at one death time need of a row: its weight, times,
// whether it failed, its relative risk, and (censored rows) Q and S at its
// own time.
struct ErrorRow {
    double entry, exit, fw, e, ownQ, ownS;
    bool failure;
};

// The sums over the rows under observation at each death time: the weight,
// and the weighted errors with (Lx) and without (L0) the covariates. Each
// time is a job of its own, so that any number of workers gives the same
// sums.
struct ErrorSums {
    const std::vector<ErrorRow>* rows;
    const std::vector<double>* deathTimes;
    const std::vector<double>* Hk;  // the cumulative baseline hazard at each death time
    const std::vector<double>* S;
    std::vector<double> W, Lx, L0;
};

void error_sums_job(void* data, std::int32_t job) {
    auto* sums = static_cast<ErrorSums*>(data);
    const std::size_t K = sums->deathTimes->size();
    const std::size_t first = static_cast<std::size_t>(job) * kTimesPerJob;
    for (std::size_t k = first; k < std::min(K, first + kTimesPerJob); ++k) {
        const double t = (*sums->deathTimes)[k], Sk = (*sums->S)[k], H = (*sums->Hk)[k];
        double W = 0.0, Lx = 0.0, L0 = 0.0;
        for (const ErrorRow& o : *sums->rows) {
            if (o.entry > t) continue;
            const double P = std::exp(-H * o.e);
            double lx, l0;
            if (o.exit > t) lx = 1.0 - P, l0 = 1.0 - Sk;
            else if (o.failure) lx = P, l0 = Sk;
            else lx = censored_error(P, o.ownQ), l0 = censored_error(Sk, o.ownS);
            W += o.fw;
            Lx += o.fw * lx;
            L0 += o.fw * l0;
        }
        sums->W[k] = W;
        sums->Lx[k] = Lx;
        sums->L0[k] = L0;
    }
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
    // Each row's S0^r and S at its own time.
    std::vector<ErrorRow> rows(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const CheckObservation& o = all[i];
        const auto k = std::upper_bound(deathTimes.begin(), deathTimes.end(), o.exit) - deathTimes.begin();
        const double own = k == 0 ? 0.0 : Hk[static_cast<std::size_t>(k - 1)];
        rows[i] = {o.entry, o.exit, o.fw, o.e, std::exp(-own * o.e), step_at(deathTimes, S, o.exit), o.failure};
    }
    ErrorSums sums{&rows, &deathTimes, &Hk, &S, {}, {}, {}};
    sums.W.assign(deathTimes.size(), 0.0);
    sums.Lx.assign(deathTimes.size(), 0.0);
    sums.L0.assign(deathTimes.size(), 0.0);
    const auto jobs = static_cast<std::int32_t>((deathTimes.size() + kTimesPerJob - 1) / kTimesPerJob);
    if (!run_jobs_threaded(jobs, &error_sums_job, &sums, pass_threads()))
        for (std::int32_t j = 0; j < jobs; ++j) error_sums_job(&sums, j);
    InaccuracyRow row;
    double Ax = 0.0, A0 = 0.0;
    for (std::size_t k = 0; k < deathTimes.size(); ++k) {
        if (sums.W[k] <= 0.0) continue;
        const double f = deaths[k] / step_at(censorTimes, G, deathTimes[k]);
        row.weight += f;
        Ax += f * sums.Lx[k] / sums.W[k];
        A0 += f * sums.L0[k] / sums.W[k];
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
        std::vector<CheckObservation> members;
        for (const CheckObservation& o : obs.all)
            if (o.stratum == ordinal) members.push_back(o);
        if (h.t.empty() || members.empty()) continue;
        const InaccuracyRow v = stratum_inaccuracy(members, h.t, h.H);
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
