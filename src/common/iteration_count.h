// The count of a Markov chain's iterations: NBI=, NMC=, their sum, the
// draws a chain keeps. One type for the BAYES statement's record and every
// sampler (the random walk, the Gibbs and the frailty samplers, the one
// sampling loop of mcmc/transitions.h).
#pragma once

#include <cstdint>

namespace tavro {

using IterationCount = std::int64_t;

// The most iterations, NBI= plus NMC=, that a chain runs: the BAYES reader
// refuses more for every model, and a chain's counts then fit 32 bits.
inline constexpr IterationCount kMostIterations = 2147483647;

}  // namespace tavro
