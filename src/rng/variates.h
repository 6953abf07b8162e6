// Variates drawn from a random stream's uniforms: standard normal (polar
// method with the second value cached), uniform and gamma, and generators of
// the beta, binomial, Cauchy, discrete-table, Tweedie, Poisson and Wald
// distributions.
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
// The log of one Gamma(shape, 1) value, shape > 0. Below shape 1 the value
// is G U^(1 / shape), G a Gamma(shape + 1) value and U a uniform, taken in
// logs: a small shape puts much of its mass far below the least double
// (half of it below 1e-308 at shape 0.001), where zrndgam gives 0.
double log_gamma_variate(RandomStream* stream, double shape);

// Rejection loops of the variates give up after this many rounds (only an
// engine stuck on a constant output gets there) and return the missing
// value.
inline constexpr int kVariateTries = 100000;

// Generators of further distributions, drawn through the stream's uniform
// like the others; each rejection loop ends after kVariateTries rounds with
// the missing value.

// Beta(a, b); the missing value for shapes that are not positive.
double zrndbet(RandomStream* stream, double a, double b);
// Binomial(n, p) as a double; the missing value (and a message once per
// rewind) when the probability of no success underflows.
double zrndbin(std::int64_t n, RandomStream* stream, double p);
// Standard Cauchy.
double zrndcau(RandomStream* stream);
// The first i (from 1) whose cumulative probability reaches one uniform;
// count + 1 when none does.
double zrndtbl(std::int64_t count, const double* probabilities, RandomStream* stream);
// Tweedie with power 1 < p < 2, mean mu and dispersion phi; status set to 0.
double zrndtw12(RandomStream* stream, std::int32_t* status, double p, double mu, double phi);
// Poisson(lambda) as a double.
double zrndpoi(RandomStream* stream, double lambda);
// Wald (inverse Gaussian) with shape lambda and mean mu.
double zrndwald(RandomStream* stream, double lambda, double mu);

}  // namespace tavro
