// Whole steps with EVENTCODE= against cmprsk::crr and survival::finegray +
// coxph(ties = "breslow") (tests/reference/compete/fine_gray.R): survival's
// mgus2 (progression against death, tied months), the same with a FREQ
// that R sees as repeated rows, and a simulated Fine-Gray data set with
// distinct times (with STRATA, WEIGHT, an offset and without censoring);
// and the invariants of the model: no competing events gives the Cox fit
// with Breslow ties and its per-observation sandwich, splitting every
// subject's time in two under COVS(AGGREGATE) changes nothing, and a
// covariate shifted far from zero leaves the estimates as they were.
//
// Tolerances: crr runs to a gradient of 1e-12, ours to GCONV=1e-12, which
// leaves both at the optimum to some 1e-9 of the standard errors; estimates
// are compared at 1e-6 of their standard error, standard errors and the
// sandwich at 1e-6 relative, log likelihoods at 1e-8 relative.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "fit/fit_steps_fixture.h"
#include "support/test_paths.h"
#include "support/json_lookup.h"

namespace tavro::testing_support {
namespace {

using Reference = std::map<std::string, double>;

class FineGrayStepsTest : public FitStepsTest {
protected:
    FineGrayStepsTest() {
        const std::filesystem::path data = std::filesystem::path(TAVRO_TEST_DATA_DIR) / "compete";
        for (const char* f : {"mgus2.csv", "mgus2_split.csv", "fgsim.csv"})
            std::filesystem::copy_file(data / f, dir / f, std::filesystem::copy_options::overwrite_existing);
    }

    Reference reference(const std::string& name) {
        const Reference r = case_values(read_reference_csv("compete", "fine_gray.csv"), name);
        EXPECT_FALSE(r.empty()) << name;
        return r;
    }

