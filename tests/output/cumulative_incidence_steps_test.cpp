// BASELINE under EVENTCODE=: the cumulative incidence curves of whole steps
// against cmprsk::predict.crr (tests/reference/compete/baseline_cif.R, on
// survival's mgus2) and their standard errors against the term-by-term
// influence-function script (tests/reference/compete/cif.R, on the
// simulated data with distinct times); the limits on each CLTYPE= scale,
// TIMELIST=, and subjects split in two under COVS(AGGREGATE), which leave
// the curves and their standard errors as they were; FREQ against the rows
// written out, WEIGHT against the script with case weights.
//
// Tolerances: both fits run to a gradient of 1e-12, which leaves the
// estimates within some 1e-9 of each other; the CIF moves with beta by at
// most F |x - xbar| |dbeta|, some 1e-10 here, so 1e-8 holds it. The
// standard errors are compared at 1e-6 relative, as the unit tests of the
// curve compare them (the same estimates, the script's sums in another
// order).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "support/test_paths.h"

namespace tavro::testing_support {
namespace {

constexpr double kZ95 = 1.959963984540054;

class CumulativeIncidenceStepsTest : public FitStepsTest {
protected:
    CumulativeIncidenceStepsTest() {
        const std::filesystem::path data = std::filesystem::path(TAVRO_TEST_DATA_DIR) / "compete";
        for (const char* f : {"mgus2.csv", "mgus2_split.csv", "fgsim.csv"})
            std::filesystem::copy_file(data / f, dir / f, std::filesystem::copy_options::overwrite_existing);
        std::ofstream(dir / "mg_sets.csv") << "age,male\n60,1\n75,0\n";
        std::ofstream(dir / "fg_set.csv") << "x1,x2,x3\n0.5,1,0.25\n";
    }

