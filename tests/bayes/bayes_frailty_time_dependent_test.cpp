// The Bayesian shared-frailty log partial likelihood when programming
// statements compute a covariate from the failure time: whole steps through
// the data pass (risk sets written per event time, or under MULTIPASS the
// rows stored once and the statements run again at every event time) and
// the frailty fit's cluster table, then the sampler's evaluation at a fixed
// (beta, u) against coxph on the same data split at every event time with
// the frailty as an offset (TIES=DISCRETE: coxph's "exact"; TIES=EXACT: a
// sum over the orderings of each tie group;
// tests/reference/frailty/bayes_time_dependent.R). The gradient that the
// sampler takes under TIES=BRESLOW and EFRON is checked against central
// differences of the value at the same point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "bayes/frailty/bayes_frailty_likelihood.h"
#include "common/cox_fit.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/statement_records.h"
#include "frailty/frailty_driver.h"
#include "frailty/frailty_fit.h"
#include "likelihood/risk_set_pass.h"
#include "support/by_group_step.h"
#include "support/reference_csv.h"

namespace tavro::testing_support {
namespace {

std::vector<double> g_beta;  // the coefficients of the case
struct Evaluation {
    bool done = false;
    LikelihoodMember member = LikelihoodMember::None;
    double logLik = 0.0;
    double largestScore = 0.0;    // over the gradient's elements
    double worstDifference = 0.0;  // |gradient - central difference|, largest over the coordinates checked
};
Evaluation g_eval;

// The cluster values of the q frailties (the RANDOM effect's level names,
// read as numbers), and from them the reference's frailties: u = 0.8 sin(1.7 k),
// k the rank of the cluster's value among the q.
std::vector<double> reference_frailties(const ProcContext* ctx, const FrailtyFit& fit) {
    const ModelSpec* rs = ctx->requests.frailty->randomModelSpec;
    const ClassVarRecord& v = ctx->levelBlock.modelSpec->classVars[rs->effects[0].classComps[0]];
    std::vector<double> values(static_cast<std::size_t>(fit.q), 0.0);
    for (std::int32_t l = 0; l < v.levelCount && l < static_cast<std::int32_t>(fit.levelColumn.size()); ++l) {
        const std::int32_t k = fit.levelColumn[static_cast<std::size_t>(l)];
        if (k >= 0) values[static_cast<std::size_t>(k)] = std::stod(std::string(v.levels[l], static_cast<std::size_t>(v.levelNameWidth)));
    }
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> u;
    for (const double value : values) {
        const auto rank = std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin();
        u.push_back(0.8 * std::sin(1.7 * static_cast<double>(rank)));
    }
    return u;
}

// After the frailty fit, as the Bayesian analysis reads it: the sampler's
// evaluation at (beta, u); with a gradient, central differences (step 1e-6) at every coefficient and
// the first ten frailties.
void evaluate_point(ProcContext* ctx, FrailtyFit& fit) {
    const LikelihoodFn fn = select_bayes_frailty_likelihood(ctx);
    if (fn == nullptr || fit.m != static_cast<std::int32_t>(g_beta.size())) return;
    std::vector<double> x = g_beta;
    for (const double u : reference_frailties(ctx, fit)) x.push_back(u);
    g_eval.done = true;
    g_eval.member = bayes_frailty_member(ctx);
    fn(ctx, x.data(), &g_eval.logLik, nullptr, nullptr);
    if (!bayes_frailty_has_gradient(ctx)) return;
    std::vector<double> g(x.size(), 7.0);
    double value = 0.0;
    fn(ctx, x.data(), &value, g.data(), nullptr);
    for (const double v : g) g_eval.largestScore = std::max(g_eval.largestScore, std::fabs(v));
    const double h = 1e-6;
    for (std::int32_t j = 0; j < fit.m + std::min(fit.q, 10); ++j) {
        const double keep = x[static_cast<std::size_t>(j)];
        double up = 0.0, down = 0.0;
        x[static_cast<std::size_t>(j)] = keep + h;
        fn(ctx, x.data(), &up, nullptr, nullptr);
        x[static_cast<std::size_t>(j)] = keep - h;
        fn(ctx, x.data(), &down, nullptr, nullptr);
        x[static_cast<std::size_t>(j)] = keep;
        g_eval.worstDifference = std::max(g_eval.worstDifference, std::fabs(g[static_cast<std::size_t>(j)] - (up - down) / (2 * h)));
    }
}

// The frailty fit held here, then attached again with the rows in memory.
std::int32_t fit_then_evaluate(ProcContext* ctx, CoxFit& model) {
    FrailtyFit fit;
    const std::int32_t rc = tvgfrdr(ctx, model, fit);
    if (rc != 0) return rc;
    const StratumRowsHold hold(ctx);
    const AttachedFrailtyFit attached(ctx, fit);
    evaluate_point(ctx, fit);
    return rc;
}

class BayesFrailtyTimeDependent : public ByGroupStepTest {
protected:
    // The frailty fit's inner fits run on the optimizer module.
    BayesFrailtyTimeDependent() : ByGroupStepTest(&fit_then_evaluate, "frailty", {"rats.csv", "kidney.csv", "kidney_counting.csv"}) {
        host.loader.setDirectory(TAVRO_TEST_MODULE_DIR);
    }
};

struct StepCase {
    const char* reference;  // without the ties suffix
    const char* program;    // %1: MULTIPASS or nothing, %2: the ties method
    std::vector<double> beta;
};

std::string filled(const char* program, bool multipass, const std::string& ties) {
    std::string s = program;
    s.replace(s.find("%1"), 2, multipass ? " multipass" : "");
    return s.replace(s.find("%2"), 2, ties);
}

// MAXITER=1: the variance search stops at once; the evaluation needs only
// the fit's cluster table.
const StepCase kCases[] = {
    {"rats_log",
     "proc tavro data=rats%1; class litter; rxlt = rx * log(time);"
     " model time*status(0) = rx male rxlt / ties=%2 maxiter=1; random litter / dist=gamma; run;",
     {0.6, -1.2, -0.15}},
    {"kidney_step",
     "proc tavro data=kidney%1; class id; if time > 60 then late = female; else late = 0;"
     " model time*status(0) = age female late / ties=%2 maxiter=1; random id / dist=gamma; run;",
     {0.01, -1.6, 1.2}},
    // Missing after 90: the rows leave the later risk sets.
    {"rats_missing",
     "proc tavro data=rats%1; class litter; if time <= 90 then rxm = rx * log(time);"
     " model time*status(0) = rx male rxm / ties=%2 maxiter=1; random litter / dist=gamma; run;",
     {0.6, -1.2, -0.15}},
    {"kidney_log",
     "proc tavro data=kidney_counting%1; class id; agelt = age * log(time);"
     " model (start, time)*status(0) = female agelt / ties=%2 maxiter=1; random id / dist=gamma; run;",
     {-1.4, 0.002}},
    {"rats_strata",
     "proc tavro data=rats%1; class litter; rxlt = rx * log(time); strata male;"
     " model time*status(0) = rx rxlt / ties=%2 maxiter=1; random litter / dist=gamma; run;",
     {0.6, -0.15}},
};

TEST_F(BayesFrailtyTimeDependent, EqualsCoxphOnTheDataSplitAtTheEventTimes) {
    std::map<std::string, double> want;
    for (const CsvRow& r : read_reference_csv("frailty", "bayes_td_loglik.csv")) want[r.at("key")] = std::stod(r.at("value"));
    const struct {
        const char* name;
        LikelihoodMember member;
    } ties[] = {{"breslow", LikelihoodMember::BreslowTimeDependent},
                {"efron", LikelihoodMember::EfronTimeDependent},
                {"discrete", LikelihoodMember::DiscreteTimeDependent},
                {"exact", LikelihoodMember::ExactTimeDependent}};
    for (const StepCase& c : kCases) {
        for (const auto& t : ties) {
            for (const bool multipass : {false, true}) {
                const std::string key = std::string(c.reference) + "_" + t.name;
                SCOPED_TRACE(key + (multipass ? " multipass" : ""));
                g_beta = c.beta;
                g_eval = Evaluation{};
                EXPECT_EQ(run(filled(c.program, multipass, t.name)), 0) << callLog();
                ASSERT_TRUE(g_eval.done) << callLog();
                EXPECT_EQ(g_eval.member, t.member);
                const double r = want.at(key);
                EXPECT_NEAR(g_eval.logLik, r, 1e-10 * std::fabs(r));
                // Differences of step 1e-6 on a value of ~200: rounding
                // ~1e-8, truncation ~1e-12.
                if (t.member == LikelihoodMember::BreslowTimeDependent || t.member == LikelihoodMember::EfronTimeDependent) {
                    EXPECT_GT(g_eval.largestScore, 0.0);
                    EXPECT_LT(g_eval.worstDifference, 1e-6 * std::max(1.0, g_eval.largestScore));
                }
            }
        }
    }
}

}  // namespace
}  // namespace tavro::testing_support
