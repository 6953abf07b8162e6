// The programming statements' binding to the data, run through the host's
// compiler services as the statement phase calls them, and the small reader
// and host callbacks.
#include <gtest/gtest.h>


#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/proc_context.h"
#include "host/proc_instance.h"
#include "host/statement_node.h"
#include "host/status.h"
#include "driver/grammar/ttavrog.h"
#include "design/data_access.h"
#include "driver/program_binding.h"
#include "effects/model_effects.h"
#include "util/sort_doubles.h"
#include "readers/statement_readers.h"
#include "host/services.h"
#include "platform/compiler_services.h"
#include "platform/program.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// Writes a two-row data set, compiles a short program against it, binds the result to a fresh
// ProcContext and hands control to a callback while the compiled program still exists. A test sets
// that callback first, then calls bind() and compares the returned code; what the binding stored
// is read from ctx->program inside the callback, and messages are searched for in the log
// afterwards. Tests of compile errors, of the parser and of the reader callbacks need another
// sequence, so they call the services directly inside a step. The shell and dunique checks need no
// step at all.
class ProgramBindingTest : public ModuleTest {
protected:
    ProgramBindingTest() {
        dir = dataDir();
        // The column order fixes the data set numbers that the tests pass and expect: t is 1, c is
        // 2, x is 3, g is 4 and s is 5. Adding or moving a column changes them.
        std::ofstream(dir / "d.csv") << "t,c,x,g,s\n5,1,2,1,ab\n8,0,3,2,cd\n";
        host.dataSets.setDataDir(dir);
        ctx = std::make_unique<ProcContext>();
    }

    // Compiles the program against d.csv and binds it with the CLASS
    // variables given (name, number in the data set); t is the failure time.
    // Returns the step-exit code, or -1 when the binding returned.
    int bind(const std::string& program, std::vector<std::pair<std::string, int>> classes) {
        // A failed ASSERT returns from this lambda only: the test is marked as failed, but bind()
        // still gives -1 and the rest, cmppurg included, is skipped.
        return inStep([&] {
            std::string error;
            DataSet* ds = host.dataSets.openInput("d", false, &error);
            ASSERT_NE(ds, nullptr) << error;
            ctx->host.procPool = xmpoolc(0, 1024, 4098);
            CompilerWorkspace* ws = &ctx->host.compilerWorkspace;
            host.anchor()->compiler.cmpinit(nullptr, ws, &ctx->host.compilerStatus[1], &ctx->host.compilerStatus[2],
                                            &ctx->host.compilerStatus[0]);
            for (const platform::SourceStatement& s : platform::split_statements(program, &error)) {
                platform::hand_over_statement(ws, s);
            }
            cmprslv(ds, ws);
            ASSERT_NE(cmpinfo(115, ws), 0);
            // Starting from -1 makes the check on errors fail if cmpchck leaves the count
            // unwritten.
            std::int32_t errors = -1, refused = -1;
            cmpchck(1, &errors, &refused, ws);
            ASSERT_EQ(errors, 0);
            cmppdv(&ctx->program.programDataVector, ws);
            std::vector<ClassVariableRef> refs;
            // The references point into the strings of classes, which is a parameter of bind() and
            // so outlives the binding. A number of 0 means that the data set does not hold the
            // variable: its descriptor stays null and the program has to supply it.
            for (const auto& [name, number] : classes) {
                const VariableDescriptor* d = nullptr;
                if (number > 0) xvname(ds, number, &d);
                refs.push_back({name.c_str(), static_cast<std::int16_t>(name.size()), number, d});
            }
            // The final 1 is the data set number of t, the failure time.
            const ProgramBindingInput input{refs.data(), static_cast<std::int32_t>(refs.size()), 1};
            EXPECT_EQ(tvggds(ctx.get(), cmplstv(ws), input), 0);
            EXPECT_EQ(cmpgen(ws), 0);
            EXPECT_EQ(cmpexi(1, 0, 1, ws), 0);
            // The callback has to run before the purge, because cells, symbols and the compiled
            // program are reached through this workspace, and compiled_program() is null once
            // cmppurg has run.
            after();
            cmppurg(ws);
        });
    }

