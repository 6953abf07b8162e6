// A step whose BY group fails (every row of the group censored) runs its
// other groups to the end: every output data set keeps the rows of the
// groups that succeeded, the log names each data set written, and the
// step's last line is an error that agrees with the run's exit status 1,
// for the classical model, the three Bayesian baselines and the frailty
// models alike; each warning and error of a group is followed by the note
// naming it. The rows are R's lung (the spline references' copy) in three
// groups a, b and c.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/reference_csv.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

using testing_support::CsvRow;
using testing_support::read_csv_rows;
using testing_support::read_reference_csv;

const char* const kGroups[] = {"a", "b", "c"};
constexpr std::size_t kGroupRows[] = {40, 20, 40};

// The three groups of lung's first 100 rows, with a cluster cl (1 .. 4)
// for the frailty; every row of the group `failing` censored, and in the
// group `separated` every row with sex 2, so that sex separates its events.
std::string grouped_data(const std::string& failing, const std::string& separated = "") {
    const std::vector<CsvRow> lung = read_reference_csv("spline", "lung.csv");
    std::string text = "g,time,status,age,sex,cl\n";
    std::size_t row = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < kGroupRows[k]; ++i, ++row) {
            const CsvRow& r = lung.at(row);
            const bool censored = failing == kGroups[k] || (separated == kGroups[k] && r.at("sex") == "2");
            const std::string status = censored ? "0" : r.at("status");
            text += std::string(kGroups[k]) + "," + r.at("time") + "," + status + "," + r.at("age") + "," + r.at("sex") + "," +
                    std::to_string(row % 4 + 1) + "\n";
        }
    }
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

struct ModelCase {
    const char* name;
    const char* statements;              // between MODEL and RUN
    std::vector<std::string> dataSets;   // the step's output data sets besides OUTEST=
    bool cluster;                        // CLASS cl before MODEL
};

const ModelCase kModels[] = {
    {"classical", "  output out='out.csv' xbeta=xb;\n  baseline out='base.csv' survival=s;\n", {"out.csv", "base.csv"}, false},
    {"bayes_cox", "  bayes seed=1 nbi=50 nmc=100 outpost='post.csv';\n  baseline out='base.csv' survival=s;\n",
     {"post.csv", "base.csv"}, false},
    {"piecewise", "  bayes piecewise seed=1 nbi=50 nmc=100 outpost='post.csv';\n  baseline out='base.csv' survival=s;\n",
     {"post.csv", "base.csv"}, false},
    {"spline", "  bayes spline seed=1 nbi=50 nmc=100 outpost='post.csv';\n  baseline out='base.csv' survival=s;\n",
     {"post.csv", "base.csv"}, false},
    {"frailty", "  random cl;\n", {}, true},
    {"bayes_frailty", "  random cl;\n  bayes seed=1 nbi=50 nmc=100 outpost='post.csv' dispersionprior=igamma(shape=2 scale=1);\n",
     {"post.csv"}, true},
};

