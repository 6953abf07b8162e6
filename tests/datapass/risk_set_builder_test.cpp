// The ordinary risk-set builder: observation rows in, risk-set rows and
// event-time records out. Models of continuous variables only, whose design
// rows the builder copies itself.
#include "data/risk_set_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "common/derivative_block.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/estimation_arrays.h"
#include "data/number_at_risk.h"
#include "data/risk_rows.h"
#include "host/missing.h"
#include "host/services.h"
#include "likelihood/exact_ties.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/risk_rows_fixture.h"
#include "support/group_context.h"
#include "support/fit_evaluation.h"

namespace tavro {
namespace {

using testing::ReferenceTable;

// One observation: time, start, censoring value, FREQ, WEIGHT, offset and
// covariates (only those the context carries are written).
struct Obs {
    double time, start, status, freq, weight, offset;
    std::vector<double> x;
};

class RiskSetBuilderTest : public testing_support::GroupContextTest {
protected:
    void SetUp() override {
        GroupContextTest::SetUp();
        for (int slot : {kScratchRowFileSlot, kInputRowFileSlot, kEventFileSlot, kObsFileSlot})
            ASSERT_EQ(xcopen(&ctx->data.utilityFiles[slot], nullptr), 0);
        ctx->data.rowTimeIndex = 1;
        ctx->model.censorGiven = true;
        ctx->model.censoringValueCount = 1;
        ctx->model.censoringValues = &censorZero;
        ctx->model.ties = Ties::Efron;
    }

    // A model of p continuous variables, one column each.
    void Model(std::int32_t p) {
        comps.resize(static_cast<std::size_t>(p));
        std::iota(comps.begin(), comps.end(), 0);
        effects.assign(static_cast<std::size_t>(p), ModelEffect{});
        for (std::int32_t e = 0; e < p; ++e) {
            effects[e].firstColumn = e;
            effects[e].columnCount = 1;
            effects[e].contCompCount = 1;
            effects[e].contComps = &comps[static_cast<std::size_t>(e)];
        }
        spec = ModelSpec{};
        spec.columnCount = p;
        spec.variableCount = p;
        spec.effectCount = p;
        spec.effects = effects.data();
        ctx->levelBlock.modelSpec = &spec;
        ctx->design.parameterCount = p;
    }

    // Writes the observations sorted latest time first (input order within a
    // time) and builds them as one stratum.
    std::int32_t Build(std::vector<Obs> obs, std::int32_t needs = kNeedsEventTimes) {
        for (int slot : {kInputRowFileSlot, kEventFileSlot, kObsFileSlot}) xcpoint(ctx->data.utilityFiles[slot], kFileEmpty);
        std::stable_sort(obs.begin(), obs.end(), [](const Obs& a, const Obs& b) { return a.time > b.time; });
        for (std::size_t i = 0; i < obs.size(); ++i) {
            const Obs& o = obs[i];
            std::vector<double> row{static_cast<double>(i + 1), o.time};
            if (ctx->model.responseForm != ResponseForm::Time) row.push_back(o.start);
            row.push_back(o.status);
            if (ctx->requests.freqPresent) row.push_back(o.freq);
            if (ctx->requests.weightPresent) row.push_back(o.weight);
            if (ctx->model.offsetPresent) row.push_back(o.offset);
            row.insert(row.end(), o.x.begin(), o.x.end());
            xcwrite(ctx->data.utilityFiles[kInputRowFileSlot], row.data(), static_cast<std::int64_t>(row.size() * 8));
        }
        stratum = StratumRecord{};
        stratum.rowsRead = static_cast<std::int64_t>(obs.size());
        ctx->data.strata = &stratum;
        return tvgsetd(ctx.get(), nullptr, &stratum, needs, 0.0);
    }

    std::vector<double> RiskRows() {
        const RiskRowLayout l = context_risk_row_layout(ctx.get());
        const std::int64_t n = std::max(stratum.observationsUsed, stratum.riskSetRowCount);
        std::vector<double> rows(static_cast<std::size_t>(n * l.width));
        xcpntd(ctx->data.utilityFiles[kObsFileSlot], 0.0);
        xcread(ctx->data.utilityFiles[kObsFileSlot], rows.data(), n * l.bytes());
        return rows;
    }