    std::filesystem::path dir;
    std::unique_ptr<ProcContext> ctx;
    // Does nothing unless a test replaces it, so tests interested only in the exit code or the log
    // can leave it alone.
    std::function<void()> after = [] {};
};

// Assigning one of the three names ends the step with kExitRefused; reading freq alone is
// accepted. All the programs are bound with the same ctx, one after another.
TEST_F(ProgramBindingTest, ProgramsMayNotComputeFreqWeightOrClass) {
    const struct {
        const char* program;
        int code;
    } cases[] = {
        {"freq = x * 2; z = freq;", kExitRefused},
        {"weight = 1;", kExitRefused},
        {"class = 'a';", kExitRefused},
        {"z = freq; weight = 2;", -1},  // freq exists and is not assigned: it decides
        {"z = x;", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bind(c.program, {}), c.code) << c.program;
        if (c.code == kExitRefused) {
            EXPECT_NE(callLog().find("cannot be computed by programming"), std::string::npos);
        }
    }
}

// The class cells follow the order of the CLASS list, whatever the source: grp, computed by the
// program, uses its symbol's storage, while g gets a cell in dataClassVariables.
TEST_F(ProgramBindingTest, ClassVariablesFromTheProgramOrTheDataSet) {
    after = [&] {
        ProgramSymbol* grp = cmpsyms(&ctx->host.compilerWorkspace, "grp", 3);
        ASSERT_NE(grp, nullptr);
        EXPECT_EQ(ctx->program.classValueCells[0].number, grp->storage);
        ASSERT_NE(ctx->program.dataClassVariables, nullptr);
        EXPECT_EQ(ctx->program.dataClassVariables->count, 1);
        EXPECT_EQ(ctx->program.classValueCells[1].number, ctx->program.dataClassVariables->cells[0]);
        EXPECT_STREQ(ctx->program.dataClassVariables->descriptors[0]->name, "g");
        // Inputs: x (numeric), then g from the data set, then s.
        EXPECT_EQ(ctx->program.programInputCount, 2);
        EXPECT_EQ(ctx->program.programInputNumbers[0], 3);
        EXPECT_EQ(ctx->program.programInputNumbers[1], 4);
        EXPECT_EQ(ctx->program.programInputNumbers[2], 5);
        EXPECT_EQ(ctx->program.programCharCount, 1);
        EXPECT_EQ(ctx->program.programCharWords, 1);
        EXPECT_EQ(ctx->program.programCharLengths[0], 2);
        // The numeric input g and the class value g share one cell, so a value read for the one is
        // at once the value of the other.
        EXPECT_EQ(ctx->program.programNumericCells[1], ctx->program.classValueCells[1].number);
        EXPECT_FALSE(ctx->program.timeDependent);
    };
    EXPECT_EQ(bind("grp = x > 2; u = upcase(s);", {{"grp", 0}, {"g", 4}}), -1);
}

// The pointer stays null instead of leading to an empty list, so code that uses dataClassVariables
// has to test it first.
TEST_F(ProgramBindingTest, NoDataClassVariablesWhenTheProgramGivesThemAll) {
    after = [&] { EXPECT_EQ(ctx->program.dataClassVariables, nullptr); };
    EXPECT_EQ(bind("grp = 1;", {{"grp", 0}}), -1);
}

TEST_F(ProgramBindingTest, ClassVariableInNeitherPlace) {
    EXPECT_EQ(bind("z = x;", {{"q", 0}}), kExitSetup);
    EXPECT_NE(callLog().find("Variable q in the CLASS statement was not found"), std::string::npos);
    // A program that only reads the variable does not supply it.
    EXPECT_EQ(bind("z = q;", {{"q", 0}}), kExitSetup);
}

