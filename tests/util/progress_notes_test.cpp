// The progress notes' clock: quiet for the first minute, then at most one
// note a minute; a clock that no data pass started writes none.
#include <gtest/gtest.h>

#include "util/progress_notes.h"

namespace tavro {
namespace {

TEST(ProgressNotesTest, NotesComeAfterTheQuietMinuteAndAtMostOnceAMinute) {
    ProgressClock clock{};
    EXPECT_FALSE(progress_due(&clock, 1e6));  // not started
    start_progress(&clock, 1000.0);
    struct Case {
        double now;
        bool due;
    };
    const Case cases[] = {{1000.0, false}, {1059.9, false}, {1060.0, true}, {1060.5, false},
                          {1119.9, false}, {1120.0, true},  {1500.0, true}, {1501.0, false}};
    for (const Case& c : cases) EXPECT_EQ(progress_due(&clock, c.now), c.due) << c.now;
    start_progress(&clock, 2000.0);
    EXPECT_EQ(clock.lastNote, 0.0);
    EXPECT_EQ(clock.passes, 0);
    EXPECT_FALSE(progress_due(&clock, 2030.0));
    EXPECT_TRUE(progress_due(&clock, 2060.0));
}

}  // namespace
}  // namespace tavro
