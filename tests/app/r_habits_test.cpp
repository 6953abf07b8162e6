// Habits that a user of R brings to a program, each answered in the log in
// this language's terms: formula syntax in the MODEL statement, factor(),
// WHERE, a response computed in the program, parameter names of CLASS
// variables, the default reference level, and a run that is interrupted.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/tavro_command.h"

namespace tavro {
namespace {

using testing::run_tavro_in;
using testing::write_text;

// Eight patients of the veteran data: two cell types, a Karnofsky score.
const char* const kData =
    "time,status,karno,age,celltype\n"
    "72,1,60,69,squamous\n411,1,70,64,squamous\n228,1,60,38,squamous\n126,1,60,63,squamous\n"
    "8,1,40,68,large\n25,1,70,53,large\n11,1,70,48,large\n100,0,80,65,large\n";

std::string step(const std::string& statements) { return "proc tavro data=vet;\n" + statements + "run;\n"; }

TEST(RHabits, EachIsAnsweredInTheLog) {
    struct Case {
        std::string statements;
        std::string message;
    };
    const Case cases[] = {
        {"  model time*status(0) = karno + age;\n",
         "Line 2, column 30: the effects of the MODEL statement are separated by spaces, not joined by '+' as in an R "
         "formula, and its options follow a '/' after them"},
        {"  model time*status(0) = karno age ties=efron;\n",
         "Line 2, column 38: ties= stands among the effects of the MODEL statement: the effects are separated by "
         "spaces and the options follow a '/' after them"},
        {"  model time*status = karno;\n",
         "Line 2, column 19: the censoring values of status go in parentheses after it, as status(0) when 0 marks a "
         "censored time"},
        {"  model time*status(0) = factor(celltype) karno;\n",
         "factor(...) is R's: here a variable is made a factor by naming it in a CLASS statement"},
        {"  class celltype;\n  model time*status(0) = factor(celltype) karno;\n",
         "factor(...) is R's: here a variable is made a factor by naming it in a CLASS statement"},
        {"  where age > 50;\n  model time*status(0) = karno;\n",
         "Line 2: the WHERE statement is not part of this procedure: keep the observations you want with a subsetting "
         "IF statement"},
        // R's Surv(time / 365.25, status): the response comes from the data set.
        {"  yrs = time/365.25;\n  model yrs*status(0) = karno;\n",
         "Variable yrs in the MODEL statement is assigned by the programming statements, but the failure time is "
         "read from the input data set"},
        {"  dead = status;\n  model time*dead(0) = karno;\n",
         "Variable dead in the MODEL statement is assigned by the programming statements, but the censoring "
         "variable is read from the input data set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        const testing_support::TempFolder dir("tavro_r_habits");
        write_text(dir / "vet.csv", kData);
        write_text(dir / "p.tav", step(c.statements));
        const auto r = run_tavro_in(dir, "p.tav");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("expected "), std::string::npos) << r.err;
    }
}

// The subsetting IF that the WHERE message offers does the work.
TEST(RHabits, TheSubsettingIfSelectsObservations) {
    const testing_support::TempFolder dir("tavro_r_habits");
    write_text(dir / "vet.csv", kData);
    write_text(dir / "p.tav", step("  if age > 50;\n  model time*status(0) = karno;\n"));
    const auto r = run_tavro_in(dir, "p.tav");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("2 observations were deleted by the programming statements"), std::string::npos) << r.err;
}

// A name that the fitted model lacks: TEST takes parameters, CONTRAST
// effects; each lists the nearest names of its kind and says how a CLASS
// variable's parameters are named (and, for CONTRAST, that it names the
// effect by the variable alone). TEST stops the step, CONTRAST skips the
// statement.
TEST(RHabits, AnUnknownNameListsTheNearestNamesOfItsKind) {
    struct Case {
        std::string statement;
        int status;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"  test celltype = 0;\n",
         1,
         {"celltype is not a parameter of the model", "NOTE: The parameters nearest to celltype are celltypelarge, karno.",
          "NOTE: The parameters of a CLASS variable are named by the variable and the level run together, not apart "
          "as the tables show them: celltypelarge for celltype large."}},
        {"  contrast 'c' celltypelarge 1;\n",
         0,
         {"WARNING: CONTRAST c: the effect celltypelarge is not in the fitted model",
          "NOTE: The effects of the model nearest to celltypelarge are celltype, karno.",
          "NOTE: A CONTRAST names effects, not parameters: a CLASS variable by its name alone, followed by one value "
          "for each of its parameters. The parameters of a CLASS variable, which a TEST names, are named by the "
          "variable and the level run together, not apart as the tables show them: celltypelarge for celltype large."}},
        {"  contrast 'k' karnof 1;\n", 0, {"NOTE: The effects of the model nearest to karnof are karno, celltype."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        const testing_support::TempFolder dir("tavro_r_habits");
        write_text(dir / "vet.csv", kData);
        write_text(dir / "p.tav", step("  class celltype;\n  model time*status(0) = celltype karno;\n" + c.statement));
        const auto r = run_tavro_in(dir, "p.tav");
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& line : c.lines) {
            const std::size_t at = r.err.find(line);
            EXPECT_NE(at, std::string::npos) << line << "\n" << r.err;
            if (at != std::string::npos) {
                EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "twice: " << line;
            }
        }
    }
}

// The reference level is named unless REF= chose it.
TEST(RHabits, TheDefaultReferenceLevelIsNamed) {
    const std::string note = "The reference level of the CLASS variable celltype is 'squamous', the last of its levels";
    struct Case {
        std::string classStatement;
        bool noted;
    };
    const Case cases[] = {{"class celltype;", true}, {"class celltype(ref=last);", false}, {"class celltype / ref=first;", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classStatement);
        const testing_support::TempFolder dir("tavro_r_habits");
        write_text(dir / "vet.csv", kData);
        write_text(dir / "p.tav", step("  " + c.classStatement + "\n  model time*status(0) = celltype karno;\n"));
        const auto r = run_tavro_in(dir, "p.tav");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(note) != std::string::npos, c.noted) << r.err;
    }
}

// A run stopped by SIGINT or SIGTERM says so in its log (here a file), and
// ends by the signal, as it would have without the line.
TEST(RHabits, AnInterruptedRunSaysSo) {
    const testing_support::TempFolder dir("tavro_r_habits");
    write_text(dir / "vet.csv", kData);
    // Each observation spins long enough for the signal to find the step running.
    write_text(dir / "p.tav", step("  s = 0;\n  do i = 1 to 200000000; s = s + i; end;\n  model time*status(0) = karno;\n"));
    for (const std::string signal : {"INT", "TERM"}) {
        SCOPED_TRACE(signal);
        const std::string cmd = "cd '" + dir.string() + "' && timeout -s " + signal + " 2 " + TAVRO_BIN_DIR +
                                "/tavro --log run.log p.tav >/dev/null 2>&1 </dev/null";
        const int raw = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 124);  // timeout's status: the run did not end by itself
        EXPECT_NE(testing::slurp(dir / "run.log").find("ERROR: The run was stopped by SIG" + signal), std::string::npos)
            << testing::slurp(dir / "run.log");
    }
}

}  // namespace
}  // namespace tavro