TEST(FailedGroupSteps, TheOtherGroupsKeepTheirOutput) {
    for (const ModelCase& m : kModels) {
        for (const char* failing : kGroups) {
            SCOPED_TRACE(std::string(m.name) + ", group " + failing + " fails");
            const testing_support::TempFolder dir("failed_group");
            write_text(dir / "byg.csv", grouped_data(failing));
            write_text(dir / "p.tav", std::string("proc tavro data=byg outest='est.csv';\n  by g;\n") +
                                          (m.cluster ? "  class cl;\n" : "") + "  model time*status(0) = age sex;\n" +
                                          m.statements + "run;\n");
            const CommandResult run = run_tavro_in(dir, "p.tav", 300);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(std::string("NOTE: The above message was for the BY group g=") + failing + "."), std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("ERROR: The TAVRO procedure ran to its end but failed with return code 108."),
                      std::string::npos)
                << run.err;
            // In the words of a step with BY groups, the last one logged after
            // the step's data sets are closed; none of a step without BY.
            EXPECT_NE(run.err.find("NOTE: A BY group could not be analysed."), std::string::npos) << run.err;
            for (const char* words : {"the data are not", "The data have", "The data could not"})
                EXPECT_EQ(run.err.find(words), std::string::npos) << words << "\n" << run.err;
            std::vector<std::string> dataSets = m.dataSets;
            dataSets.push_back("est.csv");
            for (const std::string& name : dataSets) {
                SCOPED_TRACE(name);
                ASSERT_TRUE(std::filesystem::exists(dir / name)) << run.err;
                const std::vector<CsvRow> rows = read_csv_rows((dir / name).string());
                EXPECT_NE(run.err.find("NOTE: The output data set " + name + " was written with " + std::to_string(rows.size()) +
                                       (rows.size() == 1 ? " observation." : " observations.")),
                          std::string::npos)
                    << run.err;
                if (name == "out.csv") {
                    // OUT= holds every observation, the failed group's
                    // without statistics.
                    EXPECT_EQ(rows.size(), 100u);
                    for (const CsvRow& r : rows) EXPECT_EQ(r.at("xb").empty(), r.at("g") == failing) << r.at("g");
                    continue;
                }
                std::set<std::string> groups, expected;
                for (const CsvRow& r : rows) groups.insert(r.at("g"));
                for (const char* g : kGroups)
                    if (std::string(g) != failing) expected.insert(g);
                EXPECT_EQ(groups, expected);
            }
        }
    }
}

// A BY group whose sampler fails, however it fails, ends as a group failure
// and no more: under normal priors too wide for the sampler's arithmetic
// beside the coefficient that group b separates (RELVAR=1e300 put the
// envelope of its draws beyond 1e154), groups a and c are analysed and
// their draws written, and the step runs to its end. Group b is sampled,
// or refused with an error that names it and the code 108.
TEST(FailedGroupSteps, ASamplerThatFailsEndsItsGroupOnly) {
    for (const char* relvar : {"1e280", "1e300"}) {
        SCOPED_TRACE(relvar);
        const testing_support::TempFolder dir("failed_sampler");
        write_text(dir / "byg.csv", grouped_data("", "b"));
        write_text(dir / "p.tav", std::string("proc tavro data=byg;\n  by g;\n  model time*status(0) = age sex;\n") +
                                      "  bayes seed=1 nbi=50 nmc=100 plots=none outpost='post.csv' coeffprior=normal(relvar=" + relvar +
                                      ");\nrun;\n");
        const CommandResult run = run_tavro_in(dir, "p.tav", 300);
        EXPECT_EQ(run.err.find("stopped with return code"), std::string::npos) << run.err;
        ASSERT_TRUE(std::filesystem::exists(dir / "post.csv")) << run.err;
        std::map<std::string, int> rows;
        for (const CsvRow& r : read_csv_rows((dir / "post.csv").string())) ++rows[r.at("g")];
        EXPECT_EQ(rows["a"], 100);
        EXPECT_EQ(rows["c"], 100);
        // A failed draw's range is rebuilt about the chain's value, not
        // about the last point the failed draw evaluated (beyond 1e154,
        // where the rebuilt envelope became inconsistent).
        EXPECT_EQ(run.err.find("became inconsistent"), std::string::npos) << run.err;
        if (rows["b"] == 0) {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("NOTE: The above message was for the BY group g=b."), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("ERROR: The TAVRO procedure ran to its end but failed with return code 108."), std::string::npos)
                << run.err;
        } else {
            EXPECT_EQ(rows["b"], 100);
        }
    }
}

