// Whole steps on odd input that must not end in a quiet wrong analysis:
// every case either stops with an error that names what is wrong, or goes
// on with a warning that says what the data hold. The data are the NCCTG
// lung and the Veterans' Administration data of R's survival package.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"

namespace tavro {
namespace {

using testing_support::FitStepsTest;
using testing_support::Json;

// The reference values of one case of tests/reference/driver/odd_input.R.
std::map<std::string, double> reference(const std::string& which) {
    std::map<std::string, double> values;
    for (const auto& row : testing_support::read_reference_csv("driver", "odd_input.csv"))
        if (row.at("case") == which) values[row.at("name")] = std::stod(row.at("value"));
    return values;
}

class OddInputSteps : public FitStepsTest {
protected:
    // Runs a step that must stop before any table: the program fails and
    // the log holds every expected text, and none of the absent ones.
    void expectRefused(const std::string& program, const std::vector<std::string>& expected,
                       const std::vector<std::string>& absent = {}) {
        const auto items = runItems(program, 1);
        EXPECT_TRUE(items.empty()) << program;
        const std::string log = callLog();
        for (const std::string& text : expected) EXPECT_NE(log.find(text), std::string::npos) << program << "\n" << log;
        for (const std::string& text : absent) EXPECT_EQ(log.find(text), std::string::npos) << program << "\n" << log;
    }

    // Runs a step that must fit, and compares the observations used, the
    // events, the log likelihood and the estimates with R's fit (the steps
    // converge with GCONV=1e-14, which puts the estimates well inside the
    // tolerances).
    void expectFit(const std::string& program, const std::string& which) {
        const auto tables = runTables(program);
        const auto want = reference(which);
        ASSERT_TRUE(tables.count("ParameterEstimates")) << callLog();
        using testing_support::number;
        EXPECT_EQ(number(tables.at("NObs"), 0, "NObsUsed"), want.at("n")) << which;
        EXPECT_EQ(number(tables.at("CensoredSummary"), 0, "Event"), want.at("events")) << which;
        testing_support::expect_relative(-0.5 * number(tables.at("FitStatistics"), 0, "WithCovariates"),
                                         want.at("loglik"), 1e-9, which + " log L");
        const Json& estimates = tables.at("ParameterEstimates");
        ASSERT_EQ(estimates["rows"].size(), 2u) << which;
        for (std::size_t j = 0; j < 2; ++j) {
            const std::string k = std::to_string(j);
            testing_support::expect_relative(number(estimates, j, "Estimate"), want.at("coef_" + k), 1e-6,
                                             which + " estimate " + k);
            testing_support::expect_relative(number(estimates, j, "StdErr"), want.at("se_" + k), 1e-6,
                                             which + " standard error " + k);
        }
    }
};

// A run error of the programming statements ends the step with return
// code 4 and an error in the log: the program fails.
TEST_F(OddInputSteps, RunErrorFailsTheProgram) {
    const int status = run(
        "proc tavro data=lung;\n"
        "   model time*status(1) = age z;\n"
        "   array a{2} a1-a2;\n"
        "   z = a{sex + 5};\n"
        "run;\n");
    EXPECT_EQ(status, 1);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], 4);
    EXPECT_NE(callLog().find("ERROR: Array subscript out of range at line 4"), std::string::npos) << callLog();
}

// A retained model variable starts every run from its kept value: with
// `retain z 1; z = 1 - z;` it alternates 0, 1, 0, ... over the rows in
// time-descending order.
TEST_F(OddInputSteps, RetainedModelVariableKeepsItsValue) {
    expectFit(
        "proc tavro data=lung;\n"
        "   model time*status(1) = age z / gconv=1e-14;\n"
        "   retain z 1;\n"
        "   z = 1 - z;\n"
        "run;\n",
        "retain");
}

struct RefusedCase {
    const char* statements;  // between the PROC statement and RUN
    std::vector<std::string> expected;
    std::vector<std::string> absent = {};
    const char* data = "lung";
};

