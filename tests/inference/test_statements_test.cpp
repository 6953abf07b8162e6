// TEST statements compiled from their term streams (the codes the grammar
// writes), and the equation labels of the PRINT matrices.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/records.h"
#include "inference/test_statements.h"
#include "report/test_statement_tables.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

constexpr std::int32_t kName = 0, kPlus = -1, kMinus = -2, kConstant = -3, kEquals = -4, kEnd = -5;

// A statement over the parameters x1, x2, x3 from its codes, names and
// numbers as the grammar stores them.
struct Statement {
    Statement(std::vector<std::int32_t> c, std::vector<std::string> n, std::vector<double> v)
        : codes(std::move(c)), names(std::move(n)), numbers(std::move(v)) {}

    std::vector<std::int32_t> codes;
    std::vector<std::string> names;
    std::vector<double> numbers;
    std::vector<char*> namePointers;
    TestRequest request{};

    TestRequest& make() {
        namePointers.clear();
        for (std::string& n : names) namePointers.push_back(n.data());
        request.termCount = static_cast<std::int32_t>(codes.size());
        request.termCodes = codes.data();
        request.nameCount = static_cast<std::int32_t>(names.size());
        request.names = namePointers.data();
        request.coefficients = numbers.data();
        return request;
    }
};

const ParameterName kParameters[] = {{0, 2, "x1"}, {0, 2, "x2"}, {0, 2, "X3"}};

Hypothesis compile(Statement& s, std::int32_t* unknown) { return compile_hypothesis(s.make(), kParameters, 3, unknown); }

struct CompileCase {
    const char* text;
    Statement statement;
    std::vector<double> L;
    std::vector<double> c;
};

std::vector<CompileCase> compile_cases() {
    return {
        // x1 = x2 = x3: the rows x1 - x2 and x2 - x3.
        {"x1 = x2 = x3",
         {{kPlus, kName, kEquals, kPlus, kName, kEquals, kPlus, kName, kEnd}, {"x1", "x2", "x3"}, {1, 1, 1}},
         {1, -1, 0, 0, 1, -1},
         {0, 0}},
        // x1 - 2*x2 + 1 = 0: L = (1, -2, 0), c = 1.
        {"x1 - 2*x2 + 1 = 0",
         {{kPlus, kName, kMinus, kName, kPlus, kConstant, kEquals, kPlus, kConstant, kEnd}, {"x1", "x2"}, {1, 2, 1, 0}},
         {1, -2, 0},
         {1}},
        // x1 = 2, -x3: the constant moves to the left; the comma's
        // placeholder number is skipped.
        {"x1 = 2, -x3",
         {{kPlus, kName, kEquals, kPlus, kConstant, kEnd, kMinus, kName, kEnd}, {"x1", "x3"}, {1, 2, 1, 1}},
         {1, 0, 0, 0, 0, -1},
         {-2, 0}},
        // 3 x1 - x2 = -x3 + 0.5 = x1: two rows, the second from the chain.
        {"3 x1 - x2 = -x3 + 0.5 = x1",
         {{kPlus, kName, kMinus, kName, kEquals, kMinus, kName, kPlus, kConstant, kEquals, kPlus, kName, kEnd},
          {"x1", "x2", "x3", "x1"},
          {3, 1, 1, 0.5, 1}},
         {3, -1, 1, -1, 0, -1},
         {-0.5, 0.5}},
    };
}

// Names are compared by the host's collating comparison.
using TestCompile = testing_support::ModuleTest;

TEST_F(TestCompile, EquationsChainsAndConstantsBecomeRowsOfLAndC) {
    for (CompileCase& c : compile_cases()) {
        SCOPED_TRACE(c.text);
        std::int32_t unknown = 0;
        const Hypothesis h = compile(c.statement, &unknown);
        EXPECT_EQ(unknown, -1);
        ASSERT_EQ(h.rows, static_cast<std::int32_t>(c.c.size()));
        EXPECT_EQ(h.L, c.L);
        EXPECT_EQ(h.c, c.c);
    }
}

TEST_F(TestCompile, NamesMatchWhateverTheirCaseAndAnUnknownNameIsReported) {
    Statement s{{kPlus, kName, kEnd, kPlus, kName, kEnd, kPlus, kName, kEnd}, {"X1", "x3", "x12"}, {1, 1, 1, 1, 1}};
    std::int32_t unknown = -1;
    compile(s, &unknown);
    EXPECT_EQ(unknown, 2);  // x12 is no parameter (x1 is not a prefix match)
}

TEST(TestTables, EquationLabelsKeepTheirNumberBeyondNinetyNine) {
    EXPECT_EQ(equation_label(0), "Equation 1");
    EXPECT_EQ(equation_label(98), "Equation99");
    EXPECT_EQ(equation_label(99), "Equation100");
}

}  // namespace
}  // namespace tavro
