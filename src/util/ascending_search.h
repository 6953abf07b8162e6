// std::upper_bound over strictly ascending times, searched outward from a
// hint: the passes that look up one time after another in an order close
// to the times' own (rows in time order) find each answer a few places from
// the last.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tavro {

// std::upper_bound(times, x) over strictly ascending times without NaN (x
// may be any value), searched outward from hint, a place found for a
// nearby value (any value up to times.size() + 1 serves): O(log d) for an
// answer d places from the hint. Inputs: times, x, hint. Output: the place.
inline std::size_t upper_bound_near(const std::vector<double>& times, double x, std::size_t hint) {
    // above(k): x < times[k], false then true along ascending times (for any
    // x, NaN too), so that its first true place is std::upper_bound's. The
    // place lies in [lo, hi]; the steps from the hint double until they pass it.
    const std::size_t J = times.size();
    const auto above = [&](std::size_t k) { return x < times[k]; };
    std::size_t lo = 0, hi = 0;
    if (hint < J && !above(hint)) {
        lo = hint + 1;
        hi = lo;
        for (std::size_t step = 1; hi < J && !above(hi); step *= 2) lo = hi + 1, hi = lo + step;
        hi = std::min(hi, J);
    } else if (hint > 0 && hint <= J && above(hint - 1)) {
        hi = hint - 1;
        lo = hi;
        for (std::size_t step = 1; lo > 0 && above(lo - 1); step *= 2) hi = lo - 1, lo = hi > step ? hi - step : 0;
    } else if (hint <= J) {
        return hint;
    } else {
        hi = J;
    }
    return static_cast<std::size_t>(std::upper_bound(times.begin() + static_cast<std::ptrdiff_t>(lo),
                                                     times.begin() + static_cast<std::ptrdiff_t>(hi), x) -
                                    times.begin());
}

}  // namespace tavro