// A name that is not a variable of the data set is an error in every
// statement that names variables, with the nearest name when one is close;
// a variable that the programming statements compute cannot stand where
// the rows read the data set.
TEST_F(OddInputSteps, NamesThatAreNotVariablesAreErrors) {
    const RefusedCase cases[] = {
        {"model time*status(1) = age sexx;",
         {"ERROR: Variable sexx in the MODEL statement was not found in the input data set.",
          "NOTE: The nearest variable name is sex."}},
        // A missing semicolon makes RUN a covariate.
        {"model time*status(1) = age sex\n",
         {"ERROR: Variable run in the MODEL statement was not found in the input data set."},
         {"nearest"}},
        {"model time*status(1) = age sexx;\n x = 1;",
         {"ERROR: Variable sexx in the MODEL statement was not found in the input data set, and the programming "
          "statements do not assign it.",
          "NOTE: The nearest variable name is sex."}},
        {"model time*status(1) = age z;\n y = z * 2;",
         {"ERROR: Variable z in the MODEL statement was not found in the input data set, and the programming"}},
        {"model tim*status(1) = age;",
         {"ERROR: Variable tim in the MODEL statement was not found in the input data set.",
          "NOTE: The nearest variable name is time."}},
        {"class sexx;\n model time*status(1) = age;",
         {"ERROR: Variable sexx in the CLASS statement was not found.", "NOTE: The nearest variable name is sex."}},
        {"class sexx;\n model time*status(1) = age;\n y = 1;",
         {"ERROR: Variable sexx in the CLASS statement was not found.", "NOTE: The nearest variable name is sex."}},
        {"model time*status(1) = age;\n strata sexx;",
         {"ERROR: Variable sexx in the STRATA statement was not found in data set LUNG.", "NOTE: The nearest variable name is sex."}},
        {"model time*status(1) = age;\n freq fq;", {"ERROR: Variable fq in the FREQ statement was not found in data set LUNG."}},
        {"model time*status(1) = age;\n weight wgt_loss;",
         {"ERROR: Variable wgt_loss in the WEIGHT statement was not found in data set LUNG.", "NOTE: The nearest variable name is wt_loss."}},
        {"model time*status(1) = age;\n by sexx;",
         {"ERROR: Variable sexx in the BY statement was not found in data set LUNG.", "NOTE: The nearest variable name is sex."}},
        {"model time*status(1) = age;\n id idd;", {"ERROR: Variable idd in the ID statement was not found in data set LUNG."}},
        {"model time*status(1) = age;\n strata g;\n g = sex;",
         {"ERROR: Variable g in the STRATA statement is not in the input data set: a variable that the programming "
          "statements compute cannot serve there."}},
        {"model time*status(1) = age;\n freq f;\n f = 2;",
         {"ERROR: Variable f in the FREQ statement is not in the input data set"}},
        {"model time*status(1) = age;\n weight w;\n w = 2;",
         {"ERROR: Variable w in the WEIGHT statement is not in the input data set"}},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.statements);
        expectRefused(std::string("proc tavro data=") + c.data + ";\n " + c.statements + "\nrun;\n", c.expected, c.absent);
    }
}

// The messages a newcomer meets first: each says what is wrong in the
// user's words (the variable, the statement, the line, the level or option
// by name), and the line before the return code says what stopped the step.
TEST_F(OddInputSteps, FirstMessagesSayWhatIsWrong) {
    const RefusedCase cases[] = {
        // Options in parentheses apply to every variable before them.
        {"class trt celltype(ref='adeno');\n model time*status(0) = trt celltype;",
         {"ERROR: The reference level given for the CLASS variable trt is not one of its levels.",
          "NOTE: REF='adeno' applies to the CLASS variable trt, whose levels are '1' and '2': options in parentheses "
          "apply to every variable named before them since the previous parentheses.",
          "NOTE: A variable that the statements name cannot be used.\nERROR: The TAVRO procedure stopped with return "
          "code 1008."},
         {},
         "veteran"},
        // A ';' missing at the end of a line.
        {"class celltype\n model time*status(0) = celltype;",
         {"ERROR: Line 3, column 12: '*' cannot appear in CLASS; is a ';' missing at the end of line 2?"},
         {"expected"},
         "veteran"},
        // A statement word misspelt is not taken for a programming statement.
        {"modle time*status(0) = karno;",
         {"ERROR: 'modle' on line 2 is not a statement of the procedure (MODEL?).",
          "NOTE: The statements could not be set up: see the error above about a statement, an option or a "
          "variable.\nERROR: The TAVRO procedure stopped with return code 1012."},
         {"No MODEL statement"},
         "veteran"},
        {"model time*status(1) = age / firth ties=efron;",
         {"ERROR: FIRTH is available only with TIES=BRESLOW, not with TIES=EFRON.",
          "NOTE: Statements or options of the step conflict: see the error above.\nERROR: The TAVRO procedure "
          "stopped with return code 2000."}},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.statements);
        expectRefused(std::string("proc tavro data=") + c.data + ";\n " + c.statements + "\nrun;\n", c.expected, c.absent);
    }
}