    // The fit routine's output at beta as a pass result.
    testing::PassResult Fit(FitLikelihoodFn fit, const std::vector<double>& beta) {
        const testing_support::FitEvaluation fitted = testing_support::evaluate_fit_form(ctx.get(), fit, beta.data());
        const DerivativeLayout l{ctx->design.parameterCount};
        const double* d = fitted.derivatives.data();
        testing::PassResult got;
        got.logLik = fitted.logLik;
        got.information.assign(d, d + l.scoreOffset());
        got.score.assign(d + l.scoreOffset(), d + l.cornerOffset());
        got.positive.assign(d + l.scratchOffset(), d + l.totalDoubles());
        return got;
    }

    std::vector<EventTimeRecord> Records() {
        std::vector<EventTimeRecord> r(static_cast<std::size_t>(stratum.eventTimeCount));
        xcpntd(ctx->data.utilityFiles[kEventFileSlot], 0.0);
        xcread(ctx->data.utilityFiles[kEventFileSlot], r.data(), static_cast<std::int64_t>(r.size() * sizeof(EventTimeRecord)));
        return r;
    }

    void ExpectHeartPerEventTime(std::int64_t rows, std::int64_t rowBytes);
    void ExpectExact(const char* name, FitLikelihoodFn fit, std::int64_t rows, std::int64_t rowBytes);

    double censorZero = 0.0;
    std::vector<std::int32_t> comps;
    std::vector<ModelEffect> effects;
    ModelSpec spec{};
    StratumRecord stratum{};
};

// Tie codes: [event, censored] -1, 2; [censored, event] 0, 1; [event,
// event] -1, 1; a lone censored row 0; one record per closing row, with the
// rows up to it.
TEST_F(RiskSetBuilderTest, CodesTieGroupsAndWritesOneRecordPerEventTime) {
    Model(1);
    const int kept = Build({{9, 0, 1, 1, 1, 0, {1}}, {9, 0, 0, 1, 1, 0, {2}}, {7, 0, 0, 1, 1, 0, {3}},
                            {7, 0, 1, 1, 1, 0, {4}}, {5, 0, 1, 1, 1, 0, {5}}, {5, 0, 1, 1, 1, 0, {6}},
                            {3, 0, 0, 1, 1, 0, {7}}});
    ASSERT_EQ(kept, 0);
    const auto rows = RiskRows();
    std::vector<double> codes;
    for (std::size_t k = 0; k < rows.size(); k += 2) codes.push_back(rows[k]);
    EXPECT_EQ(codes, (std::vector<double>{-1, 2, 0, 1, -1, 1, 0}));
    const auto r = Records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].time, 9.0);
    EXPECT_EQ(r[0].rowCount, 2);
    EXPECT_EQ(r[1].rowCount, 4);
    EXPECT_EQ(r[2].rowCount, 6);
    EXPECT_EQ(ctx->data.maxTiedEvents, 2);
    // Centred at the mean 4.
    EXPECT_DOUBLE_EQ(stratum.means[0], 4.0);
    EXPECT_DOUBLE_EQ(rows[1], -3.0);
}

// Rows that cannot be used are dropped: a FREQ below 1, a weight not above
// 0, a negative or missing time, a missing covariate; FREQ 1.7 counts 1; a
// time of 0 is kept. Without censoring values every row is an event.
TEST_F(RiskSetBuilderTest, DropsUnusableRows) {
    Model(1);
    ctx->requests.freqPresent = true;
    ctx->requests.weightPresent = true;
    ctx->model.censoringValueCount = 0;
    const double m = missing_value();
    ASSERT_EQ(Build({{8, 0, 0, 0.5, 1, 0, {1}},
                     {7, 0, 0, 1.7, 2, 0, {1}},
                     {6, 0, 0, 1, 0, 0, {1}},
                     {5, 0, 0, 1, 1, 0, {m}},
                     {-1, 0, 0, 1, 1, 0, {1}},
                     {m, 0, 0, 1, 1, 0, {1}},
                     {0, 0, 0, 1, 1, 0, {3}}}),
              0);
    EXPECT_EQ(stratum.observationsUsed, 2);
    EXPECT_DOUBLE_EQ(stratum.frequencyTotal, 2.0);
    EXPECT_DOUBLE_EQ(stratum.eventTotal, 2.0);
    EXPECT_DOUBLE_EQ(stratum.weightTotal, 3.0);
    const auto rows = RiskRows();  // tieCode, freq, weight, x
    EXPECT_EQ(rows[0], 1.0);
    EXPECT_EQ(rows[1], 1.0);
    EXPECT_EQ(rows[4], 1.0);
}

