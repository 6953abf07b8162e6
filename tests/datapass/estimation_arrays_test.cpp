// The estimation arrays, the stratum mean vectors and the CLASS level
// lookup of an observation row.
#include "data/estimation_arrays.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "fit/fit_driver.h"
#include "common/records.h"
#include "host/services.h"
#include "support/group_context.h"

namespace tavro {
namespace {

class EstimationArraysTest : public testing_support::GroupContextTest {
protected:
};

// p = 0: P = 0 and a one-double block; with an offset the means carry it.
TEST_F(EstimationArraysTest, SizesFollowTheParameterCount) {
    ctx->design.parameterCount = 0;
    allocate_estimation_arrays(ctx.get());
    EXPECT_NE(allocate_cox_fit(ctx.get()).derivatives, nullptr);
    EXPECT_EQ(ctx->likelihood.exactTolerance, 1e-6);

    ctx->design.parameterCount = 3;
    ctx->model.offsetPresent = true;
    allocate_estimation_arrays(ctx.get());
    EXPECT_NE(ctx->likelihood.firthBlock, nullptr);

    ModelSpec spec{};
    spec.variableCount = 0;
    ctx->levelBlock.modelSpec = &spec;
    StratumRecord s{};
    ctx->model.offsetPresent = false;
    memsummary(ctx.get(), &s);
    EXPECT_NE(s.means, nullptr);
    EXPECT_EQ(s.variableMeans, nullptr);  // no model variable, no offset
    ctx->model.offsetPresent = true;
    memsummary(ctx.get(), &s);
    EXPECT_NE(s.variableMeans, nullptr);
    EXPECT_EQ(s.variableMeans[0], 0.0);
}

// The stratum buffer is had unless NOTINCORE keeps the rows on file.
TEST_F(EstimationArraysTest, StratumBufferUnlessNotInCore) {
    allocate_stratum_buffer(ctx.get(), 100, 40);
    EXPECT_TRUE(ctx->likelihood.stratumInMemory);
    EXPECT_EQ(ctx->likelihood.stratumBufferBytes, 4000);
    ctx->options.notInCore = true;
    allocate_stratum_buffer(ctx.get(), 100, 40);
    EXPECT_FALSE(ctx->likelihood.stratumInMemory);
}

// Formatted values end to end: a CLASS variable 12 bytes wide moves the next
// value 12 bytes on; a value that is no level gives -1.
TEST(LevelLookupTest, EachValueAtItsVariablesWidth) {
    char a1[] = "alpha       ", a2[] = "beta        ";
    char b1[] = "x   ", b2[] = "y   ", b3[] = "z   ";
    char* aLevels[] = {a1, a2};
    char* bLevels[] = {b1, b2, b3};
    std::int32_t aIndex[] = {0, 1}, bIndex[] = {2, 0, 1};
    ClassVarRecord vars[2]{};
    vars[0].levelNameWidth = 12;
    vars[0].levelCount = 2;
    vars[0].sortedLevels = aLevels;
    vars[0].sortedIndex = aIndex;
    vars[0].keepBlanks = 1;
    vars[1].levelNameWidth = 4;
    vars[1].levelCount = 3;
    vars[1].sortedLevels = bLevels;
    vars[1].sortedIndex = bIndex;
    vars[1].keepBlanks = 1;
    ModelSpec spec{};
    spec.classVarCount = 2;
    spec.classVars = vars;
    char values[] = "beta        z   ";
    std::int32_t indices[2] = {-5, -5};
    tvgrtg(&spec, values, indices);
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[1], 1);
    char unknown[] = "gamma       x   ";
    tvgrtg(&spec, unknown, indices);
    EXPECT_EQ(indices[0], -1);
    EXPECT_EQ(indices[1], 2);
}

}  // namespace
}  // namespace tavro