// A character variable where the response, a covariate, FREQ, WEIGHT or
// OFFSET= needs numbers is an error naming it and, for a column that the
// data file made text, the value and line that did, and how to read it as
// numbers.
TEST_F(OddInputSteps, CharacterVariablesWhereNumbersAreNeededAreErrors) {
    std::ofstream(dir / "odd.csv") << "t,s,x\n5,1,1\n72d,0,2\n3,1,3\n";
    const char* celltypeLine = "NOTE: celltype was read as text because of its value 'squamous' on line 2 of the data file.";
    const std::string tLine =
        "NOTE: t was read as text because of its value '72d' on line 3 of the data file. To read t as numbers, write that "
        "value as a number or as a missing value (an empty field, ., NA or NaN); with the type numeric in the schema " +
        (dir / "odd.schema.json").string() + ", the read stops at such a value and names its line and column.";
    const RefusedCase cases[] = {
        {"model t*s(0) = x;",
         {"ERROR: Variable t in the MODEL statement is character, but the failure time must be numeric.", tLine},
         {},
         "odd"},
        {"model x*s(0) = t;",
         {"ERROR: Variable t is a character variable: it can only be used as a CLASS variable.", tLine},
         {},
         "odd"},
        {"model celltype*status(0) = age;",
         {"ERROR: Variable celltype in the MODEL statement is character, but the failure time must be numeric.",
          celltypeLine},
         {},
         "veteran"},
        {"model time*celltype(0) = age;",
         {"ERROR: Variable celltype in the MODEL statement is character, but the censoring variable must be numeric."},
         {},
         "veteran"},
        {"model (celltype, time)*status(0) = age;",
         {"ERROR: Variable celltype in the MODEL statement is character, but the start time must be numeric."},
         {},
         "veteran"},
        {"model time*status(0) = age / entry=celltype;",
         {"ERROR: Variable celltype in the MODEL statement is character, but the entry time must be numeric."},
         {},
         "veteran"},
        {"model time*status(0) = age / offset=celltype;",
         {"ERROR: Variable celltype in the MODEL statement is character, but the offset must be numeric."},
         {},
         "veteran"},
        {"model time*status(0) = age;\n freq celltype;",
         {"ERROR: Variable celltype in the FREQ statement is character, but the frequency must be numeric.",
          celltypeLine},
         {},
         "veteran"},
        {"model time*status(0) = age;\n weight celltype;",
         {"ERROR: Variable celltype in the WEIGHT statement is character, but the weight must be numeric."},
         {},
         "veteran"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.statements);
        expectRefused(std::string("proc tavro data=") + c.data + ";\n " + c.statements + "\nrun;\n", c.expected, c.absent);
    }
}

// SEED= that is not, as written, a whole number of a double's exact range
// is refused by every statement that takes one: a fraction (1.5 and 1.9999
// once gave SEED=1's draws), a number beyond 2^53 of either sign (a
// negative one once became a seed of 2^63), and 2^53 + 1, which a double
// reads as 2^53. Each statement ends the step the same way, with 2000.
TEST_F(OddInputSteps, SeedsThatAreNotWholeWithinTwoToThe53AreRefused) {
    for (const char* statement : {"bayes nbi=10 nmc=20 seed=", "assess ph / resample=10 seed=", "baseline survival=s / seed="}) {
        for (const char* seed : {"1.5", "1.9999", "-0.5", "1.00000000000000001", "9007199254740993", "-9007199254740993",
                                 "1e30", "-1e17"}) {
            SCOPED_TRACE(std::string(statement) + seed);
            expectRefused(std::string("proc tavro data=lung;\n model time*status(1) = age;\n ") + statement + seed + ";\nrun;\n",
                          {std::string("ERROR: SEED=") + seed + " is not a whole number of at most 9007199254740992 in absolute value.",
                           "ERROR: The TAVRO procedure stopped with return code 2000."});
        }
    }
}

