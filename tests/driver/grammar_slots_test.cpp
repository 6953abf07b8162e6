// The named option slots and flags that the grammar generator derives from
// the statement grammar, and the generator's refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "generated/grammar_slots.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// A handful of constants against the numbers that tavro.grammar gives the
// options they are named after.
TEST(GrammarSlots, NamesCarryTheGrammarsNumbers) {
    struct Case {
        const char* name;
        int value;
        int grammar;
    };
    const Case cases[] = {
        {"slot::model::kTies", slot::model::kTies, 26},             // TIES= BRESLOW ... @const(26, v)
        {"slot::model::kSelection", slot::model::kSelection, 19},   // SELECTION= SelectionChoice
        {"flag::model::kNofit", flag::model::kNofit, 8},
        {"slot::model::kEventcode", slot::model::kEventcode, 33},   // EVENTCODE= code
        {"slot::model::kEventcodeMethod", slot::model::kEventcodeMethod, 36},  // EVENTCODE(FG | COX)
        {"slot::model::kResponseTime", slot::model::kResponseTime, 27},
        {"slot::model::kEffects", slot::model::kEffects, 6},        // declared by %slot
        {"slot::proc::kData", slot::proc::kData, 26},
        {"slot::proc::kPlotsTimerangeMin", slot::proc::kPlotsTimerangeMin, 33},
        {"slot::proc::kPlotsTimerangeMax", slot::proc::kPlotsTimerangeMax, 34},
        {"flag::proc::kPlotsNone", flag::proc::kPlotsNone, 15},
        {"flag::proc::kByNotsorted", flag::proc::kByNotsorted, 0},   // BY writes into the PROC node
        {"slot::proc::kClassRefIndices", slot::proc::kClassRefIndices, 9},
        {"slot::proc::kClassRefValues", slot::proc::kClassRefValues, 10},
        {"slot::proc::kClassRefLevels", slot::proc::kClassRefLevels, 11},
        {"slot::proc::kClassRef", slot::proc::kClassRef, 12},
        {"slot::bayes::kPiecewiseHazardPriorGammaShape", slot::bayes::kPiecewiseHazardPriorGammaShape, 7},
        {"slot::bayes::kDispersionpriorGammaShape", slot::bayes::kDispersionpriorGammaShape, 46},
        {"slot::hazardratio::kAtLevels", slot::hazardratio::kAtLevels, 7},
        {"slot::test::kLabel", slot::test::kLabel, 4},
        {"flag::baseline::kCumint", flag::baseline::kCumint, 8},
        {"slot::baseline::kCumint", slot::baseline::kCumint, 16},   // CUMINT= and CUMHAZ= share a slot
        {"slot::baseline::kCumhaz", slot::baseline::kCumhaz, 16},
        {"slot::effect::kName", slot::effect::kName, 1},                      // EFFECT name = ...
        {"slot::effect::kType", slot::effect::kType, 2},                      // MULTIMEMBER ... LAG
        {"slot::effect::kVariables", slot::effect::kVariables, 3},
        {"slot::effect::kSplineKnotmethod", slot::effect::kSplineKnotmethod, 13},
        {"slot::effect::kPolyStandardizeMethod", slot::effect::kPolyStandardizeMethod, 20},
        {"slot::effect::kLagDesignrole", slot::effect::kLagDesignrole, 25},
        {"flag::effect::kSplineNaturalcubic", flag::effect::kSplineNaturalcubic, 1},
        {"flag::effect::kLagDetailsLevels", flag::effect::kLagDetailsLevels, 1},  // flags are per type
        {"flag::effect::kPolyLabelstyleProductsymbolNone", flag::effect::kPolyLabelstyleProductsymbolNone, 26},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, c.grammar) << c.name;
}

// Runs the generator on a small grammar over the real vocabulary.
class GeneratorRun : public ::testing::Test {
protected:

