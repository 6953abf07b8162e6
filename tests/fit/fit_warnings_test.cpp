// The log of a fit that went wrong in a way the tables alone do not show.
// - An estimate that runs off to infinity (a monotone likelihood) is
//   named, under the ConvergenceStatus table and in the log, exactly where
//   R's coxph warns "coefficient may be infinite"
//   (tests/reference/fit/monotone_warning.R), by each maximiser and
//   convergence criterion; the other estimates equal R's.
// - A covariate whose information cannot be held in double precision
//   (values of 1e300 or 1e-300) is named and left out, and every global
//   test counts the one parameter estimated: the fit is R's fit without it
//   (tests/reference/fit/extreme_scale.R).
// - The warnings of a BY group name the group, as its BY line does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/reference_csv.h"
#include "support/step_tables.h"

namespace tavro {
namespace {

std::vector<std::string> lines_with(const std::string& text, const std::string& what) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(what) != std::string::npos) found.push_back(line);
    return found;
}

// The BY line's text: "------ trt=1 celltype=adeno ------" gives
// "trt=1 celltype=adeno".
std::string by_line_text(const std::string& line) {
    const auto first = line.find_first_not_of("- ");
    const auto last = line.find_last_not_of("- ");
    return line.substr(first, last - first + 1);
}

constexpr const char* kDivergent = "may be infinite: its Newton steps did not shrink";

// The parameters that the log names as divergent.
std::set<std::string> divergent_in_log(const std::string& log) {
    std::set<std::string> names;
    for (const std::string& line : lines_with(log, kDivergent)) {
        const std::string prefix = "WARNING: The estimate of ";
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        names.insert(line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size()));
    }
    return names;
}

struct MonotoneCase {
    const char* reference;  // the case of monotone_warning.csv
    const char* folder;
    const char* data;
    const char* effects;
    const char* ties;
};

const MonotoneCase kMonotoneCases[] = {
    {"sep_age", "fit", "ovarian_separated", "age sep", "breslow"},
    {"sep_rx", "fit", "ovarian_separated", "sep rx", "efron"},
    {"age_rx", "fit", "ovarian_separated", "age rx", "breslow"},
    {"monotone", "likelihood", "monotone", "x z", "breslow"},
    {"veteran", "fit", "glm_veteran", "karno age", "efron"},
};

// The maximisers and criteria; the estimates are compared with R's only
// where the fit runs to GCONV=1e-16 (R's run to a relative change of the
// log likelihood of 1e-11, which leaves a finite estimate exact to
// rounding): 1e-6 relative.
struct FitVariant {
    const char* options;
    bool compareEstimates;
};

const FitVariant kVariants[] = {
    {"", false},
    {"gconv=1e-16 maxiter=100", true},
    {"ridging=none gconv=1e-16 maxiter=100", true},
    {"absfconv=1e-9 maxiter=100", false},
    {"fconv=1e-12 maxiter=100 ridging=none", false},
};

class MonotoneLikelihood : public ::testing::TestWithParam<MonotoneCase> {};

