// Whole steps with the BASELINE statement against R's survival package
// (tests/reference/baseline/baseline_curves.R): survfit(fit, newdata) at
// the covariate sets of COVARIATES= (or each stratum's reference setting
// without it), every METHOD= and CLTYPE=, on lung, veteran (CLASS and
// STRATA), bladder2 ((start, stop] with STRATA; Breslow and Efron ties)
// and lung with STRATA.
//
// R's fits are pinned at our estimates at GCONV=1e-16
// (tests/data/output/betas.csv), so the curves agree to rounding (some
// 1e-13 relative) but for the product-limit survival, which R and we solve
// iteratively at tied times (some 1e-10): every value within 1e-9 of the
// reference's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "host/services.h"
#include "support/test_paths.h"

namespace tavro::testing_support {
namespace {

struct BaselineCase {
    const char* reference;
    const char* data;
    const char* statements;
    const char* model;
    const char* sets;  // COVARIATES=, or null for the reference setting
    int strata;
    const char* time;  // the time variable
};

// The statistics of BASELINE OUT=: our variable, the reference's column.
const std::pair<const char*, const char*> kStatistics[] = {
    {"xb", "xbeta"},     {"sxb", "stdxbeta"},   {"s", "survival"},      {"se", "stderr"},
    {"ls", "logsurv"},   {"ll", "loglogs"},     {"h", "cumhaz"},        {"sh", "stdcumhaz"},
    {"lh", "lowercumhaz"}, {"uh", "uppercumhaz"}, {"n", "atrisk"}};
const char* const kOptions =
    "xbeta=xb stdxbeta=sxb survival=s stderr=se lower=lo upper=up logsurv=ls loglogs=ll cumhaz=h stdcumhaz=sh "
    "lowercumhaz=lh uppercumhaz=uh atrisk=n";

class BaselineStepsTest : public FitStepsTest {
protected:
    BaselineStepsTest() {
        const std::filesystem::path data(TAVRO_TEST_DATA_DIR);
        const auto over = std::filesystem::copy_options::overwrite_existing;
        std::filesystem::copy_file(data / "inference" / "bladder2.csv", dir / "bladder2.csv", over);
        for (const char* f : {"lung_sets.csv", "veteran_sets.csv", "bladder_sets.csv"})
            std::filesystem::copy_file(data / "baseline" / f, dir / f, over);
    }

    void write_file(const char* name, const char* text) { std::ofstream(dir / name) << text; }

