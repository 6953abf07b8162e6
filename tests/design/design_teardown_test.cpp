// The teardown of a design set up on a small table, and the value buffers
// of a block without level collection.
#include <gtest/gtest.h>

#include <vector>

#include "design/data_access.h"
#include "design/design_services.h"
#include "design/design_setup.h"
#include "host/services.h"
#include "../effects/level_fixture.h"

namespace tavro {
namespace {

using testing::number_column;
using testing::table_of;

class DesignTeardownTest : public testing::LevelTest {
protected:
    // g (CLASS, levels 1 and 2) and x; one effect g below full rank; one
    // observation read, which binds the access list.
    void set_up() {
        open(table_of({number_column("g", {1, 2, 2}), number_column("x", {3, 5, 7}), number_column("t", {1, 2, 3})}));
        model({"g"}, {"x"});
        spec_.flags = kSpecNoNames;
        response_.variable = describe("t");
        component_ = 0;
        effect_.crossedCount = effect_.classCompCount = 1;
        effect_.classComps = effect_.crossedComps = &component_;
        effect_.nestedComps = &component_ + 1;
        spec_.effectCount = 1;
        spec_.effects = &effect_;
        spec_.effectState = &state_;
        holder_.dataSet = ds_;
        holder_.pool = xmpoolc(0, 1024, 2);
        block_.dataSet = &holder_;
        block_.modelSpec = &spec_;
        block_.responseVariables = &response_;
        block_.timeVariableCount = 1;
        ASSERT_EQ(zlevrgi(&block_), 0);
        ASSERT_EQ(GetInit(&block_), 0);
        ASSERT_EQ(GetNext(&block_), 1);
        double y = 0;
        zlevrgd(&block_, &y, nullptr, nullptr);
    }

    ClassVarRecord response_{};
    DataSetHolder holder_{};
    ModelEffect effect_{};
    EffectState state_{};
    std::int32_t component_ = 0;
};

// Buffers and access lists go; the level tables stay, until the columns go.
TEST_F(DesignTeardownTest, BuffersAndListsThenColumns) {
    set_up();
    ASSERT_TRUE(holder_.numList != nullptr || holder_.charList != nullptr);
    ASSERT_EQ(effect_.levelCount, 2);
    const std::int32_t* table = effect_.levelTable;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(zlevtrm(&block_, 0x02 | 0x10), 0);
    EXPECT_EQ(block_.contValues, nullptr);
    EXPECT_EQ(block_.levelIndices, nullptr);
    EXPECT_EQ(block_.classText, nullptr);
    EXPECT_EQ(block_.levelScratch, nullptr);
    EXPECT_EQ(holder_.charList, nullptr);
    EXPECT_EQ(holder_.numList, nullptr);
    EXPECT_EQ(holder_.charRecord, nullptr);
    EXPECT_EQ(holder_.numRecord, nullptr);
    EXPECT_EQ(effect_.levelTable, table);
    EXPECT_EQ(spec_.columnCount, 2);

    EXPECT_EQ(zlevtrm(&block_, 0x01 | 0x04 | 0x08), 0);
    EXPECT_EQ(spec_.columnCount, 0);
    EXPECT_EQ(effect_.levelTable, nullptr);
    EXPECT_EQ(classVars_[0].levelCount, 0);
    EXPECT_EQ(variables_[0].status, 0);
    EXPECT_EQ(block_.byInitCallback, nullptr);
    EXPECT_EQ(block_.valuesFn, nullptr);
    EXPECT_EQ(block_.fitServices.fitGetY, nullptr);
    EXPECT_EQ(zlevtrm(&block_, 0x20), 0);
    EXPECT_EQ(holder_.pool, nullptr);
}

// Without level collection the block gets its buffers, a holder and the
// default callbacks; without a model nothing.
TEST_F(DesignTeardownTest, BuffersWithoutLevels) {
    open(table_of({number_column("g", {1, 2}), number_column("x", {3, 5})}));
    model({"g"}, {"x"});
    LevelBlock empty{};
    HostPool* pool = xmpoolc(0, 1024, 2);
    EXPECT_EQ(zlevseci(&empty, pool), 1);
    block_.modelSpec = &spec_;
    EXPECT_EQ(zlevseci(&block_, pool), 0);
    ASSERT_NE(block_.dataSet, nullptr);
    EXPECT_NE(block_.contValues, nullptr);
    EXPECT_NE(block_.levelIndices, nullptr);
    ASSERT_NE(block_.classText, nullptr);
    EXPECT_NE(block_.classText[0], nullptr);
    EXPECT_EQ(block_.charMode, 1);
    EXPECT_NE(block_.valuesFn, nullptr);
    EXPECT_NE(block_.byInitCallback, nullptr);
    EXPECT_NE(block_.byNextCallback, nullptr);
    xmpoold(pool);
}

}  // namespace
}  // namespace tavro