// Each sampler's ways of failing in one BY group (b, given a prior or a
// start of its own by a data set with a row for each group) end that group
// and no more: the error names it in one note, groups a and c are sampled
// and keep their OUTPOST= and OUTEST= rows, and the step runs to its end
// with the group failure's code (112 where the posterior or the start is
// refused).
TEST(FailedGroupSteps, EverySamplersFailureEndsItsGroupOnly) {
    struct Case {
        const char* name;
        const char* statements;  // between MODEL and RUN, before the common BAYES options
        const char* dataSet;     // d.csv
        const char* error;       // group b's error
        int code;
        bool outestOfB;  // OUTEST= keeps the classical fit of b
    };
    const Case cases[] = {
        // The random walk refuses a prior whose terms swamp the likelihood's.
        {"rwm_coefficient_prior_swamp", "  bayes sampling=rwm coeffprior=normal(input=d)",
         "g,_TYPE_,age,sex\na,VAR,1e6,1e6\nb,MEAN,1e10,0\nb,VAR,1e-6,1e6\nc,VAR,1e6,1e6\n",
         "ERROR: The terms of the Independent Normal Prior for Regression Coefficients", 112, true},
        {"rwm_hazard_prior_swamp", "  bayes sampling=rwm piecewise=hazard(n=3 prior=gamma(input=d))",
         "g,_TYPE_,Lambda1,Lambda2,Lambda3\na,SHAPE,1,1,1\na,ISCALE,1,1,1\nb,SHAPE,1e50,1e50,1e50\nb,ISCALE,1e50,1e50,1e50\n"
         "c,SHAPE,1,1,1\nc,ISCALE,1,1,1\n",
         "ERROR: The terms of the Independent Gamma Prior for the Baseline Hazards", 112, true},
        // A random walk's start where the log posterior cannot be evaluated.
        {"rwm_piecewise_start", "  bayes sampling=rwm piecewise=hazard(n=3) initial=d",
         "g,Lambda1,Lambda2,Lambda3,age,sex\na,0.01,0.01,0.01,0.01,-0.5\nb,0.01,0.01,0.01,1e300,-0.5\nc,0.01,0.01,0.01,0.01,-0.5\n",
         "ERROR: The log density cannot be evaluated at the starting point.", 108, true},
        {"spline_start", "  bayes spline initial=d",
         "g,Gamma1,Gamma2,Gamma3,age,sex\na,-10.3,1.67,0.005,0,0.17\nb,-7.4,1.28,0,1e300,0.12\nc,-12.8,1.86,0.1,0.05,0.18\n",
         "ERROR: The log density cannot be evaluated at the starting point.", 108, false},
        // The piecewise Gibbs sampler's gamma draw of a hazard, whose rate
        // overflows beside age near 1e10.
        {"piecewise_gibbs_draw", "  bayes piecewise=hazard(n=3) coeffprior=normal(input=d)",
         "g,_TYPE_,age,sex\na,VAR,1e6,1e6\nb,MEAN,1e10,0\nb,VAR,1e-6,1e6\nc,VAR,1e6,1e6\n",
         "ERROR: The Gibbs sampler cannot draw Lambda1", 108, true},
        // The frailty sampler: a start it rejects, and a draw it cannot make.
        {"frailty_start", "  random cl;\n  bayes dispersionprior=igamma(shape=2 scale=1) initial=d",
         "g,age,sex,Theta\na,0.01,-0.5,0.5\nb,0.01,-0.5,-1\nc,0.01,-0.5,0.5\n",
         "ERROR: The log posterior of the Bayesian frailty model cannot be evaluated at the initial values.", 112, false},
        {"frailty_draw", "  random cl;\n  bayes dispersionprior=igamma(shape=2 scale=1) initial=d",
         "g,age,sex,Theta\na,0.01,-0.5,0.5\nb,1e300,-0.5,0.5\nc,0.01,-0.5,0.5\n",
         "ERROR: The frailty sampler could not draw age at iteration 1.", 112, false},
    };
    const std::string note = "NOTE: The above message was for the BY group g=b.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::TempFolder dir("failed_sampler_kind");
        write_text(dir / "byg.csv", grouped_data(""));
        write_text(dir / "d.csv", c.dataSet);
        const bool cluster = std::string(c.statements).find("random") != std::string::npos;
        write_text(dir / "p.tav", std::string("proc tavro data=byg outest='est.csv';\n  by g;\n") + (cluster ? "  class cl;\n" : "") +
                                      "  model time*status(0) = age sex;\n" + c.statements +
                                      " seed=1 nbi=50 nmc=100 plots=none outpost='post.csv';\nrun;\n");
        const CommandResult run = run_tavro_in(dir, "p.tav", 300);
        EXPECT_EQ(run.status, 1);
        // Group b's error once, with one note naming b after each of b's
        // messages.
        const std::vector<std::string> lines = lines_of(run.err);
        std::size_t errors = 0, notes = 0, messages = 0;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (starts_with(lines[i], c.error)) ++errors;
            if (starts_with(lines[i], "NOTE: The above message was for the BY group g=b")) ++notes;
            if (!starts_with(lines[i], "WARNING:") && !starts_with(lines[i], "ERROR:")) continue;
            if (lines[i + 1] == note) ++messages;
        }
        EXPECT_EQ(errors, 1u) << run.err;
        EXPECT_GE(messages, 1u) << run.err;
        EXPECT_EQ(notes, messages) << run.err;
        EXPECT_NE(run.err.find("ERROR: The TAVRO procedure ran to its end but failed with return code " + std::to_string(c.code) + "."),
                  std::string::npos)
            << run.err;
        std::map<std::string, int> draws, estimates;
        for (const CsvRow& r : read_csv_rows((dir / "post.csv").string())) ++draws[r.at("g")];
        for (const CsvRow& r : read_csv_rows((dir / "est.csv").string())) ++estimates[r.at("g")];
        EXPECT_EQ(draws, (std::map<std::string, int>{{"a", 100}, {"c", 100}})) << run.err;
        EXPECT_EQ(estimates.count("a") + estimates.count("c"), 2u) << run.err;
        EXPECT_EQ(estimates.count("b"), c.outestOfB ? 1u : 0u) << run.err;
    }
}