    std::map<std::string, Json> fit(const std::string& program) {
        std::map<std::string, Json> tables;
        for (const Json& item : runItems(program))
            if (item.contains("name")) tables[item["name"].get<std::string>()] = item;
        EXPECT_EQ(tables.count("ParameterEstimates"), 1u) << callLog();
        return tables;
    }
};

std::size_t parameter_count(const Reference& r) {
    std::size_t p = 0;
    while (r.count("coef" + std::to_string(p)) != 0) ++p;
    return p;
}

// Estimates at 1e-6 of R's standard error (the sandwich's, or the
// model-based one where R gives only that).
void expect_estimates(const Json& est, const Reference& r) {
    const std::size_t p = parameter_count(r);
    ASSERT_GE(est["rows"].size(), p);
    for (std::size_t j = 0; j < p; ++j) {
        const std::string k = std::to_string(j);
        const double se = r.count("se" + k) != 0 ? r.at("se" + k) : r.at("mse" + k);
        EXPECT_NEAR(number(est, j, "Estimate"), r.at("coef" + k), 1e-6 * se) << "coef" << k;
    }
}

// The sandwich (standard errors and CovB) and the log likelihoods of a crr
// case.
void expect_crr(std::map<std::string, Json>& tables, const Reference& r) {
    const Json& est = tables["ParameterEstimates"];
    expect_estimates(est, r);
    const std::size_t p = parameter_count(r);
    for (std::size_t j = 0; j < p; ++j)
        expect_relative(number(est, j, "StdErr"), r.at("se" + std::to_string(j)), 1e-6, "se" + std::to_string(j));
    ASSERT_EQ(tables.count("CovB"), 1u);
    const Json& cov = tables["CovB"];
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            const std::string key = "var" + std::to_string(i) + "_" + std::to_string(j);
            const double scale = r.at("se" + std::to_string(i)) * r.at("se" + std::to_string(j));
            EXPECT_NEAR(tavro::testing::row_value(cov, i, j + 1).get<double>(), r.at(key), 1e-6 * scale) << key;
        }
    const Json& fs = tables["FitStatistics"];
    expect_relative(number(fs, 0, "WithCovariates"), -2.0 * r.at("loglik"), 1e-8, "-2 log L");
    expect_relative(number(fs, 0, "WithoutCovariates"), -2.0 * r.at("loglik_null"), 1e-8, "-2 log L at 0");
}

struct CrrCase {
    const char* name;
    const char* program;
};

const CrrCase kCrrCases[] = {
    {"mgus2", "proc tavro data=mgus2; model etime*event(0) = age male / eventcode=1 covb gconv=1e-12; run;"},
    {"mgus2_freq", "proc tavro data=mgus2; freq f; model etime*event(0) = age male / eventcode=1 covb gconv=1e-12; run;"},
    {"fgsim", "proc tavro data=fgsim; model time*event(0) = x1 x2 x3 / eventcode=1 covb gconv=1e-12; run;"},
    // Code 0 is no censoring value here: the censored rows become competing
    // events and the sandwich has no censoring correction.
    {"fgsim_nocens", "proc tavro data=fgsim; model time*event(9) = x1 x2 x3 / eventcode=1 covb gconv=1e-12; run;"},
};

TEST_F(FineGrayStepsTest, FitAndSandwichEqualCrr) {
    for (const CrrCase& c : kCrrCases) {
        SCOPED_TRACE(c.name);
        auto tables = fit(c.program);
        expect_crr(tables, reference(c.name));
        // The model information names the event status in full.
        const Json& info = tables.at("ModelInfo");
        bool status = false;
        for (std::size_t k = 0; k < info["rows"].size(); ++k)
            status = status || tableCell(info, k, "Description") == "Event Status Variable";
        EXPECT_TRUE(status) << info.dump();
    }
}

// STRATA and an offset against finegray; a WEIGHT of whole numbers weighs
// the risk sets and the censoring curve as a FREQ does, so it gives the
// estimates of the repeated rows.
TEST_F(FineGrayStepsTest, EstimatesWithStrataOffsetAndWeight) {
    const CrrCase cases[] = {
        {"fgsim_strata", "proc tavro data=fgsim; strata g; model time*event(0) = x1 x2 x3 / eventcode=1 gconv=1e-12; run;"},
        {"mgus2_freq", "proc tavro data=mgus2; weight f; model etime*event(0) = age male / eventcode=1 gconv=1e-12; run;"},
        {"fgsim_offset", "proc tavro data=fgsim; model time*event(0) = x1 x2 / eventcode=1 offset=off gconv=1e-12; run;"},
    };
    for (const CrrCase& c : cases) {
        SCOPED_TRACE(c.name);
        expect_estimates(fit(c.program)["ParameterEstimates"], reference(c.name));
    }
}

// With the competing events made censorings the subdistribution risk set is
// the ordinary one and the censoring correction vanishes: the Cox fit with
// Breslow ties and its per-observation sandwich.
TEST_F(FineGrayStepsTest, WithoutCompetingEventsTheFitIsCox) {
    auto fg = fit("proc tavro data=mgus2; model etime*event(0 2) = age male / eventcode=1 gconv=1e-12; run;");
    auto cox = fit("proc tavro data=mgus2 covs; model etime*event(0 2) = age male / ties=breslow gconv=1e-12; run;");
    const Json& a = fg["ParameterEstimates"];
    const Json& b = cox["ParameterEstimates"];
    for (std::size_t j = 0; j < 2; ++j) {
        EXPECT_NEAR(number(a, j, "Estimate"), number(b, j, "Estimate"), 1e-9);
        expect_relative(number(a, j, "StdErr"), number(b, j, "StdErr"), 1e-9, "se");
    }
    expect_relative(number(fg["FitStatistics"], 0, "WithCovariates"), number(cox["FitStatistics"], 0, "WithCovariates"),
                    1e-12, "-2 log L");
}

// Each subject's time split at its middle into (0, t/2] censored and
// (t/2, t] with its status, the pieces tied by ID under COVS(AGGREGATE):
// the same risk sets, censoring curve and per-subject residuals.
TEST_F(FineGrayStepsTest, SplitIntervalsUnderAggregateChangeNothing) {
    auto split = fit("proc tavro data=mgus2_split covs(aggregate); id id; "
                     "model (start, stop)*event(0) = age male / eventcode=1 covb gconv=1e-12; run;");
    expect_crr(split, reference("mgus2"));
}

// A covariate near 1900 (a calendar year) neither overflows nor moves the
// estimates; the intercept-free likelihood is the same.
TEST_F(FineGrayStepsTest, ShiftedCovariateLeavesTheEstimates) {
    auto shifted = fit("proc tavro data=mgus2; model etime*event(0) = agey male / eventcode=1 covb gconv=1e-12; run;");
    expect_crr(shifted, reference("mgus2"));
}

// OUTPUT under EVENTCODE=: the Schoenfeld residuals of the events against
// crr's, the cumulative incidence at the own time against predict.crr, the
// linear predictor and its standard error from crr's sandwich, and score
// residuals whose sum is the score (0 at the
// estimates) however FREQ and WEIGHT weigh them.
TEST_F(FineGrayStepsTest, OutputResidualsAndCumulativeIncidence) {
    std::filesystem::remove(dir / "o.csv");
    auto tables = fit("proc tavro data=fgsim; model time*event(0) = x1 x2 x3 / eventcode=1 gconv=1e-12; "
                      "output out=o xbeta=xb stdxbeta=sxb ressch=rs1 rs2 rs3 ressco=sc1 sc2 sc3 cif=cif; run;");
    const auto o = read_csv_columns(dir / "o.csv");
    const Reference res = reference("fgsim_res"), cif = reference("fgsim_cif"), crr = reference("fgsim");
    const Json& est = tables["ParameterEstimates"];
    std::size_t events = 0;
    double sum[3] = {0, 0, 0};
    for (std::size_t i = 0; i < o.at("id").size(); ++i) {
        const std::string id = "id" + std::to_string(static_cast<int>(o.at("id")[i]));
        const double eta = number(est, 0, "Estimate") * o.at("x1")[i] + number(est, 1, "Estimate") * o.at("x2")[i] +
                           number(est, 2, "Estimate") * o.at("x3")[i];
        EXPECT_NEAR(o.at("xb")[i], eta, 1e-12 * (1 + std::fabs(eta)));
        // STDXBETA: sqrt(x' V x) with crr's sandwich V, every term once.
        const double x[3] = {o.at("x1")[i], o.at("x2")[i], o.at("x3")[i]};
        double xvx = 0.0;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                xvx += x[a] * x[b] * crr.at("var" + std::to_string(std::max(a, b)) + "_" + std::to_string(std::min(a, b)));
        EXPECT_NEAR(o.at("sxb")[i], std::sqrt(xvx), 1e-6 * std::sqrt(xvx)) << id;
        for (int k = 0; k < 3; ++k) {
            const std::string n = std::to_string(k + 1);
            sum[k] += o.at("sc" + n)[i];
            const auto want = res.find(id + "_" + std::to_string(k));
            if (want == res.end()) {
                EXPECT_TRUE(std::isnan(o.at("rs" + n)[i])) << id;
                continue;
            }
            if (k == 0) ++events;
            EXPECT_NEAR(o.at("rs" + n)[i], want->second, 1e-6) << id;
        }
        if (cif.count(id) != 0) {
            EXPECT_NEAR(o.at("cif")[i], cif.at(id), 1e-6) << id;
        }
    }
    EXPECT_EQ(events, res.size() / 3);
    for (double v : sum) EXPECT_NEAR(v, 0.0, 1e-8);
}

// The sum is the score at the estimates, zero up to the convergence
// criterion (GCONV=1e-16 leaves a score of some 1e-9 of the residuals'
// absolute sum here); the sum is the score exactly at any beta
// (fine_gray_pass_test.cpp).
TEST_F(FineGrayStepsTest, WeightedScoreResidualsSumToZero) {
    std::filesystem::remove(dir / "o.csv");
    fit("proc tavro data=mgus2_split covs(aggregate); id id; freq f; weight w; "
        "model (start, stop)*event(0) = age male / eventcode=1 gconv=1e-16; output out=o ressco=a m; run;");
    const auto o = read_csv_columns(dir / "o.csv");
    double sum[2] = {0, 0}, scale[2] = {0, 0};
    for (std::size_t i = 0; i < o.at("a").size(); ++i) {
        const double w = o.at("f")[i] * o.at("w")[i];
        sum[0] += w * o.at("a")[i];
        sum[1] += w * o.at("m")[i];
        scale[0] += std::fabs(w * o.at("a")[i]);
        scale[1] += std::fabs(w * o.at("m")[i]);
    }
    EXPECT_NEAR(sum[0], 0.0, 1e-7 * scale[0]);
    EXPECT_NEAR(sum[1], 0.0, 1e-7 * scale[1]);
}

// Observations without a time or an event code are left out of the fit
// but still get XBETA= and STDXBETA= from their covariates, and nothing
// else.
TEST_F(FineGrayStepsTest, RowsLeftOutGetOnlyTheLinearPredictor) {
    {
        std::ifstream in(dir / "mgus2.csv");
        std::ofstream out(dir / "mgus2_gaps.csv");
        out << in.rdbuf() << "9001,,1,70,1,1,1970\n9002,12,,50,0,1,1950\n";
    }
    std::filesystem::remove(dir / "o.csv");
    auto tables = fit("proc tavro data=mgus2_gaps; model etime*event(0) = age male / eventcode=1 gconv=1e-12; "
                      "output out=o xbeta=xb stdxbeta=sxb ressco=s1 s2 cif=cif; run;");
    expect_estimates(tables["ParameterEstimates"], reference("mgus2"));
    const auto o = read_csv_columns(dir / "o.csv");
    const Json& est = tables["ParameterEstimates"];
    std::size_t left = 0;
    for (std::size_t i = 0; i < o.at("id").size(); ++i) {
        if (o.at("id")[i] < 9000) continue;
        ++left;
        const double eta = number(est, 0, "Estimate") * o.at("age")[i] + number(est, 1, "Estimate") * o.at("male")[i];
        EXPECT_NEAR(o.at("xb")[i], eta, 1e-12 * (1 + std::fabs(eta)));
        EXPECT_GT(o.at("sxb")[i], 0.0);
        for (const char* c : {"s1", "s2", "cif"}) EXPECT_TRUE(std::isnan(o.at(c)[i])) << c;
    }
    EXPECT_EQ(left, 2u);
}

TEST_F(FineGrayStepsTest, CauseSpecificAnalysisIsRefusedWithItsWay) {
    runItems("proc tavro data=mgus2; model etime*event(0) = age male / eventcode(cox)=1; run;", run_status_any);
    EXPECT_NE(log().find("MODEL time*status(0 2)"), std::string::npos) << log();
    EXPECT_EQ(log().find("Maximum Likelihood"), std::string::npos);
}

// 90,000 subjects (a stratum of two covariates is split from some 86,000
// rows on, into chunks of 4,096), times on a grid of twentieths so that they
// tie across the chunks' bounds, both causes and censoring, and a WEIGHT:
// the fit, the sandwich and the log likelihood are the same to the last bit
// with threads off and on 2 and 8 workers, and whether the Fine-Gray rows
// are written over the sorted observation rows or, with OUTPUT keeping
// those, in a file of their own. Drawn from the engine's raw output alone,
// so that every standard library makes the same file.
TEST_F(FineGrayStepsTest, LargeStratumIsTheSameOnAnyThreadCountAndRowPlace) {
    {
        std::mt19937_64 engine(20261216);
        const auto uniform = [&engine] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; };
        std::ofstream out(dir / "fg_large.csv");
        out << "time,event,x1,x2,w\n";
        for (int i = 0; i < 90000; ++i) {
            const double x1 = uniform() * 2.0 - 1.0, x2 = uniform() < 0.4 ? 1.0 : 0.0;
            const double t1 = -std::log(uniform()) / (0.5 * std::exp(0.6 * x1 - 0.3 * x2));
            const double t2 = -std::log(uniform()) / (0.4 * std::exp(-0.2 * x1 + 0.5 * x2));
            const double c = -std::log(uniform()) / 0.3;
            const double t = std::ceil(std::min({t1, t2, c}) * 20.0) / 20.0;
            out << t << ',' << (c <= std::min(t1, t2) ? 0 : t1 <= t2 ? 1 : 2) << ',' << x1 << ',' << x2 << ','
                << 1.0 + 0.5 * static_cast<double>(engine() % 3) << '\n';
        }
    }
    const auto tables = [&](const std::string& options, const std::string& output) {
        return fit("options " + options + "; proc tavro data=fg_large; weight w; "
                   "model time*event(0) = x1 x2 / eventcode=1 covb; " + output + " run;");
    };
    auto first = tables("nothreads", "");
    for (const auto& [options, output] : {std::pair<const char*, const char*>{"threads cpucount=2", ""},
                                          {"threads cpucount=8", ""},
                                          {"nothreads", "output out=o xbeta=xb;"}}) {
        SCOPED_TRACE(std::string(options) + " " + output);
        auto other = tables(options, output);
        for (const char* t : {"ParameterEstimates", "CovB", "FitStatistics"}) EXPECT_EQ(other[t]["rows"], first[t]["rows"]) << t;
    }
}

}  // namespace
}  // namespace tavro::testing_support