// What the builder leaves besides the rows: the product-limit work rows,
// the weighted variable means, the standard deviations (missing for a
// stratum of frequency 1), and under weight normalisation weights scaled by
// the frequency total over the weight total.
TEST_F(RiskSetBuilderTest, StratumSummariesAndWorkRows) {
    Model(1);
    ctx->requests.freqPresent = true;
    ctx->requests.weightPresent = true;
    ctx->requests.weightNormalize = true;
    KaplanMeierRecord km{};
    SeqFile* kmFile = nullptr;
    ASSERT_EQ(xcopen(&kmFile, nullptr), 0);
    km.kmWorkFile = kmFile;
    ctx->requests.kaplanMeier = &km;
    double sd = 0.0;
    ctx->data.stdDevs = &sd;
    ASSERT_EQ(Build({{4, 0, 1, 2, 1, 0, {1}}, {2, 0, 0, 1, 3, 0, {5}}}), 0);
    EXPECT_DOUBLE_EQ(stratum.weightTotal, 5.0);
    EXPECT_DOUBLE_EQ(ctx->data.weightNormFactor, 3.0 / 5.0);
    EXPECT_DOUBLE_EQ(stratum.means[0], (2 * 1 + 3 * 5) / 5.0);
    EXPECT_DOUBLE_EQ(stratum.variableMeans[0], stratum.means[0]);
    EXPECT_DOUBLE_EQ(sd, std::sqrt((2 * 1 + 3 * 25 - 5 * stratum.means[0] * stratum.means[0]) / 2.0));
    const auto rows = RiskRows();  // tieCode, freq, weight, x
    EXPECT_DOUBLE_EQ(rows[2], 1.0 * 3.0 / 5.0);
    EXPECT_DOUBLE_EQ(rows[6], 3.0 * 3.0 / 5.0);
    std::vector<double> kmRows(8);
    xcpntd(kmFile, 0.0);
    xcread(kmFile, kmRows.data(), 64);
    EXPECT_EQ(kmRows, (std::vector<double>{4, 1, 2, 1, 2, 0, 1, 3}));
    ASSERT_EQ(Build({{4, 0, 1, 1, 1, 0, {1}}}), 0);
    EXPECT_TRUE(is_missing(sd));
    ctx->requests.kaplanMeier = nullptr;
    ctx->data.stdDevs = nullptr;
}

// TIES=EFRON refuses an event frequency above 2^53 and takes 2^53 itself;
// TIES=BRESLOW takes any.
TEST_F(RiskSetBuilderTest, EventFrequenciesBeyondTwoToThe53) {
    Model(1);
    ctx->requests.freqPresent = true;
    EXPECT_EQ(Build({{5, 0, 1, 9007199254740992.0, 1, 0, {1}}}), 0);
    EXPECT_EQ(ctx->returnCode, 0);
    EXPECT_EQ(Build({{5, 0, 1, 2e16, 1, 0, {1}}}), 1);
    EXPECT_EQ(ctx->returnCode, 108);
    EXPECT_NE(log().find("TIES=EFRON"), std::string::npos);
    ctx->model.ties = Ties::Breslow;
    EXPECT_EQ(Build({{5, 0, 1, 2e16, 1, 0, {1}}}), 0);
}