// Without a BY statement the messages that would name a BY group speak of
// the data: a step whose one group of observations fails, or is warned
// about, says so in words that fit it, and no line of its log mentions a
// BY group.
TEST(FailedGroupSteps, WithoutByTheMessagesNameTheData) {
    enum class Rows { Lung, Censored, ThreeEvents, EarlyTies, EventsWithoutAge };
    struct Case {
        const char* name;
        Rows rows;
        const char* statements;  // the step from PROC's options on, d.csv its data set
        const char* dataSet;
        std::vector<std::string> shown;
        const char* firstFrequency = "1";  // f of the first row, 1 in the others
    };
    const Case cases[] = {
        {"all_censored", Rows::Censored, " outest='est.csv';\n  model time*status(0) = age sex;\n", "",
         {"WARNING: No event occurs: every value of status read (0) is a censoring value; the data are not analysed.",
          "WARNING: The OUTEST= data set gets no rows: the model was not fitted.", "NOTE: The data could not be analysed."}},
        {"no_event_left", Rows::EventsWithoutAge, ";\n  model time*status(0) = age sex;\n", "",
         {"WARNING: No event is left once the observations and events with missing or invalid values are set aside; the data are "
          "not analysed."}},
        {"no_valid_strata", Rows::Lung, ";\n  strata s;\n  model time*status(0) = age sex;\n", "",
         {"WARNING: No observation has valid STRATA values; the data are not analysed."}},
        {"eventcode_absent", Rows::Lung, ";\n  model time*status(0) = age sex / eventcode=9;\n", "",
         {"WARNING: No observation has the EVENTCODE= value 9 of status (its values are 0, 1), so there is no event of interest; "
          "the data are not analysed."}},
        {"discrete_ties_too_deep", Rows::Lung, ";\n  freq f;\n  model time*status(0) = age sex / ties=discrete;\n", "",
         {"ERROR: TIES=DISCRETE sums over the subsets of the events tied at a time, and the frequencies (f) of the events at time 306 "
          "add up to 200000, more than the 100000 that it takes; the data are not analyzed."},
         "200000"},
        {"event_frequency_beyond_2_53", Rows::Lung, ";\n  freq f;\n  model time*status(0) = age sex / ties=efron;\n", "",
         {"ERROR: TIES=EFRON cannot count an event frequency of 10000000000000000, which exceeds 2**53; the data are not analyzed."},
         "1e16"},
        {"piecewise_too_few_events", Rows::ThreeEvents, ";\n  model time*status(0) = age sex;\n  bayes piecewise seed=1 nbi=10 nmc=20;\n", "",
         {"ERROR: The data have no more events than the piecewise model has parameters; the Bayesian analysis is not done."}},
        {"piecewise_event_times", Rows::ThreeEvents, ";\n  model time*status(0) = age;\n  bayes piecewise=hazard(n=5) seed=1 nbi=10 nmc=20;\n",
         "", {"ERROR: The data have fewer distinct event times than the 5 intervals asked of the piecewise model."}},
        {"piecewise_merged", Rows::EarlyTies, ";\n  model time*status(0) = age;\n  bayes piecewise=hazard(n=5) seed=1 nbi=10 nmc=20;\n", "",
         {"NOTE: The events of the data fill 2 of the 5 intervals asked: the partition has 2 intervals."}},
        {"frailty_sampler", Rows::Lung,
         ";\n  class cl;\n  model time*status(0) = age sex;\n  random cl;\n"
         "  bayes seed=1 nbi=10 nmc=20 dispersionprior=igamma(shape=2 scale=1) initial=d;\n",
         "age,sex,Theta\n0.01,-0.5,-1\n", {"ERROR: The sampler of the Bayesian frailty model failed; no posterior output is produced."}},
        {"spline_strata", Rows::Lung, ";\n  strata sex;\n  model time*status(0) = age;\n  bayes spline;\n", "",
         {"ERROR: SPLINE cannot be used with a STRATA statement: the spline baseline is one curve for all the data."}},
        {"spline_too_few_events", Rows::ThreeEvents,
         ";\n  model time*status(0) = age;\n  bayes spline(knots=(50 100 200 300 400 500)) seed=1 nbi=10 nmc=20;\n", "",
         {"ERROR: The data have 2 events; the spline baseline with 6 knots needs at least 5. The Bayesian analysis is not done."}},
        {"sandwich_clusters", Rows::Lung, " covs(aggregate);\n  id sex;\n  model time*status(0) = age sex;\n", "",
         {"in this fit and in every later fit of the step with at least as many estimated parameters as clusters."}},
    };
    const std::vector<CsvRow> lung = read_reference_csv("spline", "lung.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::TempFolder dir("no_by_words");
        std::string text = "time,status,age,sex,cl,s,f\n";
        if (c.rows == Rows::EarlyTies) {
            // 16 events at time 1, then one at each of 2 .. 5.
            for (int i = 0; i < 20; ++i) text += std::to_string(i < 16 ? 1 : i - 14) + ",1," + std::to_string(50 + i) + ",1,1,.,1\n";
        }
        for (std::size_t i = 0; c.rows != Rows::EarlyTies && i < 60; ++i) {
            const CsvRow& r = lung.at(i);
            const bool event = c.rows == Rows::Lung || c.rows == Rows::EventsWithoutAge || (c.rows == Rows::ThreeEvents && i < 3);
            const bool ageMissing = c.rows == Rows::EventsWithoutAge && r.at("status") == "1";
            text += r.at("time") + "," + (event ? r.at("status") : "0") + "," + (ageMissing ? "." : r.at("age")) + "," + r.at("sex") + "," +
                    std::to_string(i % 4 + 1) + ",.," + (i == 0 ? c.firstFrequency : "1") + "\n";
        }
        write_text(dir / "nb.csv", text);
        if (*c.dataSet != '\0') write_text(dir / "d.csv", c.dataSet);
        write_text(dir / "p.tav", std::string("proc tavro data=nb plots=none") + c.statements + "run;\n");
        const CommandResult run = run_tavro_in(dir, "p.tav", 300);
        for (const std::string& line : c.shown) EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
        EXPECT_EQ(run.err.find("BY group"), std::string::npos) << run.err;
    }
}

