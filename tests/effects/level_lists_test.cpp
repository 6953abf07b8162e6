// Level collection and level lists on small data: merged values, weights,
// missing levels, reference levels, orders, lookups and coding matrices.
#include <cmath>
#include <cstring>

#include "effects/level_fixture.h"
#include "host/missing.h"
#include "platform/step_exit.h"

namespace tavro::testing {
namespace {

class LevelListsTest : public LevelTest {};

// Values that format alike share a level whose representative is the
// smallest value; a frequency of 0.5 or a missing one still makes its level.
TEST_F(LevelListsTest, MergedValuesAndWeights) {
    open(table_of({number_column("a", {1.4, 0.6, 2.2, 1.2, 7}, "3."), number_column("f", {1, 1, 1, 0.5, missing_value()})}));
    model({"a"});
    ClassVarRecord freq{};
    freq.variable = describe("f");
    spec_.freqVarCopy = &freq;
    classVars_[0].orderCode = LevelOrder::Freq;
    collect(false);
    // 1.4 and 0.6 round to 1 (weight 2), 2.2 to 2 (1), 1.2 to 1 (0), 7 (0).
    EXPECT_EQ(levels(0), (std::vector<std::string>{"1", "2", "7"}));
    EXPECT_EQ(classVars_[0].representatives[0].number, 0.6);
}

// A missing value is incomplete unless MISSING makes it a level, which
// internal order puts first (last when descending).
TEST_F(LevelListsTest, MissingValues) {
    const auto data = [] {
        return table_of({number_column("a", {2, missing_value(), 1, 2}), text_column("b", {"x", "y", "", "z"}, 4)});
    };
    open(data());
    model({"a", "b"});
    collect(false);
    EXPECT_EQ(levels(0), (std::vector<std::string>{"2"}));  // rows 2 and 3 are incomplete
    EXPECT_EQ(levels(1), (std::vector<std::string>{"x", "z"}));

    open(data());
    model({"a", "b"});
    classVars_[0].missingLevels = 1;
    classVars_[0].orderCode = LevelOrder::Internal;
    classVars_[0].descending = 1;
    classVars_[1].missingLevels = 1;
    classVars_[1].orderCode = LevelOrder::Data;
    collect(false);
    EXPECT_EQ(levels(0), (std::vector<std::string>{"2", "1", "."}));
    EXPECT_EQ(levels(1), (std::vector<std::string>{"x", "y", "", "z"}));
}

// ORDER=FORMATTED on an unformatted number sorts by value and notes that
// the order differs from the texts' order; a text cut to its formatted width
// merges with its prefix, with one warning.
TEST_F(LevelListsTest, FormattedOrderAndTruncation) {
    host.log.capture(true);
    open(table_of({number_column("n", {2, -1, 10, 9}), text_column("t", {"abcdX", "abcdY", "b", "abcdX"}, 6)}));
    model({"n", "t"});
    classVars_[1].levelNameWidth = 4;
    collect(false);
    EXPECT_EQ(levels(0), (std::vector<std::string>{"-1", "2", "9", "10"}));
    EXPECT_EQ(classVars_[0].orderChanged, 1);
    EXPECT_EQ(levels(1), (std::vector<std::string>{"abcd", "b"}));
    EXPECT_EQ(std::string(classVars_[1].representatives[0].text, 5), "abcdX");
    EXPECT_EQ(classVars_[1].truncationWarned, 1);
    const std::string log = host.log.captured();
    EXPECT_NE(log.find("CLASS variable t are cut to 4 characters"), std::string::npos) << log;
}

// REF= first, last and by text (trailing blanks do not matter), and the
// lookup of formatted values.
TEST_F(LevelListsTest, ReferenceLevelsAndLookup) {
    struct Case {
        ReferenceLevel reference;
        const char* text;
        std::int32_t position;
    };
    for (const Case& c : {Case{ReferenceLevel::First, nullptr, 0}, Case{ReferenceLevel::Last, nullptr, 3},
                          Case{ReferenceLevel::Quoted, "c  ", 2}, Case{ReferenceLevel::Unset, nullptr, 3}}) {
        open(table_of({text_column("t", {"d", "b", "a", "c", "b"}, 3)}));
        model({"t"});
        classVars_[0].reference = c.reference;
        classVars_[0].referenceText = c.text;
        collect(false);
        EXPECT_EQ(static_cast<std::int32_t>(classVars_[0].reference), c.position);
    }
    std::string found(16, ' '), absent(16, ' ');
    found[2] = 'c';
    absent[0] = 'e';
    EXPECT_EQ(zlevlwh(nullptr, &classVars_[0], found.data()), 2);
    EXPECT_EQ(zlevlwh(nullptr, &classVars_[0], absent.data()), -1);
}

TEST_F(LevelListsTest, ReferenceTextThatIsNoLevelEndsTheStep) {
    host.log.capture(true);
    open(table_of({text_column("t", {"a", "b"}, 3)}));
    model({"t"});
    classVars_[0].reference = ReferenceLevel::Quoted;
    classVars_[0].referenceText = "zz";
    int code = -1;
    try {
        collect(false);
    } catch (const platform::StepExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 3000);
    EXPECT_NE(host.log.captured().find("reference level given for the CLASS variable t"), std::string::npos);
}

// Less than full rank moves the reference level to the end unless the order
// is kept.
TEST_F(LevelListsTest, GlmMovesTheReferenceLast) {
    for (int keep : {0, 1}) {
        open(table_of({text_column("t", {"a", "b", "c"}, 1)}));
        model({"t"});
        spec_.flags = 0;
        classVars_[0].reference = ReferenceLevel::First;
        classVars_[0].keepOrder = keep;
        collect(false);
        EXPECT_EQ(levels(0), keep ? (std::vector<std::string>{"a", "b", "c"}) : (std::vector<std::string>{"b", "c", "a"}));
    }
}

// A single level has no coding matrix; orthogonal codings of three levels
// have columns of mean 0 and sum of squares 3.
TEST_F(LevelListsTest, OrthogonalCodingColumns) {
    open(table_of({text_column("one", {"a", "a", "a"}, 1), text_column("t", {"a", "b", "c"}, 1)}));
    model({"one", "t"});
    classVars_[0].coding = ClassCoding::OrthEffect;
    classVars_[1].coding = ClassCoding::OrthEffect;
    collect(false);
    EXPECT_EQ(classVars_[0].codingMatrix, nullptr);
    ASSERT_NE(classVars_[1].codingMatrix, nullptr);
    for (int c = 0; c < 2; ++c) {
        double sum = 0, squares = 0;
        for (int r = 0; r < 3; ++r) {
            const double x = classVars_[1].codingMatrix[r * 2 + c];
            sum += x;
            squares += x * x;
        }
        EXPECT_NEAR(sum, 0, 1e-14);
        EXPECT_NEAR(squares, 3, 1e-14);
    }
}

// Modified Gram-Schmidt: a column that repeats an earlier one is dependent
// and set to zero; the others are orthonormal.
TEST(Orthonormalization, DependentColumnsAreZero) {
    const double a[] = {1, 2, 1, 1, 2, 0, 1, 2, 1, 1, 2, 5};  // 4 x 3, column 1 = 2 x column 0
    double q[12], r[6];
    EXPECT_EQ(zgsorth(4, 3, a, q, r), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i * 3 + 1], 0.0);
    double dot = 0, n0 = 0, n2 = 0;
    for (int i = 0; i < 4; ++i) {
        dot += q[i * 3] * q[i * 3 + 2];
        n0 += q[i * 3] * q[i * 3];
        n2 += q[i * 3 + 2] * q[i * 3 + 2];
    }
    EXPECT_NEAR(dot, 0, 1e-15);
    EXPECT_NEAR(n0, 1, 1e-15);
    EXPECT_NEAR(n2, 1, 1e-15);
    EXPECT_NEAR(r[0], 2, 1e-15);  // the norm of column 0
}

}  // namespace
}  // namespace tavro::testing