// Built from lung's observation rows, the risk-set rows give R's log
// likelihood, score and information (tests/reference/likelihood/coxph.R).
TEST_F(RiskSetBuilderTest, LungThroughTheBuilderEqualsCoxph) {
    const ReferenceTable data("lung.csv", "likelihood");
    Model(3);
    ctx->requests.weightPresent = true;
    ctx->model.offsetPresent = true;
    std::vector<Obs> obs;
    for (std::size_t i = 0; i < data.size(); ++i)
        obs.push_back({data(i, "time"), 0, data(i, "status"), 1, data(i, "weight"), data(i, "offset"),
                       {data(i, "age"), data(i, "sex"), data(i, "ph_ecog")}});
    allocate_estimation_arrays(ctx.get());
    ctx->data.rowBuffer = pool_new<double>(ctx->host.groupPool, 8);
    // The R cases weight or offset the data, not both: each is built with
    // the other field neutral.
    for (bool weighted : {true, false}) {
        std::vector<Obs> one = obs;
        for (auto& o : one) (weighted ? o.offset : o.weight) = weighted ? 0.0 : 1.0;
        ASSERT_EQ(Build(one), 0);
        for (auto [ties, fit] : {std::pair{"_efron", &tvgefr}, std::pair{"_breslow", &tvglik}}) {
            const auto points = testing::ReadReference(std::string(weighted ? "lung_weight" : "lung_offset") + ties);
            for (std::size_t k = 0; k < points.size(); ++k) {
                SCOPED_TRACE(std::string(ties) + " point " + std::to_string(k));
                testing::ExpectNearReference(Fit(fit, points[k].beta), points, k);
            }
        }
    }
}

// Heart's (start, stop] observations, with a model of its four covariates.
std::vector<Obs> HeartObs() {
    const ReferenceTable data("heart.csv", "likelihood");
    std::vector<Obs> obs;
    for (std::size_t i = 0; i < data.size(); ++i)
        obs.push_back({data(i, "time"), data(i, "start"), data(i, "status"), 1, 1, 0,
                       {data(i, "age"), data(i, "year"), data(i, "surgery"), data(i, "transplant")}});
    return obs;
}

// The per-event-time forms on the built stratum, the rows read whole and
// one by one: the fit routines give R's values, the free-parameter and
// value forms the fit routines' values.
void RiskSetBuilderTest::ExpectHeartPerEventTime(std::int64_t rows, std::int64_t rowBytes) {
    allocate_estimation_arrays(ctx.get());
    ctx->data.rowBuffer = pool_new<double>(ctx->host.groupPool, 8);
    using FreeFn = void (*)(ProcContext*, const double*, double*, double*, double*);
    using ValueFn = LogLikValueFn;
    const struct {
        const char* name;
        FitLikelihoodFn fit;
        FreeFn free;
        ValueFn value;
    } forms[] = {{"heart_efron", &tvgtefr, &tEfron, &tEfron}, {"heart_breslow", &tvgtlik, &tBreslow, &tBreslow}};
    for (bool inMemory : {false, true}) {
        allocate_stratum_buffer(ctx.get(), inMemory ? rows : 0, rowBytes);
        for (const auto& f : forms) {
            const auto points = testing::ReadReference(f.name);
            for (std::size_t k = 0; k < points.size(); ++k) {
                SCOPED_TRACE(std::string(f.name) + " point " + std::to_string(k));
                const double* b = points[k].beta.data();
                const testing::PassResult got = Fit(f.fit, points[k].beta);
                testing::ExpectNearReference(got, points, k);
                double ll = 0.0;
                std::vector<double> g(4, 0.0), h(10, 0.0);
                f.free(ctx.get(), b, &ll, g.data(), h.data());
                EXPECT_NEAR(ll, got.logLik, 1e-12 * std::fabs(ll));
                for (int i = 0; i < 10; ++i) EXPECT_NEAR(h[i], got.information[i], 1e-10 * std::fabs(h[i]) + 1e-9);
                EXPECT_NEAR(testing_support::evaluate_value_form(ctx.get(), f.value, b), ll, 1e-12 * std::fabs(ll));
            }
        }
    }
}

// (start, stop] data: one block per event time t of the rows with
// start < t <= stop, each record holding its block's rows and the rows that
// end at t; the per-event-time likelihoods over the blocks give R's values.
TEST_F(RiskSetBuilderTest, HeartBlocksHoldTheRiskSetsAndEqualCoxph) {
    Model(4);
    ctx->model.responseForm = ResponseForm::CountingProcess;
    const std::vector<Obs> obs = HeartObs();
    ASSERT_EQ(Build(obs), 0);
    std::int64_t total = 0;
    for (const auto& r : Records()) {
        std::int64_t atRisk = 0, ending = 0;
        for (const Obs& o : obs) {
            atRisk += o.start < r.time && r.time <= o.time;
            ending += o.start < r.time && r.time == o.time;
        }
        EXPECT_EQ(r.rowCount, atRisk) << r.time;
        EXPECT_EQ(r.stopCount, ending) << r.time;
        total += r.rowCount;
    }
    EXPECT_EQ(stratum.riskSetRowCount, total);
    ExpectHeartPerEventTime(total, 5 * 8);
}