// The step's last line agrees with the run's exit status: a note only when
// the status is 0; an error line names a step that stopped apart from one
// that ran to its end, and a stopped step's output data sets are named as
// not written.
TEST(FailedGroupSteps, TheLastLineAgreesWithTheExitStatus) {
    struct EndCase {
        const char* name;
        const char* statements;  // between PROC and RUN
        const char* failing;     // the group whose rows are all censored, or none
        int status;
        std::vector<std::string> lines;  // in the log, the last one last
    };
    const EndCase cases[] = {
        {"clean", "  model time*status(0) = age;\n", "", 0, {"NOTE: The TAVRO procedure ended with return code 0."}},
        {"no_covariate_bayes", "  model time*status(0) = ;\n  bayes seed=1 nbi=50 nmc=100;\n", "", 1,
         {"ERROR: The model has no parameter to sample; the Bayesian analysis is not done.",
          "NOTE: The output data set est.csv was written with 1 observation.",
          "ERROR: The TAVRO procedure ran to its end but failed with return code 108."}},
        {"piecewise_no_events", "  by g;\n  model time*status(0) = age;\n  bayes piecewise seed=1 nbi=50 nmc=100;\n", "b", 1,
         {"ERROR: The BY group has no more events than the piecewise model has parameters; the Bayesian analysis is not done.",
          "NOTE: The above message was for the BY group g=b.",
          "ERROR: The TAVRO procedure ran to its end but failed with return code 108."}},
        {"run_error", "  model time*status(0) = age z;\n  array v{2} v1-v2;\n  z = v{sex + 5};\n", "", 1,
         {"ERROR: Array subscript out of range", "ERROR: The TAVRO procedure stopped with return code 4."}},
        {"stopped", "  model time*status(0) = age;\n  strata sex;\n  bayes spline;\n", "", 1,
         {"NOTE: The output data set est.csv was not written: the step stopped before its end.",
          "ERROR: The TAVRO procedure stopped with return code 2000."}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::TempFolder dir("failed_group_end");
        write_text(dir / "byg.csv", grouped_data(c.failing));
        write_text(dir / "p.tav", std::string("proc tavro data=byg outest='est.csv';\n") + c.statements + "run;\n");
        const CommandResult run = run_tavro_in(dir, "p.tav", 300);
        EXPECT_EQ(run.status, c.status) << run.err;
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            at = run.err.find(line, at);
            if (at == std::string::npos) {
                ADD_FAILURE() << line << "\n" << run.err;
                break;
            }
        }
        if (at != std::string::npos) {
            EXPECT_EQ(run.err.find('\n', at), run.err.size() - 1) << run.err;  // the last line
        }
    }
}