TEST_F(ProgramBindingTest, TheFailureTimeMakesCovariatesTimeDependent) {
    after = [&] {
        EXPECT_TRUE(ctx->program.timeDependent);
        // The upper-case T finds the variable that the program writes as t.
        ProgramSymbol* t = cmpsyms(&ctx->host.compilerWorkspace, "T", 1);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(ctx->program.timeVariableCell, t->storage);
        EXPECT_EQ(ctx->program.programInputCount, 1);  // x only: t is left out
        EXPECT_EQ(ctx->program.programInputNumbers[0], 3);
        // A run at an event time sees the time through its cell.
        *ctx->program.timeVariableCell = 6;
        *ctx->program.programNumericCells[0] = 2;
        // With 6 in the time cell, t > 5 holds and xt takes the 2 stored for x.
        cmpruni(0, &ctx->host.compilerWorkspace);
        EXPECT_EQ(cmpfrun(&ctx->host.compilerWorkspace), 0);
        EXPECT_EQ(*static_cast<double*>(cmpsyms(&ctx->host.compilerWorkspace, "xt", 2)->storage), 2);
        *ctx->program.timeVariableCell = 4;
        // Only the time cell has changed since the last run: 4 > 5 is false, so the same compiled
        // program now gives xt = 0.
        cmpfrun(&ctx->host.compilerWorkspace);
        EXPECT_EQ(*static_cast<double*>(cmpsyms(&ctx->host.compilerWorkspace, "xt", 2)->storage), 0);
    };
    EXPECT_EQ(bind("if t > 5 then xt = x; else xt = 0;", {}), -1);
}

TEST_F(ProgramBindingTest, RunErrorIsReportedAndEndsTheStepWithFour) {
    after = [&] {
        CompilerWorkspace* ws = &ctx->host.compilerWorkspace;
        *ctx->program.programNumericCells[0] = 7;
        // The subscript is x = 7 and the array has two elements, so the run returns a non-zero
        // status, which cmppxrc turns into the log message.
        const std::int32_t status = cmpfrun(ws);
        ASSERT_NE(status, 0);
        cmppxrc(status, ws);
        cmppurg(ws);
        // Leaves the step from inside the callback, so the purge in bind() is not reached; that is
        // why the workspace is purged just above.
        xexit(kExitWarning, 0);
    };
    EXPECT_EQ(bind("array a{2} a1 a2;\nz = a{x};", {}), kExitWarning);
    EXPECT_NE(callLog().find("ERROR: Array subscript out of range at line 2"), std::string::npos) << callLog();
}

// With x = 0 both statements go wrong in each run. Two runs give one note per statement with a
// count of 2, not four notes, and the log is searched only after bind() has purged the program.
TEST_F(ProgramBindingTest, NotesAreWrittenWhenTheProgramIsReleased) {
    after = [&] {
        *ctx->program.programNumericCells[0] = 0;
        cmpfrun(&ctx->host.compilerWorkspace);
        cmpfrun(&ctx->host.compilerWorkspace);
    };
    EXPECT_EQ(bind("z = 1 / x;\nw = log(x);", {}), -1);
    EXPECT_NE(callLog().find("NOTE: Division by zero detected: 2 times at line 1"), std::string::npos) << callLog();
    EXPECT_NE(callLog().find("NOTE: Invalid argument to function LOG: 2 times at line 2"), std::string::npos) << callLog();
}