    // BASELINE OUT=b of the program, by column.
    std::map<std::string, std::vector<double>> baseline(const std::string& program) {
        std::filesystem::remove(dir / "b.csv");
        runItems(program);
        EXPECT_TRUE(std::filesystem::exists(dir / "b.csv")) << callLog();
        return read_csv_columns(dir / "b.csv");
    }
};

const std::string kMgus = "proc tavro data=mgus2; model etime*event(0) = age male / eventcode=1 gconv=1e-12; ";

// Each set's curve: a row at time 0 with CIF 0 and no standard error, then
// one per event time of progression with predict.crr's value; the
// reference setting is the covariate means.
TEST_F(CumulativeIncidenceStepsTest, CurvesEqualPredictCrr) {
    const auto want = read_csv_columns(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "compete" / "baseline_cif.csv");
    struct Case {
        const char* baselineOptions;
        std::vector<int> sets;
    };
    for (const Case& c : {Case{"covariates=mg_sets cif", {1, 2}}, Case{"cif=c", {0}}}) {
        SCOPED_TRACE(c.baselineOptions);
        const auto b = baseline(kMgus + "baseline out=b " + c.baselineOptions + "; run;");
        const std::vector<double>& cif = b.count("CIF") != 0 ? b.at("CIF") : b.at("c");
        std::size_t row = 0;
        for (int set : c.sets) {
            ASSERT_LT(row, cif.size());
            EXPECT_EQ(b.at("etime")[row], 0.0);
            EXPECT_EQ(cif[row], 0.0);
            if (b.count("StdErrCIF") != 0) {
                EXPECT_TRUE(std::isnan(b.at("StdErrCIF")[row]));
            }
            ++row;
            for (std::size_t k = 0; k < want.at("set").size(); ++k) {
                if (want.at("set")[k] != set) continue;
                ASSERT_LT(row, cif.size());
                EXPECT_EQ(b.at("etime")[row], want.at("time")[k]);
                EXPECT_NEAR(cif[row], want.at("cif")[k], 1e-8) << "set " << set << " time " << want.at("time")[k];
                ++row;
            }
        }
        EXPECT_EQ(row, cif.size());
    }
}

// The standard error against the script's, the same on every scale, and
// the limits of each scale at ALPHA=0.05 (and 0.1 on the linear one).
TEST_F(CumulativeIncidenceStepsTest, StandardErrorsAndLimitsOnEachScale) {
    const auto ref = read_csv_columns(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "compete" / "cif.csv");
    struct Case {
        const char* options;
        double z;
    };
    const Case cases[] = {{"cltype=linear", kZ95}, {"cltype=linear alpha=0.1", 1.6448536269514722},
                          {"cltype=log", kZ95}, {"cltype=loglog", kZ95}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const auto b = baseline("proc tavro data=fgsim; model time*event(0) = x1 x2 x3 / eventcode=1 gconv=1e-12; "
                                "baseline out=b covariates=fg_set cif=f stdcif=se lowercif=lo uppercif=up / " +
                                std::string(c.options) + "; run;");
        ASSERT_EQ(b.at("f").size(), ref.at("time").size() + 1);
        for (std::size_t k = 0; k < ref.at("time").size(); ++k) {
            const std::size_t row = k + 1;
            const double F = b.at("f")[row], se = b.at("se")[row];
            EXPECT_NEAR(F, ref.at("cif")[k], 1e-8);
            expect_relative(se, ref.at("se")[k], 1e-6, "se at " + std::to_string(k));
            double lo = F - c.z * se, up = F + c.z * se;
            if (std::string(c.options) == "cltype=log") {
                lo = F * std::exp(-c.z * se / F);
                up = F * std::exp(c.z * se / F);
            } else if (std::string(c.options) == "cltype=loglog") {
                const double s = c.z * se / (F * std::log(F));
                lo = std::pow(F, std::exp(-s));
                up = std::pow(F, std::exp(s));
            }
            EXPECT_NEAR(b.at("lo")[row], lo, 1e-12 * (1 + std::fabs(lo)));
            EXPECT_NEAR(b.at("up")[row], up, 1e-12 * (1 + std::fabs(up)));
        }
    }
}

// TIMELIST=: a time before the first event gets CIF 0 and _Event_ 0, a
// time at or after an event time that time's CIF with it as _Event_, and a
// time past the largest observed time no row, named once in a note.
TEST_F(CumulativeIncidenceStepsTest, TimeListRows) {
    const auto all = baseline(kMgus + "baseline out=b covariates=mg_sets cif; run;");
    const auto b = baseline(kMgus + "baseline out=b covariates=mg_sets cif / timelist=1 2 100 100000 displayevent; run;");
    const std::string note = "NOTE: TIMELIST= times past the last observed time of their stratum are left out of the "
                             "BASELINE OUT= data set: 100000.";
    const std::size_t at = callLog().find(note);
    EXPECT_NE(at, std::string::npos) << callLog();
    EXPECT_EQ(callLog().find(note, at + 1), std::string::npos) << callLog();
    ASSERT_EQ(b.at("etime").size(), 6u);  // three listed times per set
    const std::size_t perSet = all.at("etime").size() / 2;
    for (std::size_t set = 0; set < 2; ++set) {
        const std::size_t first = set * perSet;
        auto cif_at = [&](double t) {
            double v = 0.0, e = 0.0;
            for (std::size_t k = first; k < first + perSet && all.at("etime")[k] <= t; ++k) {
                v = all.at("CIF")[k];
                e = all.at("etime")[k];
            }
            return std::pair<double, double>(v, e);
        };
        for (std::size_t j = 0; j < 3; ++j) {
            const std::size_t row = 3 * set + j;
            const double t = b.at("etime")[row];
            EXPECT_EQ(t, (std::vector<double>{1, 2, 100})[j]);
            EXPECT_EQ(b.at("CIF")[row], cif_at(t).first) << t;
            EXPECT_EQ(b.at("_Event_")[row], cif_at(t).second) << t;
            EXPECT_EQ(b.at("StdErrCIF")[row] > 0.0, t >= 2.0) << t;
        }
    }
}

// Each subject's time split at its middle, the pieces tied by ID under
// COVS(AGGREGATE): the same curves and standard errors.
TEST_F(CumulativeIncidenceStepsTest, SplitSubjectsUnderAggregateLeaveTheCurves) {
    const auto whole = baseline(kMgus + "baseline out=b covariates=mg_sets cif; run;");
    const auto split = baseline("proc tavro data=mgus2_split covs(aggregate); id id; "
                                "model (start, stop)*event(0) = age male / eventcode=1 gconv=1e-12; "
                                "baseline out=b covariates=mg_sets cif; run;");
    ASSERT_EQ(split.at("stop").size(), whole.at("etime").size());
    for (std::size_t k = 0; k < whole.at("etime").size(); ++k) {
        EXPECT_EQ(split.at("stop")[k], whole.at("etime")[k]);
        EXPECT_NEAR(split.at("CIF")[k], whole.at("CIF")[k], 1e-9);
        if (k % (whole.at("etime").size() / 2) == 0) continue;  // time 0
        expect_relative(split.at("StdErrCIF")[k], whole.at("StdErrCIF")[k], 1e-7, "se " + std::to_string(k));
        expect_relative(split.at("UpperCIF")[k], whole.at("UpperCIF")[k], 1e-7, "upper " + std::to_string(k));
    }
}

// A FREQ of k is k copies of the row: mgus2 with FREQ f gives the curves
// and standard errors of its rows written out f times each.
TEST_F(CumulativeIncidenceStepsTest, FrequenciesGiveTheCurvesOfCopies) {
    const std::size_t fColumn = 5;  // id,etime,event,age,male,f,agey
    write_expanded(dir / "mgus2.csv", dir / "mgus2_copies.csv",
                   [&](const std::vector<std::string>& cells) { return std::stoi(cells.at(fColumn)); });
    const std::string model = "model etime*event(0) = age male / eventcode=1 gconv=1e-12; "
                              "baseline out=b covariates=mg_sets cif; run;";
    const auto freq = baseline("proc tavro data=mgus2; freq f; " + model);
    const auto copies = baseline("proc tavro data=mgus2_copies; " + model);
    ASSERT_EQ(freq.at("etime").size(), copies.at("etime").size());
    std::size_t compared = 0;
    for (std::size_t k = 0; k < freq.at("etime").size(); ++k) {
        EXPECT_EQ(freq.at("etime")[k], copies.at("etime")[k]);
        EXPECT_NEAR(freq.at("CIF")[k], copies.at("CIF")[k], 1e-9);
        if (std::isnan(copies.at("StdErrCIF")[k])) continue;  // time 0
        expect_relative(freq.at("StdErrCIF")[k], copies.at("StdErrCIF")[k], 1e-7, "se " + std::to_string(k));
        ++compared;
    }
    EXPECT_GT(compared, 100u);
}

// Under a WEIGHT that is not whole, against the influence-function script
// with case weights (tests/reference/compete/cif.R): the weights enter the
// risk sets, the censoring curve and the information, and each subject's
// influence once, so its square the variance.
TEST_F(CumulativeIncidenceStepsTest, StandardErrorsUnderWeightEqualTheScript) {
    const auto ref = read_csv_columns(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "compete" / "cif_weighted.csv");
    const auto b = baseline("proc tavro data=fgsim; weight w; model time*event(0) = x1 x2 x3 / eventcode=1 gconv=1e-12; "
                            "baseline out=b covariates=fg_set cif=f stdcif=se / cltype=linear; run;");
    ASSERT_EQ(b.at("f").size(), ref.at("time").size() + 1);
    for (std::size_t k = 0; k < ref.at("time").size(); ++k) {
        EXPECT_NEAR(b.at("f")[k + 1], ref.at("cif")[k], 1e-8);
        expect_relative(b.at("se")[k + 1], ref.at("se")[k], 1e-6, "se at " + std::to_string(k));
    }
}

// FREQ with NOTRUNCATE: the curves without standard errors, with a note.
TEST_F(CumulativeIncidenceStepsTest, NoStandardErrorsWithNoTruncate) {
    const auto b = baseline("proc tavro data=mgus2; freq f / notruncate; model etime*event(0) = age male / eventcode=1; "
                            "baseline out=b covariates=mg_sets cif; run;");
    ASSERT_GT(b.at("CIF").size(), 2u);
    EXPECT_GT(b.at("CIF")[1], 0.0);
    for (double se : b.at("StdErrCIF")) EXPECT_TRUE(std::isnan(se));
    EXPECT_NE(log().find("not computed with FREQ / NOTRUNCATE"), std::string::npos) << log();
}

}  // namespace
}  // namespace tavro::testing_support