// An output data set that the step does not produce (its statement or
// option ignored by the analysis, or every group ending before its output)
// leaves the file of its name and the schema beside it byte for byte as an
// earlier run wrote them, and makes none where there was none; the log
// says it was not written. One whose statement ran and gave no row (every
// TIMELIST= time past the strata's ends, a COVARIATES= data set without an
// observation, BY groups of which none gave a row) replaces both files by
// its empty data set, its variables alone, with a warning that names it,
// and the step ends with return code 4 (or a failed group's). The data
// sets the step produces are written.
TEST(FailedGroupSteps, DataSetsNotProducedLeaveTheirFilesAloneAndEmptyOnesReplaceThem) {
    struct Emptied {
        std::string name;
        std::string header;  // the CSV's whole text: its variables
    };
    struct Case {
        const char* name;
        const char* model;       // the MODEL statement's effects and options
        std::string statements;  // between MODEL and RUN
        bool onlyFailing;        // the data: group a alone, every row censored
        std::vector<std::string> kept;     // files there before, left alone
        std::vector<std::string> absent;   // no file there before, none made
        std::vector<std::string> written;  // produced
        std::vector<Emptied> emptied;      // files there before, replaced by an empty data set
        const char* failing = "";          // with the whole data, the group whose rows are all censored
    };
    const std::string past = " survival=s timelist=100000;\n";  // past every group's last time
    const Case cases[] = {
        {"output_under_bayes", "age sex", "  output out=o xbeta=lp;\n  bayes seed=1 nbi=20 nmc=40 plots=none outpost='post.csv';\n",
         false, {"o"}, {}, {"post", "est"}, {}},
        {"output_baseline_under_random", "age sex", "  random cl;\n  output out=o xbeta=lp;\n  baseline out=b survival=s;\n", false,
         {"o", "b"}, {}, {"est"}, {}},
        {"time_dependent", "age sex z", "  z = age * (time > 100);\n  output out=o xbeta=lp;\n  baseline out=b survival=s;\n", false,
         {"o"}, {"b"}, {"est"}, {}},
        {"nofit", "age sex / nofit", "  output out=o xbeta=lp;\n", false, {"est"}, {}, {"o"}, {}},
        {"only_group_fails", "age sex", "  bayes seed=1 nbi=20 nmc=40 plots=none outpost='post.csv';\n  baseline out=b survival=s;\n",
         true, {"post", "est", "b"}, {}, {}, {}},
        {"timelist_past", "age sex", "  baseline out=b" + past, false, {}, {}, {"est"},
         {{"b", "age,sex,time,s\n"}}},
        {"empty_covariates", "age sex", "  baseline out=b covariates=sets survival=s;\n", false, {}, {}, {"est"},
         {{"b", "age,sex,time,s\n"}}},
        {"by_groups_none_gives_a_row", "age sex", "  by g;\n  baseline out=b" + past, false, {}, {}, {"est"},
         {{"b", "g,age,sex,time,s\n"}}, "b"},
        {"bayes", "age sex",
         "  bayes seed=1 nbi=20 nmc=40 plots=none outpost='post.csv';\n  baseline out=b outsample=bs" + past,
         false, {}, {}, {"post", "est"}, {{"b", "age,sex,time,s\n"}, {"bs", "time,Iteration,Survival\n"}}},
        {"diradj", "age", "  strata sex;\n  baseline out=b diradj(outdiff=d)" + past, false, {}, {}, {"est"},
         {{"b", "sex,time,s\n"}, {"d", "sex,sex2,time,SurvDiff,StdErr\n"}}},
    };
    const std::string before = "keep,me\n1,2\n", schemaBefore = "{\"variables\": []}\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::TempFolder dir("not_produced");
        std::string data = grouped_data(c.onlyFailing ? "a" : c.failing);
        if (c.onlyFailing) data = data.substr(0, data.find("\nb,") + 1);
        write_text(dir / "byg.csv", data);
        write_text(dir / "sets.csv", "age,sex\n");
        std::vector<std::string> there = c.kept;
        for (const Emptied& e : c.emptied) there.push_back(e.name);
        for (const std::string& name : there) {
            write_text(dir / (name + ".csv"), before);
            write_text(dir / (name + ".schema.json"), schemaBefore);
        }
        const bool cluster = c.statements.find("random") != std::string::npos;
        write_text(dir / "p.tav", std::string("proc tavro data=byg outest='est.csv';\n") + (cluster ? "  class cl;\n" : "") +
                                      "  model time*status(0) = " + c.model + ";\n" + c.statements + "run;\n");
        const CommandResult run = run_tavro_in(dir, "p.tav", 300);
        for (const std::string& name : c.kept) {
            SCOPED_TRACE(name);
            EXPECT_EQ(slurp(dir / (name + ".csv")), before) << run.err;
            EXPECT_EQ(slurp(dir / (name + ".schema.json")), schemaBefore);
            EXPECT_NE(run.err.find(name + ".csv was not written: the step produced no observation for it, and a file of that name "
                                          "is left as it was."),
                      std::string::npos)
                << run.err;
        }
        for (const std::string& name : c.absent) EXPECT_FALSE(std::filesystem::exists(dir / (name + ".csv"))) << name;
        for (const std::string& name : c.written) {
            EXPECT_FALSE(read_csv_rows((dir / (name + ".csv")).string()).empty()) << name << "\n" << run.err;
        }
        for (const Emptied& e : c.emptied) {
            SCOPED_TRACE(e.name);
            EXPECT_EQ(slurp(dir / (e.name + ".csv")), e.header) << run.err;
            const std::string schema = slurp(dir / (e.name + ".schema.json"));
            EXPECT_NE(schema.find("\"name\": \"time\""), std::string::npos) << schema;
            EXPECT_NE(run.err.find("WARNING: The output data set " + (dir / (e.name + ".csv")).string() +
                                   " was written with no observation: its statement ran and gave no row"),
                      std::string::npos)
                << run.err;
        }
        // The failed group fails the step (108) as before.
        if (!c.emptied.empty() && *c.failing == '\0') {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find("NOTE: The TAVRO procedure ended with return code 4."), std::string::npos) << run.err;
        }
    }
}