// Does without bind(), which stops at the first sign of a compile error. The line numbers 3 to 5
// are given by hand so that the messages can be matched.
TEST_F(ProgramBindingTest, CompileErrorsAreLoggedWithTheirLine) {
    inStep([&] {
        CompilerWorkspace* ws = &ctx->host.compilerWorkspace;
        host.anchor()->compiler.cmpinit(nullptr, ws, &ctx->host.compilerStatus[1], &ctx->host.compilerStatus[2],
                                        &ctx->host.compilerStatus[0]);
        platform::hand_over_statement(ws, {"z = 1", 3});
        platform::hand_over_statement(ws, {"put z", 4});
        platform::hand_over_statement(ws, {"z = (1", 5});
        cmprslv(nullptr, ws);
        std::int32_t errors = 0, refused = 0;
        cmpchck(1, &errors, &refused, ws);
        // The refused PUT statement counts in both totals: it and the unclosed parenthesis make 2
        // errors, of which 1 is refused.
        EXPECT_EQ(errors, 2);
        EXPECT_EQ(refused, 1);
        EXPECT_NE(cmpgen(ws), 0);
        cmppurg(ws);
    });
    EXPECT_NE(callLog().find("ERROR: The statement at line 4 is not supported in programming statements: put z."),
              std::string::npos)
        << callLog();
    EXPECT_NE(callLog().find("ERROR: Syntax error in the programming statements at line 5"), std::string::npos) << callLog();
}

TEST_F(ProgramBindingTest, TheParserHandsProgrammingStatementsToTheCompiler) {
    const std::vector<platform::SourceStatement> statements = {
        {"proc tavro data=d", 1}, {"class g", 2}, {"model t*c(0) = x z", 3}, {"z = x * 2", 4},
        {"if z > 4 then w = 1", 5}, {"label z = 'Twice x'", 6}};
    // cmppars is not passed the statement text; the statements reach it through the step, as the
    // second argument of inStep.
    inStep(
        [&] {
            CompilerWorkspace* ws = &ctx->host.compilerWorkspace;
            host.anchor()->compiler.cmpinit(nullptr, ws, &ctx->host.compilerStatus[1], &ctx->host.compilerStatus[2],
                                            &ctx->host.compilerStatus[0]);
            ProcInstance instance{};
            unsigned char work[128] = {};
            host.anchor()->parser.cmppars(ttavrog(), &instance, 0, 0, nullptr, nullptr, work, 1, ws);
            std::vector<std::string> programWords;
            for (const StatementNode* n = instance.statements; n != nullptr; n = n->next) {
                // Only the first word is kept, up to a blank. PROC, CLASS and MODEL belong to the
                // grammar and are not flagged, which leaves the last three statements.
                if (n->programStatement != 0) programWords.emplace_back(n->word, std::strcspn(n->word, " "));
            }
            EXPECT_EQ(programWords, (std::vector<std::string>{"Z", "IF", "LABEL"}));
            const auto* program = platform::compiled_program(ws);
            ASSERT_NE(program, nullptr);
            ASSERT_EQ(program->sources.size(), 3u);
            EXPECT_EQ(program->sources[1].text, "if z > 4 then w = 1");
            EXPECT_EQ(program->sources[2].line, 6);
            cmppurg(ws);
            EXPECT_EQ(platform::compiled_program(ws), nullptr);
        },
        statements);
}

// z stays at 7 inside the loop, so only the loop budget can end it.
TEST_F(ProgramBindingTest, AnEndlessLoopEndsTheStepAtTheFirstObservation) {
    int runs = 0;
    after = [&] {
        CompilerWorkspace* ws = &ctx->host.compilerWorkspace;
        // The budget is a field of the compiled program, so it can be set only after compiling; a
        // small one keeps the test short.
        platform::compiled_program(ws)->loopBudget = 1000;
        for (int obs = 0; obs < 3; ++obs) {
            *ctx->program.programNumericCells[0] = 7;
            // Counted before the run, because cmpfrun does not come back when the limit ends the
            // step: runs stays at 1 although three observations are planned.
            ++runs;
            cmpfrun(ws);
        }
    };
    EXPECT_EQ(bind("z = x;\ndo while (z > 0);\nend;", {}), kExitFatalUser);
    EXPECT_EQ(runs, 1);
    EXPECT_NE(log().find("reached its loop limit at line 2, column 1 (statement: do while (z > 0)); the step stops."),
              std::string::npos)
        << log();
}

