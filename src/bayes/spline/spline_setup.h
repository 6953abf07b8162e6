// The set-up of the spline-baseline (Royston-Parmar) Bayesian model: the
// requests it refuses, and its part of the Bayesian set-up (the Knots and
// maximum-likelihood data objects, the INITIAL= reader, the OUTEST=
// variables).
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct ParameterName;
struct HostPool;

// Ends the step (exit 2000, the compiled statements released) when a spline
// baseline meets a STRATA statement (message 884), programming statements
// (885), an OFFSET= variable (889) or a LAG effect of the EFFECT statement
// (888). Nothing without a spline baseline.
void check_spline_requests(ProcContext* ctx);

// The spline model's part of the Bayesian set-up, called by it once per
// step: the row buffers writeRow, sampleRow and initialRow (2n + 2 doubles
// each, n the step's K + p sampled parameters), the readers of INITIAL=
// (Gamma1 .. GammaK, then the step's parameters) and of the COEFFPRIOR=
// data set (the step's parameters from sampleRow[K]), and unless NOPRINT
// the "SplineKnots", "ParameterEstimates" and "FitStatistics" data objects
// (splineKnotsData, estimatesData, fitStatisticsObject), bound to
// nameBuffer, textBuffer and rowValues. 0, or 1 when a data
// set cannot serve (reported): the caller ends the step.
std::int32_t spline_setup(ProcContext* ctx);

// The names of the K spline coefficients, Gamma1 .. GammaK, from pool.
ParameterName* gamma_names(HostPool* pool, std::int32_t K);

}  // namespace tavro
