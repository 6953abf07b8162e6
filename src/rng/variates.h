// Variates drawn from a random stream's uniforms: standard normal (polar
// method with the second value cached), uniform and gamma.
#pragma once

#include "rng/random_stream.h"

namespace tavro {

// One standard normal value, or (with output set) values written to output
// and 0.0 returned.
double zrndnor(RandomStream* stream);
// One uniform value, or count values written to output and 0.0 returned.
double zrndmt(RandomStream* stream);
// One Gamma(shape, 1) value.
double zrndgam(RandomStream* stream, double shape);

// Rejection loops of the variates give up after this many rounds (only an
// engine stuck on a constant output gets there) and return the missing
// value.
inline constexpr int kVariateTries = 100000;

}  // namespace tavro

namespace tavro {
// Reports an engine that keeps a rejection loop from ending (engine.h).
void rng_report_degenerate_state();
}  // namespace tavro
