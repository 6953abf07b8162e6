// The transitions loop's count of kept draws: the kept count and the last
// kept iteration agree with the iterations the loop keeps, over thinnings
// that divide the sampling and that do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mcmc/transitions.h"

namespace tavro {
namespace {

TEST(TransitionsTest, KeptCountAndLastKeptIterationAreThoseTheLoopKeeps) {
    for (const IterationCount iterations : {0, 1, 2, 9, 10, 11, 100}) {
        for (const std::int32_t thin : {0, 1, 2, 3, 5, 10, 11, 200}) {
            std::vector<IterationCount> kept;
            generate_transitions(
                -2, iterations, thin, nullptr, [](IterationCount) { return true; },
                [&](IterationCount u) { kept.push_back(u); });
            const auto count = static_cast<IterationCount>(kept.size());
            EXPECT_EQ(kept_count(iterations, thin), count) << iterations << " thinned by " << thin;
            const IterationCount last = kept.empty() ? 1 - std::max(thin, 1) : kept.back();
            EXPECT_EQ(last_kept_iteration(iterations, thin), last) << iterations << " thinned by " << thin;
        }
    }
}

}  // namespace
}  // namespace tavro