    // Exit status of grammargen on `statements` (the rules after the fixed
    // start rules); the header, the tables and the messages are kept.
    int generate(const std::string& statements, const std::string& tag = "g") {
        const fs::path grammar = dir_ / (tag + ".grammar");
        std::ofstream(grammar) << "Goal = OneStatement \"$$$\" ;\nOneStatement = Statement <ENDJB> ;\n" << statements;
        const std::string cmd = std::string(TAVRO_BIN_DIR) + "/grammargen " + TAVRO_GRAMMAR_DIR + "/vocabulary.txt " + grammar.string() + " " +
                                (dir_ / (tag + ".cpp")).string() + " " + (dir_ / (tag + ".h")).string() + " 2>" +
                                (dir_ / (tag + ".err")).string();
        const int raw = std::system(cmd.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    std::string read(const std::string& name) const {
        std::stringstream s;
        s << std::ifstream(dir_ / name).rdbuf();
        return s.str();
    }

    const testing_support::TempFolder dir_{"tavro_grammargen"};
};

// PROC with one option, MODEL with a choice, a synonym group, a nested
// option and a keyword-less slot, and BY into the PROC node.
const char* const kStatements = R"g(
Statement = ProcStmt | ModelStmt | ByStmt ;
ProcStmt = "TAVRO" @proc @node(5) { "ALPHA" "=" @value(1, 1) <NBR> } @end ;
ModelStmt = "MODEL" @node(30) %name(Time) @names(27) <NAMEX> [ "/" { ModelOption } ] @end ;
ModelOption = "NOFIT" @flag(8)
            | "TIES" "=" TiesChoice
            | ( "PLOTS" | "PLOT" ) "(" { "CL" "=" @value(3, 1) <NBR> } ")" ;
TiesChoice = "BRESLOW" @const(26, 1) | "EFRON" @const(26, 2) ;
ByStmt = "BY" @names(0) <NAMEX> [ "NOTSORTED" @flag(0) ] ;
)g";

// The constants of a generated header: "slot::model::kTies" -> 26.
std::map<std::string, int> constants(const std::string& header) {
    std::map<std::string, int> out;
    std::istringstream in(header);
    std::string line, space;
    const std::string open = "namespace tavro::", constant = "inline constexpr int ";
    while (std::getline(in, line)) {
        if (line.rfind(open, 0) == 0) space = line.substr(open.size(), line.find(' ', open.size()) - open.size());
        if (line.rfind(constant, 0) != 0) continue;
        const std::size_t eq = line.find(" = ");
        out[space + "::" + line.substr(constant.size(), eq - constant.size())] = std::stoi(line.substr(eq + 3));
    }
    return out;
}

TEST_F(GeneratorRun, NamesFollowTheOptionWords) {
    ASSERT_EQ(generate(kStatements), 0) << read("g.err");
    const std::map<std::string, int> want = {
        {"slot::proc::kAlpha", 1},   {"slot::proc::kBy", 0},        {"flag::proc::kByNotsorted", 0},
        {"slot::model::kTime", 27},  {"slot::model::kTies", 26},    {"slot::model::kPlotsCl", 3},
        {"flag::model::kNofit", 8},
    };
    // Exactly these: the choice's values (BRESLOW, EFRON) name nothing.
    EXPECT_EQ(constants(read("g.h")), want) << read("g.h");
}

TEST_F(GeneratorRun, AnnotationsLeaveTheParseTablesAlone) {
    std::string other = kStatements;
    const std::string name = "%name(Time) ";
    other.replace(other.find(name), name.size(), "%slot(2, Effects) %name(Clock) ");
    ASSERT_EQ(generate(kStatements, "a"), 0) << read("a.err");
    ASSERT_EQ(generate(other, "b"), 0) << read("b.err");
    EXPECT_NE(read("b.h").find("inline constexpr int kClock = 27;"), std::string::npos) << read("b.h");
    EXPECT_NE(read("b.h").find("inline constexpr int kEffects = 2;"), std::string::npos) << read("b.h");
    EXPECT_FALSE(read("a.cpp").empty());
    EXPECT_EQ(read("a.cpp"), read("b.cpp"));
}

TEST_F(GeneratorRun, RefusesNamesThatStandForTwoNumbers) {
    struct Case {
        const char* option;  // an extra alternative of ModelOption
        const char* message;
    };
    const Case cases[] = {
        {R"g("STOP" "=" @value(4, 1) <NBR> "," @value(5, 1) <NBR>)g",
         "the name kStop of the MODEL statement stands for slots 4 and 5; give one of them a %name(...)"},
        {R"g("BEST" @flag(9) | "SINGULAR" %name(Best) @flag(10))g", "the name kBest of the MODEL statement stands for flags 9 and 10"},
        {R"g("(" @value(6, 1) <NBR> ")")g", "slot 6 of the MODEL statement has no name; give its action a %name(...)"},
    };
    for (const Case& c : cases) {
        std::string grammar = kStatements;
        const std::string anchor = "| \"TIES\" \"=\" TiesChoice";
        grammar.insert(grammar.find(anchor), std::string("| ") + c.option + "\n            ");
        EXPECT_EQ(generate(grammar), 1) << c.option;
        EXPECT_NE(read("g.err").find(c.message), std::string::npos) << read("g.err");
        EXPECT_FALSE(fs::exists(dir_ / "g.h")) << "a refused grammar writes no header";
    }
}

}  // namespace
}  // namespace tavro
