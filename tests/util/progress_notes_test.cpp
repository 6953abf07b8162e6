// The progress notes' clock: quiet for the first minute, then at most one
// note a minute; a clock that no data pass started writes none. A sampler's
// note in the user's words: the iteration reached, of the chain's burn-in
// and sampling, and the seconds since sampling began.
#include <gtest/gtest.h>

#include <string>

#include "mcmc/transitions.h"
#include "support/module_fixture.h"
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

class SamplerProgressTest : public testing_support::ModuleTest {};

TEST_F(SamplerProgressTest, TheNoteSaysTheIterationOfHowManyAndTheSeconds) {
    openStep();
    SamplerProgress progress;
    // Not started, then within the quiet minute: no note.
    EXPECT_EQ(logOf([&] { note_sampler_iteration(&progress, 5, 1e6); }), "");
    start_sampler_progress(&progress, 1, 1000.0);
    begin_chain_progress(&progress, 1, 2000, 10000);
    EXPECT_EQ(logOf([&] { note_sampler_iteration(&progress, 1500, 1059.0); }), "");
    const std::string note = logOf([&] { note_sampler_iteration(&progress, 4500, 1061.5); });
    EXPECT_NE(note.find("The sampler has reached iteration 4500 of 12000 (2000 burn-in, then 10000 sampling "
                        "iterations) after 61 seconds."),
              std::string::npos)
        << note;
    EXPECT_EQ(logOf([&] { note_sampler_iteration(&progress, 4600, 1100.0); }), "");  // a minute apart

    // The further chains of the Gelman-Rubin diagnostic say which chain.
    start_sampler_progress(&progress, 3, 2000.0);
    begin_chain_progress(&progress, 2, 0, 5000);
    const std::string chain = logOf([&] { note_sampler_iteration(&progress, 700, 2125.0); });
    EXPECT_NE(chain.find("The sampler has reached iteration 700 of 5000 in chain 2 of 3 (0 burn-in, then 5000 "
                         "sampling iterations) after 125 seconds."),
              std::string::npos)
        << chain;
}

// The loop tells the progress the chain's iteration, burn-in included: a
// clock started long ago makes the first iteration's note due.
TEST_F(SamplerProgressTest, TheTransitionsLoopNotesTheChainsIteration) {
    openStep();
    SamplerProgress progress;
    start_sampler_progress(&progress, 1, progress_seconds() - 2 * kProgressQuietSeconds);
    begin_chain_progress(&progress, 1, 3, 4);
    const std::string note = logOf([&] {
        generate_transitions(-2, 4, 2, &progress, [](IterationCount) { return true; }, [](IterationCount) {});
    });
    EXPECT_NE(note.find("The sampler has reached iteration 1 of 7 (3 burn-in, then 4 sampling iterations) after 1"),
              std::string::npos)
        << note;
}

}  // namespace
}  // namespace tavro
