#include "bayes/passes/crew_choice.h"

#include <algorithm>
#include <cmath>

namespace tavro {

namespace {

// The trials over: the chosen way kept. A way that was not kept before is
// kept kFirstKeptRounds, so that a trial that one busy moment misjudged
// costs a few rounds; one that a trial confirms twice as long as last time,
// and long enough that the trials of the others (the wall time they took,
// in the kept way's rounds) cost 1 / kRoundsPerRatio of the run at most.
void keep_chosen(CrewChoice& c) {
    const std::int32_t best = choose_crew_way(c.trialWall, c.trialCpu, c.wayCount);
    const bool confirmed = best == c.kept && c.keepRounds > 0;
    c.keepRounds = confirmed ? std::min(2 * c.keepRounds, kMostKeptRounds) : kFirstKeptRounds;
    c.kept = best;
    c.keep = c.keepRounds;
    if (confirmed) {
        double ratios = 0.0;
        for (std::int32_t w = 0; w < c.wayCount; ++w)
            if (w != best) ratios += c.trialSpent[w] / std::max(c.trialWall[best], 1e-9);
        const auto paid = static_cast<std::int64_t>(std::ceil(kRoundsPerRatio * ratios));
        c.keep = std::max(c.keepRounds, std::min(kMostKeptRounds, paid));
    }
    c.phase = CrewChoice::Phase::Keep;
    c.way = best;
}

}  // namespace

CrewChoice start_crew_choice(std::int32_t ways) {
    CrewChoice c;
    c.wayCount = std::clamp(ways, 1, kMostCrewWays);
    return c;
}

bool add_crew_evaluation(CrewChoice& c, double seconds) {
    if (c.wayCount < 2) return false;
    c.wall += seconds;
    ++c.evaluations;
    if (c.phase == CrewChoice::Phase::Keep) {
        if (c.evaluations >= c.keep * kCrewRound) return true;
        // A kept crew that, a round or more in, runs no faster than the
        // thread alone did at the trials (the machine got busy) goes back
        // to trials at once.
        const double rounds = static_cast<double>(c.evaluations) / static_cast<double>(kCrewRound);
        return c.way > 0 && rounds >= 1.0 && c.wall >= rounds * c.trialWall[0];
    }
    if (c.evaluations >= kCrewRound) return true;
    // The thread alone is tried first: a crew past kCrewGain of its round
    // cannot be kept.
    return c.way > 0 && c.wall > kCrewGain * c.trialWall[0];
}

void end_crew_round(CrewChoice& c, double cpuSeconds) {
    if (c.phase == CrewChoice::Phase::Keep) {
        c.phase = CrewChoice::Phase::Trial;
        c.way = 0;
    } else {
        const double whole = static_cast<double>(kCrewRound) / static_cast<double>(std::max<std::int64_t>(c.evaluations, 1));
        c.trialWall[c.way] = c.wall * whole;
        c.trialCpu[c.way] = cpuSeconds * whole;
        c.trialSpent[c.way] = c.wall;
        if (++c.way == c.wayCount) keep_chosen(c);
    }
    c.evaluations = 0;
    c.wall = 0.0;
}

// The fastest wall time among the thread alone and the crews within
// kCrewGain of it; of the ways within kNearWall of that, the least CPU.
// The thread alone is within it only when no crew is.
std::int32_t choose_crew_way(const double* wall, const double* cpu, std::int32_t ways) {
    const auto allowed = [&](std::int32_t w) { return w == 0 || wall[w] <= kCrewGain * wall[0]; };
    double fastest = wall[0];
    for (std::int32_t w = 1; w < ways; ++w)
        if (allowed(w)) fastest = std::min(fastest, wall[w]);
    std::int32_t best = 0;
    double bestCpu = -1.0;
    for (std::int32_t w = 0; w < ways; ++w) {
        if (!allowed(w) || wall[w] > (1.0 + kNearWall) * fastest) continue;
        if (bestCpu < 0.0 || cpu[w] < bestCpu) {
            best = w;
            bestCpu = cpu[w];
        }
    }
    return best;
}

}  // namespace tavro
