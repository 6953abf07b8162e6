// The derivative block that every maximum-likelihood routine fills.
//
// With p parameters and P = p(p+1)/2 it holds 2P + 2p + 1 doubles:
//   [0, P)            the information matrix (the negative second derivative
//                     of the log likelihood), packed lower triangle by rows;
//   [P, P+p)          the score, at scoreOffset = P;
//   P+p               a corner cell left 0, so that [0, P+p] is the packed
//                     bordered matrix of order p+1 that the Newton-Raphson
//                     sweep works on;
//   [P+p+1, P+2p+1)   one reference magnitude per parameter
//                     (informationScale) for the sweep's singularity test;
//   [P+2p+1, 2P+2p+1) scratch.
#pragma once

#include <cstdint>

#include "host/packed.h"

namespace tavro {

struct DerivativeLayout {
    std::int64_t p = 0;

    constexpr std::int64_t scoreOffset() const { return packed_size(p); }
    constexpr std::int64_t cornerOffset() const { return scoreOffset() + p; }
    constexpr std::int64_t scaleOffset() const { return cornerOffset() + 1; }
    constexpr std::int64_t scratchOffset() const { return scaleOffset() + p; }
    constexpr std::int64_t totalDoubles() const { return 2 * packed_size(p) + 2 * p + 1; }
    // Bytes of the information part alone.
    constexpr std::int64_t derivativeBytes() const { return 8 * packed_size(p); }
    // Doubles that the fit copies before sweeping: information, score, corner
    // and the scales.
    constexpr std::int64_t savedDoubles() const { return packed_size(p) + 2 * p + 1; }
};

static_assert(DerivativeLayout{0}.totalDoubles() == 1);
static_assert(DerivativeLayout{2}.scoreOffset() == 3 && DerivativeLayout{2}.totalDoubles() == 11);

}  // namespace tavro