// With MULTIPASS, and where the set-up chose to sweep them, the rows keep
// their times, uncentred, one per observation; in memory the Breslow and
// Efron forms sweep them, on file every event time reads the stratum's
// first rows again, and the results are the same.
TEST_F(RiskSetBuilderTest, HeartRowsStoredOnceEqualCoxph) {
    for (const bool multipass : {true, false}) {
        SCOPED_TRACE(multipass ? "multipass" : "swept");
        Model(4);
        ctx->model.responseForm = ResponseForm::CountingProcess;
        ctx->options.multipass = multipass;
        ctx->data.sweptRows = !multipass;
        const std::vector<Obs> obs = HeartObs();
        ASSERT_EQ(Build(obs), 0);
        EXPECT_EQ(stratum.observationsUsed, static_cast<std::int64_t>(obs.size()));
        EXPECT_EQ(stratum.riskSetRowCount, 0);
        ExpectHeartPerEventTime(stratum.observationsUsed, 7 * 8);
    }
}

// TIES=EXACT on the built rows: the tie depth sizes the tie work; lung's
// rows read by tvgexac, heart's blocks and its MULTIPASS rows read by
// tvgtexc and its value and free-parameter forms give the integrated
// reference (tests/reference/likelihood/exact_ties.R) at the tolerances
// argued in tests/likelihood/exact_ties_test.cpp.
void RiskSetBuilderTest::ExpectExact(const char* name, FitLikelihoodFn fit, std::int64_t rows, std::int64_t rowBytes) {
    allocate_estimation_arrays(ctx.get());
    allocate_tie_work(ctx.get());
    ctx->likelihood.exactTolerance = 1e-10;
    ctx->data.rowBuffer = pool_new<double>(ctx->host.groupPool, 8);
    const testing::ReferenceTolerance tol{.logLik = 1e-12, .score = 1e-9, .information = 1e-6, .positive = 0.0};
    const auto points = testing::ReadReference(name);
    const std::size_t p = points[0].beta.size();
    for (bool inMemory : {false, true}) {
        allocate_stratum_buffer(ctx.get(), inMemory ? rows : 0, rowBytes);
        for (std::size_t k = 0; k < points.size(); ++k) {
            SCOPED_TRACE(std::string(name) + " point " + std::to_string(k));
            testing::PassResult got = Fit(fit, points[k].beta);
            got.positive.assign(got.positive.size(), 0.0);  // the fit's scratch, not a positive part
            testing::ExpectNearReference(got, points, k, tol);
            if (fit != &tvgtexc) continue;
            double ll = 0.0;
            std::vector<double> g(p, 0.0), h(p * (p + 1) / 2, 0.0);
            tExact(ctx.get(), points[k].beta.data(), &ll, g.data(), h.data());
            EXPECT_DOUBLE_EQ(ll, got.logLik);
            for (std::size_t i = 0; i < h.size(); ++i) EXPECT_DOUBLE_EQ(h[i], got.information[i]);
            EXPECT_NEAR(testing_support::evaluate_value_form(ctx.get(), tExact, points[k].beta.data()), ll,
                        1e-12 * std::fabs(ll));
        }
    }
}

TEST_F(RiskSetBuilderTest, ExactTiesOnBuiltRowsEqualTheReference) {
    ctx->model.ties = Ties::Exact;
    const ReferenceTable lung("lung.csv", "likelihood");
    Model(3);
    std::vector<Obs> obs;
    for (std::size_t i = 0; i < lung.size(); ++i)
        obs.push_back({lung(i, "time"), 0, lung(i, "status"), 1, 1, 0, {lung(i, "age"), lung(i, "sex"), lung(i, "ph_ecog")}});
    ASSERT_EQ(Build(obs, kNeedsEventTimes | kNeedsTieDepth), 0);
    EXPECT_EQ(ctx->data.maxTiedEvents, 3);
    ExpectExact("lung_exact", &tvgexac, stratum.observationsUsed, 4 * 8);

    Model(4);
    ctx->model.responseForm = ResponseForm::CountingProcess;
    ASSERT_EQ(Build(HeartObs(), kNeedsEventTimes | kNeedsTieDepth), 0);
    ExpectExact("heart_exact", &tvgtexc, stratum.riskSetRowCount, 5 * 8);
    ctx->options.multipass = true;
    ASSERT_EQ(Build(HeartObs(), kNeedsEventTimes | kNeedsTieDepth), 0);
    ExpectExact("heart_exact", &tvgtexc, stratum.observationsUsed, 7 * 8);
}

