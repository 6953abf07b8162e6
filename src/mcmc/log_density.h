// What a log density returns to the samplers that call it.
#pragma once

namespace tavro {

// A log density's value at a point and the log likelihood beside it (the
// sample's LogLike). The density writes nothing else.
struct LogDensityValue {
    double logDensity = 0.0;
    double logLik = 0.0;
};

}  // namespace tavro
