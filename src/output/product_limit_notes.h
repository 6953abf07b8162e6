// What a statement's product-limit curves leave for the log of a BY group:
// the tied-time steps that stopped at the iteration cap, and the strata
// whose survival fell to 0 before their last event time. OUTPUT and
// BASELINE gather them stratum by stratum and log one note of each kind
// per statement and group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavro {

struct ProductLimitNotes {
    // A stratum whose product-limit survival is 0 from time on, although
    // later event times follow; number is its place in the group's strata,
    // from 1 (the Stratum column of the event summary).
    struct ZeroStratum {
        std::int32_t number = 0;
        double time = 0.0;
    };
    std::int64_t cappedSteps = 0;
    std::vector<ZeroStratum> zero;

    // One stratum's curves: capped steps, and zeroEarly with its time.
    void add(std::int32_t number, std::int64_t capped, bool zeroEarly, double zeroTime) {
        cappedSteps += capped;
        if (zeroEarly) zero.push_back(ZeroStratum{number, zeroTime});
    }
};

// Notes 963 and 964 for the statement ("OUTPUT" or "BASELINE"), each at
// most once. With STRATA (strata) note 964 names each stratum affected
// with its time, the first kZeroStrataNamed of them; without, the time.
inline constexpr std::size_t kZeroStrataNamed = 10;
void log_product_limit_notes(const ProductLimitNotes& notes, const char* statement, bool strata);

}  // namespace tavro