// ATRISK: one record per event time, largest first, from every layout the
// builders write; a zero needs mask still gets its event times. FREQ 3 and
// WEIGHT 0.5 on one event add 3; a censored row at 5 is at risk at 5; with
// (start, stop] the row entering at 5 is not at risk at 5 and the row ending
// at 9 is at risk at 8 without being an event there.
TEST_F(RiskSetBuilderTest, NumberAtRiskOfEveryLayout) {
    ASSERT_EQ(xcopen(&ctx->data.utilityFiles[kAtRiskFileSlot], nullptr), 0);
    ctx->options.atRisk = true;
    ctx->requests.freqPresent = true;
    ctx->requests.weightPresent = true;
    Model(1);
    const std::vector<Obs> obs = {{5, 0, 1, 3, 0.5, 0, {1}}, {5, 0, 0, 1, 1, 0, {2}}, {8, 5, 1, 1, 1, 0, {3}},
                                  {9, 2, 1, 1, 1, 0, {4}}};
    using Table = std::vector<AtRiskRecord>;
    const Table plain = {{9, 1, 1}, {8, 2, 1}, {5, 6, 3}}, counting = {{9, 1, 1}, {8, 2, 1}, {5, 5, 3}};
    const struct {
        const char* name;
        ResponseForm form;
        bool multipass;
        const Table& want;
    } cases[] = {{"plain", ResponseForm::Time, false, plain},
                 {"counting", ResponseForm::CountingProcess, false, counting},
                 {"counting multipass", ResponseForm::CountingProcess, true, counting},
                 {"entry time", ResponseForm::EntryTime, false, counting}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->model.responseForm = c.form;
        ctx->options.multipass = c.multipass;
        xcpoint(ctx->data.utilityFiles[kAtRiskFileSlot], kFileEmpty);
        ASSERT_EQ(Build(obs, 0), 0);
        Table got(3, AtRiskRecord{-1, -1, -1});
        xcpoint(ctx->data.utilityFiles[kAtRiskFileSlot], kFileRewind);
        xcread(ctx->data.utilityFiles[kAtRiskFileSlot], got.data(), 3 * sizeof(AtRiskRecord));
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(got[k].time, c.want[k].time) << k;
            EXPECT_EQ(got[k].atRisk, c.want[k].atRisk) << k;
            EXPECT_EQ(got[k].events, c.want[k].events) << k;
        }
        double probe = 0.0;
        EXPECT_NE(xcread(ctx->data.utilityFiles[kAtRiskFileSlot], &probe, 8), 0) << "one record per event time";
    }
}

TEST(RiskRowPlanTest, TheTenLayouts) {
    using S = StatementRuns;
    using W = RiskRowWrite;
    const struct {
        S statements;
        bool counting, multipass;
        W write;
        bool rerun;
    } cases[] = {{S::None, false, true, W::Centred, false},          {S::Once, false, false, W::Centred, false},
                 {S::RerunStored, false, true, W::StoredOnce, true}, {S::RerunExpanded, false, false, W::PerEventTime, true},
                 {S::None, true, false, W::PerEventTime, false},     {S::Once, true, false, W::PerEventTime, false},
                 {S::RerunStored, true, true, W::StoredOnce, true},  {S::RerunExpanded, true, false, W::PerEventTime, true},
                 {S::None, true, true, W::StoredOnce, false},        {S::Once, true, true, W::StoredOnce, false}};
    for (const auto& c : cases) {
        const RiskRowPlan plan{c.statements, c.counting, c.multipass};
        EXPECT_EQ(plan.write(), c.write);
        EXPECT_EQ(plan.rerun(), c.rerun);
        EXPECT_EQ(plan.keepsTimes(), c.counting);
    }
}

}  // namespace
}  // namespace tavro
