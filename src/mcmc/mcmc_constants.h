// Return codes and numerical guards shared by the MCMC
// engine: the samplers, the posterior summaries and the convergence
// diagnostics.
#pragma once

#include <cstdint>

#include "host/status.h"

namespace tavro::mcmc {

// Return codes: every routine returns the largest code it raised, the
// step's exit codes of host/status.h (kExitWarning; kExitSetup for an
// inconsistent argument, kExitMemory, kExitRefused for a setting out of
// range) and these two of the engine's own.
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kBadStart = 1001;

// The step's exit code for a sampler's return code: a start at which the
// log density cannot be evaluated is the BY group's failure (the sampler
// has said why), which ends that group only; the step's own codes pass on.
constexpr std::int32_t step_exit_code(std::int32_t code) { return code == kBadStart ? kExitGroupUnfit : code; }

// The square roots of the largest and of the smallest normal double: bounds
// of quotients, variances and reciprocals that cannot overflow.
inline constexpr double kSqrtHuge = 1.3407807929943e154;
inline constexpr double kSqrtTiny = 1.491668147e-154;
// The cube root of the largest double: the cap of sums of squares.
inline constexpr double kCubeRootHuge = 5.643803094122288e102;
// Below this a sum of autocorrelations counts as zero.
inline constexpr double kZeroSum = 1.110223024625157e-13;
// The largest finite double and the log of it.
inline constexpr double kMaxDouble = 1.7976931348623157e308;
inline constexpr double kLogMaxDouble = 709.782712893384;

}  // namespace tavro::mcmc