// Every numeric option of the PROC and MODEL statements refuses a value
// outside its range with a message that names the option, the statement
// and the range, whichever reader checks it (the grammar's number ranges
// or the option readers).
TEST_F(OddInputSteps, OutOfRangeOptionsAreRefused) {
    struct Case {
        const char* proc;
        const char* model;
        const char* message;
    };
    const Case cases[] = {
        {"alpha=2", "", "ALPHA=2 in the PROC statement is out of range: it must be from 0 to 1"},
        {"alpha=-0.1", "", "ALPHA=-0.1 in the PROC statement is out of range: it must be from 0 to 1"},
        {"namelen=10", "", "NAMELEN=10 in the PROC statement is out of range: it must be from 20 to 200"},
        {"tau=0", "", "TAU=0 in the PROC statement is out of range: it must be above 0."},
        {"concordance=uno(iter=0)", "", "ITER=0 in the PROC statement is out of range: it must be from 1 to 2147483647."},
        {"concordance=uno(alpha=1.5)", "", "ALPHA=1.5 in the PROC statement is out of range: it must be from 0 to 1"},
        {"rocoptions(method=ipcw(iter=-2))", "", "ITER=-2 in the PROC statement is out of range"},
        {"rocoptions(method=ipcw(alpha=3))", "", "ALPHA=3 in the PROC statement is out of range: it must be from 0 to 1"},
        {"rocoptions(method=nne(span=0))", "", "SPAN=0 in the PROC statement is out of range: it must be above 0."},
        {"", "alpha=2", "ALPHA=2 in the MODEL statement is out of range: it must be from 0 to 1"},
        {"", "alpha=2 risklimits", "ALPHA=2 in the MODEL statement is out of range: it must be from 0 to 1"},
        {"", "slentry=1.5 selection=forward", "SLENTRY=1.5 in the MODEL statement is out of range: it must be from 0 to 1"},
        {"", "slstay=-1 selection=backward", "SLSTAY=-1 in the MODEL statement is out of range: it must be from 0 to 1"},
        {"", "singular=2", "SINGULAR=2 in the MODEL statement is out of range: it must be above 0 and below 1."},
        {"", "singular=1e300", "SINGULAR=1e+300 in the MODEL statement is out of range: it must be above 0 and below 1."},
        {"", "singular=0", "SINGULAR=0 in the MODEL statement is out of range: it must be above 0 and below 1."},
        {"", "selection=forward stop=-1", "STOP=-1 in the MODEL statement is out of range: it must be from 0 to 2147483647."},
        {"", "selection=score start=-1", "START=-1 in the MODEL statement is out of range: it must be from 0 to 2147483647."},
        {"", "selection=forward include=-1", "INCLUDE=-1 in the MODEL statement is out of range"},
        {"", "selection=score best=-5", "BEST=-5 in the MODEL statement is out of range: it must be from 1 to 2147483647."},
        {"", "selection=score best=0", "BEST=0 in the MODEL statement is out of range"},
        {"", "selection=stepwise maxstep=0", "MAXSTEP=0 in the MODEL statement is out of range: it must be from 1 to 2147483647."},
        {"", "halfmax=-1", "HALFMAX=-1 in the MODEL statement is out of range: it must be from 0 to 2147483647."},
        {"", "maxiter=-1", "MAXITER=-1 in the MODEL statement is out of range"},
        {"", "absfconv=0", "ABSFCONV=0 in the MODEL statement is out of range: it must be above 0."},
        {"", "gconv=-1", "GCONV=-1 in the MODEL statement is out of range: it must be above 0."},
        {"", "fconv=-0.5", "FCONV=-0.5 in the MODEL statement is out of range: it must be above 0."},
        {"", "xconv=0", "XCONV=0 in the MODEL statement is out of range: it must be above 0."},
        {"", "ridgeinit=-1", "RIDGEINIT=-1 in the MODEL statement is out of range: it must be at least 0."},
        {"", "plconv=0 risklimits=pl", "PLCONV=0 in the MODEL statement is out of range: it must be above 0."},
        // An option that the statement's other options make void is still
        // checked.
        {"", "nofit maxiter=-1", "MAXITER=-1 in the MODEL statement is out of range"},
        // START= and STOP= that leave the selection nothing to do.
        {"", "selection=score start=3 stop=1",
         "START=3 is above STOP=1 in the MODEL statement: SELECTION=SCORE has no model size to examine."},
        {"", "selection=forward start=2 stop=1",
         "START=2 is above STOP=1 in the MODEL statement: SELECTION=FORWARD has no model size to examine."},
        {"", "selection=backward start=1 stop=2",
         "START=1 is below STOP=2 in the MODEL statement: SELECTION=BACKWARD has no model size to examine."},
    };
    for (const Case& c : cases) {
        const std::string program = std::string("proc tavro data=lung ") + c.proc + ";\n model time*status(1) = age sex ph_ecog" +
                                    (*c.model != 0 ? std::string(" / ") + c.model : std::string()) + ";\nrun;\n";
        SCOPED_TRACE(program);
        expectRefused(program, {c.message});
        // An error, whether the grammar's number range or a reader found it.
        const std::string log = callLog();
        const std::size_t at = log.find(c.message);
        if (at == std::string::npos) continue;
        const std::size_t line = log.rfind('\n', at);
        EXPECT_EQ(log.compare(line == std::string::npos ? 0 : line + 1, 7, "ERROR: "), 0) << log;
    }
}