TEST_P(MonotoneLikelihood, DivergentEstimatesAreNamedWhereRNamesThem) {
    const MonotoneCase& c = GetParam();
    std::set<std::string> infinite;
    std::map<std::string, double> finite;
    for (const auto& row : testing_support::read_reference_csv("fit", "monotone_warning.csv")) {
        if (row.at("case") != c.reference) continue;
        if (row.at("infinite") == "1") infinite.insert(row.at("variable"));
        else finite[row.at("variable")] = std::stod(row.at("coef"));
    }
    ASSERT_FALSE(finite.empty());
    for (const FitVariant& v : kVariants) {
        SCOPED_TRACE(v.options);
        const std::string program = std::string("proc tavro data=") + c.data + ";\n   model time*status(0) = " + c.effects +
                                    " / ties=" + c.ties + " " + v.options + ";\nrun;\n";
        const testing::StepRun run = testing::run_step_tables(std::string("monotone_") + c.reference, program, c.folder);
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        ASSERT_TRUE(run.tables.count("ConvergenceStatus") && run.tables.count("ParameterEstimates"));
        EXPECT_EQ(testing::table_cell(run.tables.at("ConvergenceStatus"), 0, "Status").get<int>(), 0);
        EXPECT_EQ(divergent_in_log(run.command.err), infinite) << run.command.err;
        const std::vector<std::string> listed = lines_with(run.command.out, kDivergent);
        EXPECT_EQ(listed.size(), infinite.size()) << run.command.out;
        if (!v.compareEstimates) continue;
        const auto& pe = run.tables.at("ParameterEstimates");
        for (std::size_t r = 0; r < pe["rows"].size(); ++r) {
            const std::string name = testing::table_cell(pe, r, "Parameter").get<std::string>();
            if (finite.count(name)) {
                EXPECT_NEAR(testing::table_cell(pe, r, "Estimate").get<double>(), finite.at(name), 1e-6 * std::fabs(finite.at(name)))
                    << name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MonotoneLikelihood, ::testing::ValuesIn(kMonotoneCases),
                         [](const ::testing::TestParamInfo<MonotoneCase>& info) { return std::string(info.param.reference); });

// Firth's penalty gives the separated covariate a finite estimate: no
// warning.
TEST(FitWarnings, FirthEstimateOfASeparatedCovariateIsFinite) {
    const testing::StepRun run = testing::run_step_tables(
        "monotone_firth", "proc tavro data=ovarian_separated;\n   model time*status(0) = age sep / firth;\nrun;\n", "fit");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    EXPECT_TRUE(divergent_in_log(run.command.err).empty()) << run.command.err;
    EXPECT_EQ(run.command.err.find("WARNING"), std::string::npos) << run.command.err;
}

// rx with a covariate scaled by 1e300 or 1e-300: that covariate is named in
// the log and shows DF 0; the likelihood-ratio, score and Wald tests all
// count 1 DF and equal R's tests of rx alone, as do rx's estimate and
// standard error (GCONV=1e-16: 1e-7 relative).
TEST(FitWarnings, CovariatesBeyondDoublePrecisionAreNamedAndLeftOut) {
    const auto ref = testing_support::read_name_values("fit", "ovarian_rx.csv");
    const auto value = [&](const char* name) { return std::stod(ref.at(name)); };
    struct Scaled {
        const char* covariate;
        const char* message;
        int status;
    };
    for (const Scaled& c : {Scaled{"big", "WARNING: The information of big is not a finite number", 0},
                            Scaled{"tiny", "NOTE: tiny has no information", 0}}) {
        SCOPED_TRACE(c.covariate);
        const testing::StepRun run = testing::run_step_tables(
            std::string("scaled_") + c.covariate,
            std::string("proc tavro data=ovarian_scaled;\n   model time*status(0) = rx ") + c.covariate + " / gconv=1e-16;\nrun;\n",
            "fit");
        ASSERT_EQ(run.command.status, c.status) << run.command.err;
        EXPECT_NE(run.command.err.find(c.message), std::string::npos) << run.command.err;
        ASSERT_TRUE(run.tables.count("GlobalTests") && run.tables.count("ParameterEstimates")) << run.command.err;
        const auto& tests = run.tables.at("GlobalTests");
        const char* statistics[] = {"lr", "score", "wald"};
        for (std::size_t r = 0; r < 3; ++r) {
            EXPECT_EQ(testing::table_cell(tests, r, "DF").get<double>(), 1.0) << r;
            const auto chi = testing::table_cell(tests, r, "ChiSq");
            ASSERT_TRUE(chi.is_number()) << r;
            EXPECT_NEAR(chi.get<double>(), value(statistics[r]), 1e-7 * value(statistics[r])) << r;
        }
        const auto& pe = run.tables.at("ParameterEstimates");
        EXPECT_NEAR(testing::table_cell(pe, 0, "Estimate").get<double>(), value("coef"), 1e-7 * std::fabs(value("coef")));
        EXPECT_NEAR(testing::table_cell(pe, 0, "StdErr").get<double>(), value("se"), 1e-7 * value("se"));
        EXPECT_EQ(testing::table_cell(pe, 1, "DF").get<double>(), 0.0);
    }
}

// The warnings of each BY group, each followed by the note that names the
// group as its BY line does: every group of veteran by arm and cell type
// stops at MAXITER=1; in a score selection by arm the arm itself is the
// only covariate, constant within each group.
struct ByWarningCase {
    const char* name;
    const char* data;
    const char* statements;
    std::vector<std::string> messages;  // of each group, each followed by the group's note
    std::vector<std::string> groups;
};

const ByWarningCase kByCases[] = {
    {"maxiter", "glm_veteran", "by trt celltype notsorted;\n   model time*status(0) = karno age / maxiter=1;",
     {"WARNING: Convergence was not attained in 1 iterations."},
     {"trt=1 celltype=squamous", "trt=1 celltype=smallcell", "trt=1 celltype=adeno", "trt=1 celltype=large",
      "trt=2 celltype=squamous", "trt=2 celltype=smallcell", "trt=2 celltype=adeno", "trt=2 celltype=large"}},
    {"score", "glm_veteran", "by trt;\n   model time*status(0) = trt / selection=score;",
     {"NOTE: trt has no information (its values do not vary within the risk sets, or are too small): the parameter is not "
      "estimated.",
      "WARNING: No parameter of the model can be estimated: there is no score selection to make."},
     {"trt=1", "trt=2"}},
    // R warns in both arms too (cases sep_age_rx1 and sep_age_rx2 of
    // tests/reference/fit/monotone_warning.R).
    {"divergent", "ovarian_separated", "by rx;\n   model time*status(0) = age sep;",
     {"WARNING: The estimate of sep may be infinite: its Newton steps did not shrink while the log likelihood converged (the "
      "likelihood is monotone in it)."},
     {"rx=1", "rx=2"}},
};

TEST(FitWarnings, WarningsOfAByGroupNameTheGroup) {
    for (const ByWarningCase& c : kByCases) {
        SCOPED_TRACE(c.name);
        const testing::StepRun run = testing::run_step_tables(
            std::string("warn_by_") + c.name, std::string("proc tavro data=") + c.data + ";\n   " + c.statements + "\nrun;\n", "fit");
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        std::vector<std::string> byLines;
        for (const std::string& line : lines_with(run.command.out, "=")) {
            if (line.rfind("------", 0) != 0) continue;  // not a BY line
            if (byLines.empty() || byLines.back() != by_line_text(line)) byLines.push_back(by_line_text(line));
        }
        if (!byLines.empty()) {
            EXPECT_EQ(byLines, c.groups);
        }
        std::vector<std::string> expected;
        for (const std::string& g : c.groups) {
            for (const std::string& m : c.messages) {
                expected.push_back(m);
                expected.push_back("NOTE: The above message was for the BY group " + g + ".");
            }
        }
        std::vector<std::string> logged = lines_with(run.command.err, "");
        std::erase_if(logged, [](const std::string& line) {
            return line.find("NOTE: The TAVRO procedure ended") == 0 || line.find("NOTE: Convergence criterion") == 0;
        });
        EXPECT_EQ(logged, expected) << run.command.err;
    }
}

}  // namespace
}  // namespace tavro
