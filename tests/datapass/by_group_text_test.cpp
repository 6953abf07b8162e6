// The text that names the current BY group in the log: the BY variables
// with their formatted values, as the BY line shows them, read from the
// group's current observation, or, before the group's first read, from its
// first observation with the data set put back at the start of the group.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/by_group_text.h"
#include "driver/program_binding.h"
#include "host/data_set.h"
#include "support/module_fixture.h"

namespace tavro::testing_support {
namespace {

// Per BY group: the text before any read, the observations then read, and
// the text after them.
struct GroupSeen {
    std::string before;
    int observations = 0;
    std::string after;
};

std::vector<GroupSeen>& seen() {
    static std::vector<GroupSeen> groups;
    return groups;
}

void walk_groups(ProcContext* ctx) {
    tvggset(ctx);
    xbyrwnd(ctx->options.inputData, kRewindData);
    while (xbynext(ctx->options.inputData) >= 1) {
        GroupSeen g;
        g.before = by_group_text(ctx);
        while (next_group_observation(ctx->options.inputData) != 0) ++g.observations;
        g.after = by_group_text(ctx);
        seen().push_back(g);
    }
}

class ByGroupTextTest : public ModuleTest {
protected:
    ByGroupTextTest() : saved_(driver_stages().analysis) { driver_stages().analysis = &walk_groups; }
    ~ByGroupTextTest() override { driver_stages().analysis = saved_; }

private:
    AnalysisFn saved_;
};

TEST_F(ByGroupTextTest, NamesTheGroupBeforeAndAfterItsReads) {
    const std::filesystem::path& dir = dataDir();
    std::ofstream(dir / "bygroups.csv") << "g,h,t,c,x\n1,a,5,1,0.5\n1,a,3,0,1.5\n1,bb,8,1,2.5\n2.5,bb,4,1,1\n";
    seen().clear();
    run("proc tavro data=bygroups; by g h; model t*c(0) = x; run;");
    std::filesystem::remove(dir / "bygroups.csv");
    const std::vector<std::string> texts = {"g=1 h=a", "g=1 h=bb", "g=2.5 h=bb"};
    const std::vector<int> counts = {2, 1, 1};
    ASSERT_EQ(seen().size(), texts.size()) << log();
    for (std::size_t k = 0; k < texts.size(); ++k) {
        EXPECT_EQ(seen()[k].before, texts[k]);
        EXPECT_EQ(seen()[k].observations, counts[k]);
        EXPECT_EQ(seen()[k].after, texts[k]);
    }
}

TEST_F(ByGroupTextTest, EmptyWithoutBy) {
    seen().clear();
    run("proc tavro data=tiny; model t*c(0) = x; run;");
    ASSERT_EQ(seen().size(), 1u) << log();
    EXPECT_EQ(seen()[0].before, "");
    EXPECT_EQ(seen()[0].observations, 3);
}

}  // namespace
}  // namespace tavro::testing_support