// ALPHA= of PROC and MODEL within 0 to 1 but beyond 0.0001 or 0.9999 is
// taken to the nearest of the two with a note, alike in both statements.
TEST_F(OddInputSteps, AlphaAtTheEdgesIsClampedAlikeInProcAndModel) {
    struct Case {
        const char* proc;
        const char* model;
        const char* note;
        double confidence;  // the limits' level in the estimates table's label
    };
    const Case cases[] = {
        {"alpha=1", "risklimits", "NOTE: ALPHA= above 0.9999 is set to 0.9999.", 0.01},
        {"", "risklimits alpha=1", "NOTE: ALPHA= above 0.9999 is set to 0.9999.", 0.01},
        {"alpha=0", "risklimits", "NOTE: ALPHA= below 0.0001 is set to 0.0001.", 99.99},
        {"", "risklimits alpha=0", "NOTE: ALPHA= below 0.0001 is set to 0.0001.", 99.99},
    };
    for (const Case& c : cases) {
        const std::string program = std::string("proc tavro data=lung ") + c.proc +
                                    ";\n model time*status(1) = age / " + c.model + ";\nrun;\n";
        SCOPED_TRACE(program);
        const auto tables = runTables(program);
        EXPECT_NE(callLog().find(c.note), std::string::npos) << callLog();
        ASSERT_TRUE(tables.count("ParameterEstimates"));
        const std::string json = tables.at("ParameterEstimates").dump();
        char level[32];
        std::snprintf(level, sizeof level, "%g%%", c.confidence);
        EXPECT_NE(json.find(level), std::string::npos) << json;
    }
}

// The subsetting IF and DELETE take their observations out of the
// analysis, in a program with fixed covariates and in one whose covariates
// depend on the failure time; the fit is R's on the subset.
TEST_F(OddInputSteps, DeletedObservationsLeaveTheAnalysis) {
    for (const char* subset : {"if sex = 1;", "if sex ^= 1 then delete;"}) {
        SCOPED_TRACE(subset);
        expectFit(std::string("proc tavro data=lung;\n   model time*status(1) = age ph_ecog / gconv=1e-14;\n   ") +
                      subset + "\nrun;\n",
                  "subset");
        EXPECT_NE(callLog().find("NOTE: 90 observations were deleted by the programming statements."), std::string::npos)
            << callLog();
        EXPECT_NE(callLog().find("NOTE: 1 observations were not used because of invalid values."), std::string::npos)
            << callLog();
    }
    expectFit(
        "proc tavro data=lung;\n"
        "   model time*status(1) = age agelt / gconv=1e-14;\n"
        "   if sex = 1;\n"
        "   agelt = age * log(time);\n"
        "run;\n",
        "subset_td");
}

// A deletion that can depend on the failure time, or on a value kept from
// one observation to the next, cannot be applied where the statements run
// again at every event time: the step is refused.
TEST_F(OddInputSteps, DeletionsThatDependOnTheFailureTimeAreRefused) {
    const char* refused =
        "ERROR: The programming statements delete observations on a condition that can depend on the failure time time "
        "or on a value kept from one observation to the next";
    for (const char* program : {"if time > 100;\n agelt = age * log(time);",
                                "agelt = age * log(time);\n if agelt > 20 then delete;",
                                "retain n 0;\n n = n + 1;\n if n <= 100;\n agelt = age * log(time);"}) {
        SCOPED_TRACE(program);
        expectRefused(std::string("proc tavro data=lung;\n model time*status(1) = age agelt;\n ") + program + "\nrun;\n",
                      {refused});
    }
}