// Every WARNING and ERROR that a BY group raises is followed at once by one
// note naming the group, whichever routine logs it: the Cox model's and the
// spline model's refusals and warnings in group b, where sex separates the
// events; a failed spline fit; and the data pass's and the fit's warnings,
// which named their group before.
TEST(FailedGroupSteps, EveryWarningAndErrorOfAGroupNamesIt) {
    struct Case {
        const char* name;
        const char* statements;          // between MODEL and RUN
        const char* censored;            // a group of censored rows, or none
        std::set<std::string> groups;    // the groups whose messages are expected
        std::vector<std::string> shown;  // messages that must be among them
    };
    const Case cases[] = {
        {"cox_refusal", "  bayes seed=7 nbi=50 nmc=100;\n", "", {"b"},
         {"WARNING: The estimate of sex may be infinite", "ERROR: The estimate of sex may be infinite (the data separate it)"}},
        {"spline_refusal", "  bayes spline seed=7 nbi=50 nmc=100;\n", "", {"b"},
         {"WARNING: The estimate of sex may be infinite", "ERROR: The estimate of sex may be infinite (the data separate it)"}},
        {"spline_fit_failed", "  nloptions gconv=0 absgconv=0 maxiter=0;\n  bayes spline seed=7 nbi=50 nmc=100;\n", "", {"a", "b", "c"},
         {"ERROR: The maximum likelihood fit of the spline baseline model failed"}},
        {"data_pass", "", "c", {"b", "c"}, {"WARNING: The estimate of sex may be infinite"}},
        // The Bayesian refusals and sampler failures of group b that named
        // it by a note of their own as well.
        {"relvar_overflow", "  bayes seed=7 nbi=50 nmc=100 coeffprior=normal(relvar=1e304);\n", "", {"b"},
         {"ERROR: RELVAR=1e+304 of COEFFPRIOR=NORMAL"}},
        {"gibbs_draw", "  bayes seed=1 nbi=50 nmc=100 coeffprior=normal(relvar=1e280);\n", "", {"b"}, {}},
        {"time_varying_reach", "  sex = sex + 0 * time;\n  bayes seed=1 nbi=50 nmc=100 coeffprior=normal(var=1e40);\n", "", {"b"}, {}},
        {"rwm_hazard_floor", "  bayes seed=1 nbi=50 nmc=100 sampling=rwm piecewise=hazard(n=3 prior=gamma(shape=1 iscale=1e12));\n", "",
         {"a", "b", "c"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::TempFolder dir("group_notes");
        write_text(dir / "byg.csv", grouped_data(c.censored, "b"));
        write_text(dir / "p.tav", std::string("proc tavro data=byg;\n  by g;\n  model time*status(0) = age sex;\n") + c.statements +
                                      "run;\n");
        const CommandResult run = run_tavro_in(dir, "p.tav", 300);
        const std::vector<std::string> lines = lines_of(run.err);
        ASSERT_FALSE(lines.empty());
        // The step's last line is its own, after the groups.
        const std::string note = "NOTE: The above message was for the BY group g=";
        std::set<std::string> named;
        std::size_t messages = 0, notes = 0;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (starts_with(line, note.c_str())) ++notes;
            if (!starts_with(line, "WARNING:") && !starts_with(line, "ERROR:")) continue;
            ++messages;
            const std::string& next = lines[i + 1];
            if (!(starts_with(next, note.c_str()) && next.size() == note.size() + 2 && next.back() == '.')) {
                ADD_FAILURE() << "not followed by its group's note: " << line << "\n" << run.err;
                continue;
            }
            named.insert(next.substr(note.size(), 1));
        }
        EXPECT_EQ(notes, messages) << run.err;  // one note a message
        EXPECT_EQ(named, c.groups) << run.err;
        for (const std::string& message : c.shown) EXPECT_NE(run.err.find(message), std::string::npos) << message << "\n" << run.err;
    }
}

}  // namespace
}  // namespace tavro::testing
