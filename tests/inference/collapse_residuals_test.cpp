// The sums of the subject score rows by subject (COVS(AGGREGATE)), on rows
// written by hand: grouping by numeric and character ID values, missing IDs
// as one subject, no rows, and a sort that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/proc_context.h"
#include "host/data_set.h"
#include "host/missing.h"
#include "host/scratch_services.h"
#include "inference/collapse_residuals.h"
#include "inference/robust_covariance.h"
#include "support/module_fixture.h"

namespace tavro::testing_support {
namespace {

// Builds subject score rows by hand and checks the cross-products that CollapseScoreResiduals adds
// up from them. A test calls begin first, which fixes the row layout and opens the two utility
// files, then row once per record, then the collapse with the count kept in rows. The context
// points at the fixture's own members, so these must live as long as it does.
class CollapseTest : public ModuleTest {
protected:
    // p = 2 and one ID variable of the given type and length.
    void begin(std::uint8_t type, std::int32_t length) {
        openStep();
        descriptor.type = type;
        descriptor.length = length;
        id.descriptor = &descriptor;
        id.length = length;
        // Rounds up to whole doubles: a length of 3 gives (3 + 7) / 8 * 8 = 8, so a row takes 16 +
        // 8 = 24 bytes.
        id.rowWidth = (length + 7) / 8 * 8;
        context.design.parameterCount = 2;
        context.options.idVariableCount = 1;
        context.options.idVariables = &id;
        context.data.idWidth = id.rowWidth;
        context.data.robust = &robust;
        robust.subjectRowBytes = 16 + id.rowWidth;
        ASSERT_GE(open_utility_file(&robust.subjectRowFile), 0);
        ASSERT_GE(open_utility_file(&robust.sortedRowFile), 0);
    }

    void row(double r1, double r2, const void* key) {
        // Zero-filled so that the padding after a 3-byte key, bytes 19 to 23, is the same in every
        // row.
        std::vector<char> bytes(static_cast<std::size_t>(robust.subjectRowBytes), 0);
        std::memcpy(bytes.data(), &r1, 8);
        std::memcpy(bytes.data() + 8, &r2, 8);
        std::memcpy(bytes.data() + 16, key, static_cast<std::size_t>(id.length));
        xcwrite(robust.subjectRowFile, bytes.data(), robust.subjectRowBytes);
        ++rows;
    }
    void row(double r1, double r2, double key) { row(r1, r2, static_cast<const void*>(&key)); }

    ProcContext context{};
    RobustCovariance robust{};
    IdVariable id{};
    VariableDescriptor descriptor{};
    std::int64_t rows = 0;
    // Packed triangle of the 2 x 2 sum over subjects: r1 squared, r1 * r2, r2 squared, each taken
    // after a subject's rows are added up.
    double S[3] = {};
};

TEST_F(CollapseTest, SumsEachSubjectAndTakesEveryMissingIdForOne) {
    begin(kVariableNumeric, 8);
    row(1, 2, 5.0);
    row(3, 4, missing_value());
    row(10, 20, 5.0);
    // A different missing value from the plain one above, yet both must fall into one subject.
    row(0.5, 0.5, missing_value('A'));
    row(-1, 1, 2.0);
    EXPECT_EQ(CollapseScoreResiduals(&context, rows, S), 0);
    // Subjects 5: (11, 22); missing: (3.5, 4.5); 2: (-1, 1).
    EXPECT_DOUBLE_EQ(S[0], 121 + 12.25 + 1);
    EXPECT_DOUBLE_EQ(S[1], 242 + 15.75 - 1);
    EXPECT_DOUBLE_EQ(S[2], 484 + 20.25 + 1);
    double left[3];
    EXPECT_NE(xcread(robust.subjectRowFile, left, 8), 0) << "the rows are not left behind";
}

TEST_F(CollapseTest, ComparesCharacterIdsByteForByte) {
    begin(kVariableCharacter, 3);
    // Differs from the next key in case alone; merged, the three rows would give 49 instead of 25
    // + 4.
    row(1, 0, "ab ");
    row(2, 0, "AB ");
    row(4, 0, "ab ");
    EXPECT_EQ(CollapseScoreResiduals(&context, rows, S), 0);
    EXPECT_DOUBLE_EQ(S[0], 25 + 4);
    EXPECT_DOUBLE_EQ(S[1], 0);
}

TEST_F(CollapseTest, NoRowsAddNothing) {
    begin(kVariableNumeric, 8);
    // A nonzero start shows that the call adds to S rather than clearing it.
    S[0] = 7;
    EXPECT_EQ(CollapseScoreResiduals(&context, 0, S), 0);
    EXPECT_EQ(S[0], 7);
    EXPECT_EQ(S[1], 0);
}

TEST_F(CollapseTest, ASortThatFailsAddsNothingAndSaysSo) {
    begin(kVariableNumeric, 8);
    row(1, 2, 5.0);
    // Claims three rows where the file holds one, which makes the sort fail.
    const std::string logged = logOf([&] { EXPECT_NE(CollapseScoreResiduals(&context, rows + 2, S), 0); });
    EXPECT_NE(logged.find("could not be sorted"), std::string::npos) << logged;
    EXPECT_EQ(S[0], 0);
    EXPECT_EQ(context.returnCode, 1020);
}

}  // namespace
}  // namespace tavro::testing_support