    // OUT= of a case's step with the BASELINE options given after the slash.
    std::map<std::string, std::vector<double>> run_baseline(const BaselineCase& c, const std::string& after) {
        std::filesystem::remove(dir / "b.csv");
        const std::string covariates = c.sets != nullptr ? std::string(" covariates=") + c.sets : "";
        runItems(std::string("proc tavro data=") + c.data + "; " + c.statements + " " + c.model +
                 " gconv=1e-16; baseline out=b" + covariates + " " + kOptions + " / " + after + "; run;");
        return read_csv_columns(dir / "b.csv");
    }
};

// The curves of OUT=, each starting at a row of time 0 (set by set, the
// strata within a set): curve k's rows by time.
std::vector<std::map<double, std::size_t>> curves_of(const std::vector<double>& time) {
    std::vector<std::map<double, std::size_t>> curves;
    for (std::size_t i = 0; i < time.size(); ++i) {
        if (time[i] == 0.0) curves.emplace_back();
        if (!curves.empty()) curves.back()[time[i]] = i;
    }
    return curves;
}

// Within 1e-9 of the reference's size; LOGLOGS, which passes through 0,
// within 1e-9 of at least 1. A missing reference (or R's infinite log of a
// zero survival) is a missing value of ours.
void expect_near_reference(double have, const std::string& cell, const std::string& what, bool logLogs = false) {
    if (cell.empty() || cell == "NA" || cell == "-Inf" || cell == "Inf") {
        EXPECT_TRUE(std::isnan(have)) << what << " " << have;
        return;
    }
    const double want = std::stod(cell);
    EXPECT_NEAR(have, want, 1e-9 * (logLogs ? std::max(std::fabs(want), 1.0) : std::fabs(want)) + 1e-15) << what;
}

TEST_F(BaselineStepsTest, CurvesEqualR) {
    const BaselineCase cases[] = {
        {"lung_efron", "lung", "", "model time*status(1) = age sex ph_ecog ph_karno / ties=efron", "lung_sets", 1, "time"},
        {"lungref_efron", "lung", "", "model time*status(1) = age sex ph_ecog ph_karno / ties=efron", nullptr, 1, "time"},
        {"veteran_efron", "veteran", "class celltype(ref='squamous'); strata prior;",
         "model time*status(0) = karno age celltype / ties=efron", "veteran_sets", 2, "time"},
        {"bladder_breslow", "bladder2", "strata enum;", "model (start, stop)*event(0) = rx number size / ties=breslow",
         "bladder_sets", 4, "stop"},
        {"bladder_efron", "bladder2", "strata enum;", "model (start, stop)*event(0) = rx number size / ties=efron",
         "bladder_sets", 4, "stop"},
        {"lungstrata_breslow", "lung", "strata sex;", "model time*status(1) = age ph_ecog / ties=breslow", nullptr, 2, "time"},
    };
    const std::vector<CsvRow> reference = read_reference_csv("baseline", "curves.csv");
    // CLTYPE= and ALPHA=, with the reference's columns of the limits.
    const std::pair<const char*, const char*> limits[] = {
        {"cltype=log", "_log"}, {"cltype=loglog", "_loglog"}, {"cltype=identity", "_identity"}, {"cltype=loglog alpha=0.1", "_loglog10"}};
    for (const BaselineCase& c : cases) {
        for (const char* method : {"breslow", "fleming", "pl"}) {
            for (const auto& [option, suffix] : limits) {
                const std::string trace = std::string(c.reference) + " " + method + " " + option;
                SCOPED_TRACE(trace);
                std::size_t compared = 0, missed = 0;
                std::map<std::string, std::vector<double>> ours;
                std::vector<std::map<double, std::size_t>> curves;
                for (const CsvRow& r : reference) {
                    if (r.at("case") != c.reference || r.at("method") != method) continue;
                    if (ours.empty()) {
                        ours = run_baseline(c, std::string("method=") + method + " " + option);
                        ASSERT_EQ(ours.count("s"), 1u) << callLog();
                        curves = curves_of(ours.at(c.time));
                        const std::size_t sets = c.sets != nullptr ? 3 - (std::string(c.sets) == "bladder_sets" ? 1 : 0) : 1;
                        ASSERT_EQ(curves.size(), sets * static_cast<std::size_t>(c.strata));
                    }
                    const std::size_t curve = static_cast<std::size_t>((std::stoi(r.at("set")) - 1) * c.strata + std::stoi(r.at("stratum")) - 1);
                    const double t = std::stod(r.at("time"));
                    ASSERT_EQ(curves[curve].count(t), 1u) << "curve " << curve << " time " << t;
                    const std::size_t i = curves[curve].at(t);
                    const std::string where = "curve " + std::to_string(curve) + " time " + r.at("time") + " ";
                    // In bladder's third and fourth strata the one row at
                    // risk at the first event time fails: the product-limit
                    // survival is exactly 0 from then on, without log or
                    // limits. R's risk sums, differences of running sums,
                    // miss the exact 0 there and give NaN or noise below
                    // 3e-12: those rows are held to the exact 0.
                    CsvRow row = r;
                    const std::string& rs = r.at("survival");
                    if (std::string(method) == "pl" && (rs.empty() || rs == "NA" || (std::stod(rs) > 0.0 && std::stod(rs) < 1e-6))) {
                        ++missed;
                        row["survival"] = row["stderr"] = "0";
                        for (const char* none : {"logsurv", "loglogs", "lower_log", "upper_log", "lower_loglog", "upper_loglog",
                                                 "lower_identity", "upper_identity", "lower_loglog10", "upper_loglog10"})
                            row[none] = "";
                    }
                    for (const auto& [our, theirs] : kStatistics) {
                        // The reference's limits of the cumulative hazard are at alpha 0.05.
                        if (std::string(suffix) == "_loglog10" && (std::string(our) == "lh" || std::string(our) == "uh")) continue;
                        expect_near_reference(ours.at(our)[i], row.at(theirs), where + our, std::string(our) == "ll");
                    }
                    expect_near_reference(ours.at("lo")[i], row.at(std::string("lower") + suffix), where + "lo");
                    expect_near_reference(ours.at("up")[i], row.at(std::string("upper") + suffix), where + "up");
                    ++compared;
                }
                const bool bladderPl = std::string(c.data) == "bladder2" && std::string(method) == "pl";
                EXPECT_EQ(missed, bladderPl ? (std::string(c.reference) == "bladder_breslow" ? 16u : 14u) : 0u);
                if (bladderPl) {
                    EXPECT_NE(callLog().find("Everyone at risk failed at time 5 in stratum 3 and at time 7 in stratum 4, so "
                                             "the product-limit survival of the BASELINE statement is 0 from that time on"),
                              std::string::npos) << callLog();
                }
                if (compared > 0) {
                    // Every event time of every curve, and the row at time 0.
                    std::size_t rows = 0;
                    for (const auto& curve : curves) rows += curve.size();
                    EXPECT_EQ(rows, ours.at(c.time).size());
                }
            }
        }
    }
}

// TIMELIST= with DISPLAYEVENT: a listed time takes the row of the last
// event time at or before it (time 0 before the first, _Event_ 0), and a
// time past the last observed time gets no row.
TEST_F(BaselineStepsTest, TimeListTakesTheLastEventTime) {
    const BaselineCase c{"lung_efron", "lung", "", "model time*status(1) = age sex ph_ecog ph_karno / ties=efron", "lung_sets", 1,
                         "time"};
    const auto all = run_baseline(c, "method=breslow");
    const auto listed = run_baseline(c, "method=breslow timelist=5000 100 1 displayevent");
    ASSERT_EQ(listed.count("_Event_"), 1u) << callLog();
    const std::vector<std::map<double, std::size_t>> curves = curves_of(all.at("time"));
    ASSERT_EQ(curves.size(), 3u);
    ASSERT_EQ(listed.at("time").size(), 6u);  // 1 and 100 for each of the three sets
    for (std::size_t set = 0; set < 3; ++set) {
        const std::size_t at1 = 2 * set, at100 = 2 * set + 1;
        EXPECT_EQ(listed.at("time")[at1], 1.0);
        EXPECT_EQ(listed.at("_Event_")[at1], 0.0);
        EXPECT_EQ(listed.at("s")[at1], 1.0);
        EXPECT_EQ(listed.at("time")[at100], 100.0);
        // The last event time at or before 100.
        const auto last = std::prev(curves[set].upper_bound(100.0));
        EXPECT_EQ(listed.at("_Event_")[at100], last->first);
        for (const char* v : {"s", "se", "lo", "up", "h", "sh", "n", "xb"}) EXPECT_EQ(listed.at(v)[at100], all.at(v)[last->second]) << v;
    }
    // The time left out is named once, with no stratum to name.
    const std::string note = "NOTE: TIMELIST= times past the last observed time of their stratum are left out of the "
                             "BASELINE OUT= data set: 5000.";
    const std::size_t at = callLog().find(note);
    EXPECT_NE(at, std::string::npos) << callLog();
    EXPECT_EQ(callLog().find(note, at + 1), std::string::npos) << callLog();
}

// With STRATA the note names the times left out of each stratum: on lung by
// sex (last times 1022 and 965), 1000 is left out of stratum 2 alone, 1100
// of both.
TEST_F(BaselineStepsTest, TimesPastAStratumAreNamedByStratum) {
    const BaselineCase c{"lung_efron", "lung", "strata sex;", "model time*status(1) = age / ties=efron", nullptr, 2, "time"};
    const auto listed = run_baseline(c, "timelist=100 1000 1100");
    EXPECT_NE(callLog().find("BASELINE OUT= data set: 1100 in stratum 1; 1000 and 1100 in stratum 2."), std::string::npos)
        << callLog();
    for (double t : listed.at("time")) EXPECT_LT(t, 1100.0);
}

// Covariate sets that cannot be used are skipped with a warning that names
// them, and the others are still written; a COVARIATES= data set without a
// model variable ends the step naming the variable.
TEST_F(BaselineStepsTest, BadCovariateSets) {
    write_file("sets.csv", "karno,age,celltype\n60,60,adeno\n70,.,large\n50,40,giant\n80,55,smallcell\n");
    const BaselineCase c{"veteran_efron", "veteran", "class celltype(ref='squamous'); strata prior;",
                         "model time*status(0) = karno age celltype / ties=efron", "sets", 2, "time"};
    const auto out = run_baseline(c, "method=breslow");
    const std::string log = callLog();
    EXPECT_NE(log.find("Covariate set 2 of the COVARIATES= data set has a missing value"), std::string::npos) << log;
    EXPECT_NE(log.find("Covariate set 3 of the COVARIATES= data set has a missing value or a CLASS value"), std::string::npos) << log;
    EXPECT_EQ(curves_of(out.at("time")).size(), 4u);  // sets 1 and 4, two strata each
    EXPECT_EQ(out.at("karno").front(), 60.0);
    EXPECT_EQ(out.at("karno").back(), 80.0);

    write_file("short.csv", "karno,celltype\n60,adeno\n");
    std::filesystem::remove(dir / "b.csv");
    runItems("proc tavro data=veteran; class celltype; model time*status(0) = karno age celltype; "
             "baseline out=b covariates=short survival=s; run;",
             run_status_any);
    EXPECT_NE(callLog().find("The model variable age is not in the COVARIATES= data set"), std::string::npos) << callLog();
    EXPECT_FALSE(std::filesystem::exists(dir / "b.csv"));
}

// A covariate set that the host cannot read ends the step with an error
// naming it, for the curves and for DIRADJ's population alike: its values
// would otherwise be the previous set's, and OUT= is not written.
using ReadFn = std::int32_t (*)(VariableList*, void*);
using ListFn = std::int32_t (*)(DataSet*, std::int32_t, VariableList**);
ReadFn g_read = nullptr;
ListFn g_list = nullptr;
VariableList* g_setsList = nullptr;  // the read list of COVARIATES=

TEST_F(BaselineStepsTest, UnreadableCovariateSetEndsTheStep) {
    // The input reads; COVARIATES= (its read list) does not.
    auto& services = host.anchor()->dataSets;
    g_read = services.xyvget;
    g_list = services.xvgeti;
    services.xvgeti = [](DataSet* ds, std::int32_t capacity, VariableList** list) {
        const std::int32_t status = g_list(ds, capacity, list);
        if (std::string(dataset_name(ds)) == "LUNG_SETS") g_setsList = *list;
        return status;
    };
    services.xyvget = [](VariableList* list, void* buffer) { return list == g_setsList ? std::int32_t{-1} : g_read(list, buffer); };
    for (const char* options : {"survival=s", "survival=s / diradj"}) {
        SCOPED_TRACE(options);
        g_setsList = nullptr;
        std::filesystem::remove(dir / "b.csv");
        runItems(std::string("proc tavro data=lung; model time*status(1) = age sex ph_ecog ph_karno; "
                             "baseline out=b covariates=lung_sets ") + options + "; run;",
                 run_status_any);
        EXPECT_NE(callLog().find("Observation 1 of data set LUNG_SETS cannot be read."), std::string::npos) << callLog();
        EXPECT_FALSE(std::filesystem::exists(dir / "b.csv"));
    }
    services.xyvget = g_read;
    services.xvgeti = g_list;
}

// DIRADJ against R (tests/reference/baseline/direct_adjusted.R): the mean
// of survfit's curves over the population (the rows the fit used, or the
// settings of COVARIATES=; with GROUP= each level given to every member),
// its standard error against R's numerical delta method, the limits of
// CLTYPE=LOG and of LOGLOG (survfit's "log-log") at another ALPHA=.
TEST_F(BaselineStepsTest, DirectAdjustedCurvesEqualR) {
    struct Case {
        const char* reference;
        BaselineCase step;
        const char* options;
        int curvesPerStratum;
    };
    const Case cases[] = {
        {"lung_efron", {"", "lung", "", "model time*status(1) = age sex ph_ecog ph_karno / ties=efron", nullptr, 1, "time"}, "diradj", 1},
        {"lungsets_efron",
         {"", "lung", "", "model time*status(1) = age sex ph_ecog ph_karno / ties=efron", "lung_sets", 1, "time"},
         "diradj",
         1},
        {"veteran_efron",
         {"", "veteran", "class celltype(ref='squamous'); strata prior;", "model time*status(0) = karno age celltype / ties=efron",
          nullptr, 2, "time"},
         "diradj group=celltype",
         4},
    };
    // The limits of CLTYPE=LOG at the default ALPHA=, and of LOGLOG at 0.1.
    const struct {
        const char* options;
        const char* lower;
        const char* upper;
    } limits[] = {{"", "lower", "upper"}, {" cltype=loglog alpha=0.1", "lower_ll90", "upper_ll90"}};
    const std::vector<CsvRow> reference = read_reference_csv("baseline", "diradj.csv");
    for (const Case& c : cases)
        for (const auto& l : limits) {
            SCOPED_TRACE(std::string(c.reference) + l.options);
            std::filesystem::remove(dir / "b.csv");
            const std::string covariates = c.step.sets != nullptr ? std::string(" covariates=") + c.step.sets : "";
            runItems(std::string("proc tavro data=") + c.step.data + "; " + c.step.statements + " " + c.step.model +
                     " gconv=1e-16; baseline out=b" + covariates + " survival=s stderr=se lower=lo upper=up logsurv=ls / " + c.options +
                     l.options + "; run;");
            const auto ours = read_csv_columns(dir / "b.csv");
            ASSERT_EQ(ours.count("s"), 1u) << callLog();
            const auto curves = curves_of(ours.at("time"));
            ASSERT_EQ(curves.size(), static_cast<std::size_t>(c.step.strata * c.curvesPerStratum));
            std::size_t compared = 0;
            for (const CsvRow& r : reference) {
                if (r.at("case") != c.reference) continue;
                const auto curve = static_cast<std::size_t>((std::stoi(r.at("stratum")) - 1) * c.curvesPerStratum + std::stoi(r.at("group")) - 1);
                const double t = std::stod(r.at("time"));
                ASSERT_EQ(curves[curve].count(t), 1u) << "curve " << curve << " time " << t;
                const std::size_t i = curves[curve].at(t);
                const std::string where = "curve " + std::to_string(curve) + " time " + r.at("time") + " ";
                expect_near_reference(ours.at("s")[i], r.at("survival"), where + "s");
                EXPECT_NEAR(ours.at("ls")[i], std::log(std::stod(r.at("survival"))), 1e-9) << where;
                for (const auto& [our, theirs] : {std::pair{"se", "stderr"}, {"lo", l.lower}, {"up", l.upper}}) {
                    const double want = std::stod(r.at(theirs));
                    EXPECT_NEAR(ours.at(our)[i], want, 1e-5 * std::fabs(want)) << where << our;
                }
                ++compared;
            }
            EXPECT_GT(compared, 10u);
        }
    // With GROUP=, OUT= names the level of each curve.
    std::ifstream out(dir / "b.csv");
    std::string header;
    std::getline(out, header);
    EXPECT_NE(header.find("celltype"), std::string::npos) << header;
}

// OUTDIFF= against R (direct_adjusted.R): with GROUP= every pair of cell
// types in each stratum, without it the pair of strata over their merged
// event times up to the smaller last time; the standard errors against R's
// numerical delta method.
TEST_F(BaselineStepsTest, DifferencesOfAdjustedCurvesEqualR) {
    const std::vector<CsvRow> reference = read_reference_csv("baseline", "outdiff.csv");
    const std::string step = "proc tavro data=veteran; class celltype(ref='squamous'); strata prior; "
                             "model time*status(0) = karno age celltype / ties=efron gconv=1e-16; baseline out=b survival=s / diradj ";
    struct Case {
        const char* reference;
        const char* options;
        std::size_t rows;  // every pair's event times
    };
    for (const Case& c : {Case{"veterandiff_efron", "group=celltype outdiff=d", 642}, Case{"veteranstrata_efron", "outdiff=d", 95}}) {
        SCOPED_TRACE(c.reference);
        std::filesystem::remove(dir / "d.csv");
        runItems(step + c.options + "; run;");
        const std::vector<CsvRow> ours = read_csv_rows((dir / "d.csv").string());
        ASSERT_EQ(ours.size(), c.rows) << callLog();
        const bool levels = std::string(c.reference) == "veterandiff_efron";
        std::size_t compared = 0;
        for (const CsvRow& r : reference) {
            if (r.at("case") != c.reference) continue;
            const std::string prior = r.at("stratum") == "1" ? "0" : "10";
            const CsvRow* match = nullptr;
            for (const CsvRow& o : ours) {
                if (std::stod(o.at("time")) != std::stod(r.at("time"))) continue;
                if (levels && (o.at("prior") != prior || o.at("celltype") != r.at("first") || o.at("celltype2") != r.at("second"))) continue;
                if (!levels && (o.at("prior") != "0" || o.at("prior2") != "10")) continue;
                match = &o;
            }
            ASSERT_NE(match, nullptr) << r.at("time");
            expect_near_reference(std::stod(match->at("SurvDiff")), r.at("survdiff"), "SurvDiff at " + r.at("time"));
            const double se = std::stod(r.at("stderr"));
            EXPECT_NEAR(std::stod(match->at("StdErr")), se, 1e-6 * se) << r.at("time");
            ++compared;
        }
        EXPECT_GT(compared, 20u);
    }
}

// Under COVS the standard errors are the robust ones of the subjects'
// influence terms (tests/reference/baseline/robust_curves.R): the mean
// cumulative function of bladder2's recurrences by subject
// (COVS(AGGREGATE) with ID, STRATA), and the survival of lung with each row
// a subject, also under a WEIGHT that is not whole (the weight enters each
// subject's influence term once, its square the variance).
TEST_F(BaselineStepsTest, RobustStandardErrorsEqualTheSandwichFormula) {
    struct Case {
        const char* reference;
        const char* program;
        const char* time;
        int strata;
        std::pair<const char*, const char*> value, stdErr;
        double tolerance;  // relative; R's weighted fit is at its own optimum
    };
    const Case cases[] = {
        {"bladder_breslow",
         "proc tavro data=bladder2 covs(aggregate); id id; strata enum; model (start, stop)*event(0) = rx number size / ties=breslow "
         "gconv=1e-16; baseline out=b covariates=bladder_sets mcf=m stdmcf=sm lowermcf=lm uppermcf=um; run;",
         "stop", 4, {"m", "mcf"}, {"sm", "stdmcf"}, 1e-9},
        {"lung_breslow",
         "proc tavro data=lung covs; model time*status(1) = age sex ph_ecog ph_karno / ties=breslow gconv=1e-16; "
         "baseline out=b covariates=lung_sets survival=s stderr=se; run;",
         "time", 1, {"s", "survival"}, {"se", "stderr"}, 1e-9},
        {"lungw_breslow",
         "proc tavro data=lung_w covs; weight w; "
         "model time*status(1) = age sex ph_ecog ph_karno / ties=breslow gconv=1e-16; "
         "baseline out=b covariates=lung_sets survival=s stderr=se; run;",
         "time", 1, {"s", "survival"}, {"se", "stderr"}, 1e-7},
    };
    write_with_weight(dir / "lung.csv", dir / "lung_w.csv", "age");
    const std::vector<CsvRow> reference = read_reference_csv("baseline", "robust.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        std::filesystem::remove(dir / "b.csv");
        runItems(c.program);
        const auto ours = read_csv_columns(dir / "b.csv");
        ASSERT_EQ(ours.count(c.value.first), 1u) << callLog();
        const auto curves = curves_of(ours.at(c.time));
        std::size_t compared = 0;
        for (const CsvRow& r : reference) {
            if (r.at("case") != c.reference) continue;
            const auto curve = static_cast<std::size_t>((std::stoi(r.at("set")) - 1) * c.strata + std::stoi(r.at("stratum")) - 1);
            const double t = std::stod(r.at("time"));
            ASSERT_LT(curve, curves.size());
            ASSERT_EQ(curves[curve].count(t), 1u) << "curve " << curve << " time " << t;
            const std::size_t i = curves[curve].at(t);
            for (const auto& [our, theirs] : {c.value, c.stdErr}) {
                const double want = std::stod(r.at(theirs));
                EXPECT_NEAR(ours.at(our)[i], want, c.tolerance * std::fabs(want)) << our << " at " << r.at("time");
            }
            if (std::string(c.value.first) == "m") {
                const double M = ours.at("m")[i], e = std::exp(-1.959963984540054 * ours.at("sm")[i] / M);
                EXPECT_NEAR(ours.at("lm")[i], M * e, 1e-12 * M);
                EXPECT_NEAR(ours.at("um")[i], M / e, 1e-12 * M / e);
            }
            ++compared;
        }
        EXPECT_GT(compared, 20u);
    }
}

// The mean cumulative function stands alone, with subjects of
// COVS(AGGREGATE) and ID: each fault ends the step naming the option.
TEST_F(BaselineStepsTest, MeanCumulativeFunctionNeedsItsSubjects) {
    const std::string model = "strata enum; model (start, stop)*event(0) = rx number size;";
    const std::pair<std::string, const char*> cases[] = {
        {"proc tavro data=bladder2 covs(aggregate); id id; " + model + " baseline out=b mcf=m survival=s; run;",
         "cannot be asked for with SURVIVAL="},
        {"proc tavro data=bladder2 covs(aggregate); " + model + " baseline out=b mcf=m; run;", "MCF= of BASELINE needs the subjects"},
        {"proc tavro data=bladder2 covs; id id; " + model + " baseline out=b stdmcf=m; run;", "STDMCF= of BASELINE needs COVS(AGGREGATE)"},
    };
    for (const auto& [program, text] : cases) {
        runItems(program, run_status_any);
        EXPECT_NE(callLog().find(text), std::string::npos) << callLog();
    }
}

// DIRADJ's population sums run in blocks of members on the workers and are
// added in block order: the curve is the same to the last bit on one
// thread and on four. Equal members are taken once with their weights
// added: the population written twice over gives the same curve.
TEST_F(BaselineStepsTest, DirectAdjustedCurvesDoNotDependOnTheThreads) {
    // 5000 members, 2000 distinct settings (two blocks of them).
    std::string once;
    for (int i = 0; i < 5000; ++i)
        once += std::to_string(40 + 0.01 * (i % 2000)) + "," + std::to_string(1 + i % 2) + "," + std::to_string(i % 4) + "\n";
    write_file("pop.csv", ("age,sex,ph_ecog\n" + once).c_str());
    write_file("pop2.csv", ("age,sex,ph_ecog\n" + once + once).c_str());
    auto curve = [&](int threads, const char* population) {
        std::filesystem::remove(dir / "b.csv");
        runItems("options threads cpucount=" + std::to_string(threads) + "; proc tavro data=lung; " +
                 "model time*status(1) = age sex ph_ecog; baseline out=b covariates=" + population +
                 " survival=s stderr=se lower=lo / diradj; run;");
        return read_csv_columns(dir / "b.csv");
    };
    const auto one = curve(1, "pop"), four = curve(4, "pop"), twice = curve(4, "pop2");
    ASSERT_GT(one.at("s").size(), 100u) << callLog();
    ASSERT_EQ(four.at("s").size(), one.at("s").size());
    ASSERT_EQ(twice.at("s").size(), one.at("s").size());
    for (const char* v : {"s", "se", "lo"}) {
        for (std::size_t i = 0; i < one.at(v).size(); ++i) {
            const double want = one.at(v)[i];
            if (std::isnan(want)) {  // the limits at time 0
                EXPECT_TRUE(std::isnan(four.at(v)[i]) && std::isnan(twice.at(v)[i])) << v << " " << i;
                continue;
            }
            EXPECT_EQ(four.at(v)[i], want) << v << " " << i;
            EXPECT_NEAR(twice.at(v)[i], want, 1e-13 * std::fabs(want)) << v << " " << i;
        }
    }
}

// Curves the model cannot give are dropped with a warning that says why,
// return code 4, no BASELINE rows, and the rest of the step still runs: a
// LAG effect, and time-dependent covariates (OUT= and the graphs each
// named).
TEST_F(BaselineStepsTest, CurvesTheModelCannotGiveAreDropped) {
    write_file("lag_panel.csv", "id,t,x,time,status\n1,1,0,5,1\n1,2,1,6,0\n1,3,0,7,1\n2,1,1,3,1\n2,3,1,8,1\n3,2,0,4,0\n3,3,0,9,1\n");
    const char* const lag = "proc tavro data=lag_panel; class id t x; effect l = lag(x / period=t within=id nlag=1); "
                            "model time*status(0) = l;";
    const std::string timeDependent = " model time*status(1) = age agex; agex = age * log(time);";
    const struct {
        std::string program;
        std::vector<const char*> warnings;
    } cases[] = {
        {std::string(lag) + " baseline out=b survival=s; run;", {"BASELINE is not available for a model with a LAG effect"}},
        {"proc tavro data=lung;" + timeDependent + " baseline out=b survival=s / diradj; run;",
         {"BASELINE OUT= is ignored with time-dependent covariates"}},
        {"proc tavro data=lung plots=(cumhaz survival);" + timeDependent + " baseline out=b survival=s; run;",
         {"BASELINE OUT= is ignored with time-dependent", "PLOTS=SURVIVAL is ignored with time-dependent covariates."}},
        {"proc tavro data=lung plots=cumhaz;" + timeDependent + " run;", {"PLOTS=CUMHAZ is ignored"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::filesystem::remove(dir / "b.csv");
        bool estimates = false;
        for (const Json& item : runItems(c.program)) estimates = estimates || item.value("name", "") == "ParameterEstimates";
        EXPECT_TRUE(estimates);
        EXPECT_NE(callLog().find("ended with return code 4."), std::string::npos) << callLog();
        for (const char* w : c.warnings) EXPECT_NE(callLog().find(w), std::string::npos) << callLog();
        EXPECT_TRUE(read_csv_columns(dir / "b.csv")["s"].empty());
    }
}

}  // namespace
}  // namespace tavro::testing_support
