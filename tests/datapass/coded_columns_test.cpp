// Names of the coded columns of CLASS variables by coding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/model_spec.h"
#include "data/coded_columns.h"
#include "support/module_fixture.h"
#include "support/numbered_name.h"

namespace tavro::testing_support {
namespace {

// Builds CLASS variables by hand, without running a step, and checks the names tvgpcl derives from
// them. SetUp hooks the fixture's model spec into the context, add_variable fills it, and a test
// then calls tvgpcl and reads ctx->design.codedColumnNames, one entry per variable in the order
// added. Variables must be added before that call. The spec points into the fixture's own vectors,
// which therefore live as long as the test.
class CodedColumnsTest : public ModuleTest {
protected:
    void SetUp() override {
        openOutputStep();
        ctx->levelBlock.modelSpec = &spec_;
    }

    // A CLASS variable of n levels "L1", "L2", ... (or the given texts) in
    // fields of the width.
    void add_variable(ClassCoding coding, std::vector<std::string> levels, std::int32_t width) {
        texts_.push_back({});
        auto& texts = texts_.back();
        // A text may not be longer than the width, as the pad length is an unsigned difference;
        // "bbb" in width 8 gets five blanks.
        for (const std::string& l : levels) texts.push_back(l + std::string(static_cast<std::size_t>(width) - l.size(), ' '));
        pointers_.push_back({});
        // Pointers are taken only once all texts are in place, since a growing vector moves its
        // strings and short ones carry their characters with them.
        for (std::string& t : texts) pointers_.back().push_back(t.data());
        ClassVarRecord v{};
        v.coding = coding;
        v.levelCount = static_cast<std::int32_t>(levels.size());
        v.levelNameWidth = width;
        v.levels = pointers_.back().data();
        vars_.push_back(v);
        // Set again on each call because push_back may have moved the records.
        spec_.classVars = vars_.data();
        spec_.classVarCount = static_cast<std::int32_t>(vars_.size());
    }

    static std::vector<std::string> numbered(std::int32_t n) {
        std::vector<std::string> out;
        for (std::int32_t i = 1; i <= n; ++i) out.push_back(testing_support::numbered("L", i));
        return out;
    }

    std::string name(std::int32_t variable, std::int32_t level) const {
        const CodedColumnNames& c = ctx->design.codedColumnNames[variable];
        // Cut by the width, not at a terminator, so padding blanks are part of the result.
        return std::string(c.names[level], static_cast<std::size_t>(c.width));
    }

    ModelSpec spec_{};
    std::vector<ClassVarRecord> vars_;
    std::vector<std::vector<std::string>> texts_;
    std::vector<std::vector<char*>> pointers_;
};

// Width is worked out per variable: 12 levels end in OPOLY12, so 7 and OPOLY1 gets a blank, while
// 9 and 10 levels of one coding give 5 and 6.
TEST_F(CodedColumnsTest, NumberedNamesTakeTheWidthOfTheLongest) {
    vars_.reserve(4);
    add_variable(ClassCoding::OrthPolynomial, numbered(12), 8);
    add_variable(ClassCoding::OrthEffect, numbered(9), 8);
    add_variable(ClassCoding::OrthEffect, numbered(10), 8);
    add_variable(ClassCoding::OrthBathtub, numbered(3), 8);
    tvgpcl(ctx, ctx->host.procPool);
    const CodedColumnNames* c = ctx->design.codedColumnNames;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[0].present, 1);
    EXPECT_EQ(c[0].width, 7);
    EXPECT_EQ(name(0, 0), "OPOLY1 ");
    EXPECT_EQ(name(0, 11), "OPOLY12");
    EXPECT_EQ(c[1].width, 5);
    EXPECT_EQ(name(1, 8), "OEFF9");
    EXPECT_EQ(c[2].width, 6);
    EXPECT_EQ(name(2, 9), "OEFF10");
    EXPECT_EQ(name(3, 2), "OBATH3");
}

TEST_F(CodedColumnsTest, LevelCodingsPointAtTheLevelTexts) {
    vars_.reserve(3);
    add_variable(ClassCoding::Reference, {"a", "bbb"}, 8);
    add_variable(ClassCoding::Effect, {"x", "yy"}, 4);
    add_variable(ClassCoding::Polynomial, {"1", "2"}, 4);
    tvgpcl(ctx, ctx->host.procPool);
    const CodedColumnNames* c = ctx->design.codedColumnNames;
    EXPECT_EQ(c[0].present, 1);
    EXPECT_EQ(c[0].width, 3);
    // Compares addresses, not characters: the names share the level texts' storage.
    EXPECT_EQ(c[0].names[0], vars_[0].levels[0]);
    EXPECT_EQ(c[0].names[1], vars_[0].levels[1]);
    EXPECT_EQ(c[1].width, 2);
    EXPECT_EQ(name(2, 1), "POLY2");
}

TEST_F(CodedColumnsTest, NoClassVariablesNoNames) {
    tvgpcl(ctx, ctx->host.procPool);
    EXPECT_EQ(ctx->design.codedColumnNames, nullptr);
}

}  // namespace
}  // namespace tavro::testing_support