TEST(ReaderRoutines, ShellSortsAndDuniqueKeepsStrictIncreases) {
    const struct {
        std::vector<double> in;
        std::vector<double> sorted;
        std::vector<double> unique;
    } cases[] = {
        {{3, 1, 2}, {1, 2, 3}, {1, 2, 3}},
        {{1, 1, 2, 2, 3}, {1, 1, 2, 2, 3}, {1, 2, 3}},
        {{5}, {5}, {5}},
        {{9, -1, 4, 4, 0, 7, -1, 3}, {-1, -1, 0, 3, 4, 4, 7, 9}, {-1, 0, 3, 4, 7, 9}},
    };
    for (const auto& c : cases) {
        std::vector<double> v = c.in;
        shell(v.data(), static_cast<std::int32_t>(v.size()));
        EXPECT_EQ(v, c.sorted);
        // dunique works in place on the sorted values and returns how many it kept, so the tail
        // has to be cut off: {1, 1, 2, 2, 3} returns 3 and leaves {1, 2, 3}.
        v.resize(static_cast<std::size_t>(dunique(v.data(), static_cast<std::int32_t>(v.size()))));
        EXPECT_EQ(v, c.unique);
    }
    double none = 4;
    // A length of 0 must leave the memory untouched.
    shell(&none, 0);
    EXPECT_EQ(none, 4);
}

TEST_F(ProgramBindingTest, ModelNamesAsNumericPseudoVariables) {
    inStep([&] {
        char a[] = "age";
        char b[] = "trt";
        char* names[] = {a, b};
        std::int32_t counter = 0;
        VariableDescriptor* d = nullptr;
        TVRGetNAMESTR(names, nullptr, &d, &counter);
        // The counter carries the position from call to call, so this second call describes trt;
        // the checks below look at that descriptor only. Its numbers are negative, whereas those
        // of data set variables start at 1.
        TVRGetNAMESTR(names, nullptr, &d, &counter);
        EXPECT_EQ(counter, 2);
        EXPECT_EQ(d->type, kVariableNumeric);
        EXPECT_EQ(d->length, 8);
        EXPECT_EQ(std::string(d->name, static_cast<std::size_t>(d->nameLength)), "trt");
        EXPECT_EQ(d->number16, -2);
        EXPECT_EQ(d->number, -3);
    });
}

TEST_F(ProgramBindingTest, ObservationReaderCallbacks) {
    inStep([&] {
        std::string error;
        DataSet* ds = host.dataSets.openInput("d", false, &error);
        ASSERT_NE(ds, nullptr);
        DataSetHolder holder{};
        holder.dataSet = ds;
        LevelBlock block{};
        block.dataSet = &holder;
        // The data set has to be positioned on a BY group before the reader callbacks are used.
        ASSERT_GE(xbynext(ds), 1);
        EXPECT_EQ(ByGetInit(&block), 0);  // the host rewound the group
        int read = 0;
        while (ByGetNext(&block) == 1) ++read;
        EXPECT_EQ(read, 2);
        // Read directly, not through the BY-group service.
        ds->flags &= ~kDataSetByService;
        // The loop above has read to the end, so this call must go back to the start for the next
        // read to find an observation.
        EXPECT_EQ(ByGetInit(&block), 0);
        EXPECT_EQ(ByGetNext(&block), 1);
        // Without a data set the reader reports the end of the data, 0, instead of following the
        // null pointer.
        holder.dataSet = nullptr;
        EXPECT_EQ(ByGetNext(&block), 0);
    });
    char descriptor[160] = {};
    // The name is expected at offset 128 of the descriptor; the zeroed buffer around it shows that
    // nothing else is needed.
    std::strcpy(descriptor + 128, "LUNG");
    EXPECT_STREQ(zfname3(descriptor), "LUNG");
}

}  // namespace
}  // namespace tavro