// Censoring values that match no observation make every observation an
// event, with a warning that names the values found; a group without
// events is not fitted. In a step with BY the messages name the group.
// MODEL options that the grammar takes but that change nothing are named
// in a warning, and the step fits the model it would fit without them.
TEST_F(OddInputSteps, OptionsWithoutEffectAreNamed) {
    const auto plain = runTables("proc tavro data=lung;\n model time*status(1) = age sex;\nrun;\n");
    const double estimate = testing_support::number(plain.at("ParameterEstimates"), 0, "Estimate");
    const std::pair<const char*, const char*> cases[] = {
        {"covmisspecified", "WARNING: The COVMISSPECIFIED option of the MODEL statement has no effect; it is ignored. "
                            "The COVS option of the PROC statement gives the robust sandwich covariance."},
        {"riskset=(1 2)", "WARNING: The RISKSET= option of the MODEL statement has no effect; it is ignored."},
    };
    for (const auto& [option, message] : cases) {
        SCOPED_TRACE(option);
        const auto tables = runTables(std::string("proc tavro data=lung;\n model time*status(1) = age sex / ") + option + ";\nrun;\n");
        EXPECT_NE(callLog().find(message), std::string::npos) << callLog();
        EXPECT_EQ(testing_support::number(tables.at("ParameterEstimates"), 0, "Estimate"), estimate);
    }
}

TEST_F(OddInputSteps, CensoringValuesThatDoNotOccurAndGroupsWithoutEvents) {
    struct Case {
        const char* censoring;
        const char* message;
        bool fitted;
    };
    const Case cases[] = {
        {"0", "WARNING: None of the censoring values (0) of status occurs; its values are 1, 2, so every observation "
              "counts as an event.", true},
        {"3 4", "WARNING: None of the censoring values (3 4) of status occurs; its values are 1, 2, so every "
                "observation counts as an event.", true},
        {"1 2", "WARNING: No event occurs: every value of status read (1, 2) is a censoring value; the data are not "
                "analysed.", false},
    };
    for (const Case& c : cases) {
        const std::string program =
            std::string("proc tavro data=lung;\n model time*status(") + c.censoring + ") = age;\nrun;\n";
        SCOPED_TRACE(program);
        const auto items = runItems(program, c.fitted ? 0 : 1);
        EXPECT_NE(callLog().find(c.message), std::string::npos) << callLog();
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], c.fitted ? 4 : 108);
        bool estimates = false;
        for (const Json& item : items) estimates = estimates || item.value("name", std::string()) == "ParameterEstimates";
        EXPECT_EQ(estimates, c.fitted);
    }

    // Group 4 has events only: a censoring variable of one value is no sign
    // of a mistaken code.
    std::ofstream(dir / "groups.csv") << "g,t,s,x\n1,5,1,0.5\n1,3,0,1.5\n1,8,1,2.5\n1,2,1,0.1\n"
                                         "2,4,0,1\n2,6,0,2\n3,1,2,1\n3,2,3,3\n3,5,2,2\n4,1,1,1\n4,2,1,2\n4,3,1,0.5\n";
    const auto groups = testing_support::by_groups(runItems("proc tavro data=groups;\n model t*s(0) = x;\n by g;\nrun;\n", 1));
    EXPECT_NE(callLog().find("WARNING: No event occurs: every value of s read (0) is a censoring value; the BY group "
                             "is not analysed.\nNOTE: The above message was for the BY group g=2."),
              std::string::npos)
        << callLog();
    EXPECT_NE(callLog().find("WARNING: None of the censoring values (0) of s occurs; its values are 2, 3, so every "
                             "observation counts as an event.\nNOTE: The above message was for the BY group g=3."),
              std::string::npos)
        << callLog();
    EXPECT_EQ(callLog().find("group g=4"), std::string::npos) << callLog();
    EXPECT_EQ(groups.size(), 3u);  // groups 1, 3 and 4 are fitted
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], 108);
}

}  // namespace
}  // namespace tavro
