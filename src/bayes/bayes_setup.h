// The Bayesian set-up of a step: the parameter layout, the row buffers that
// the samplers and readers share, the readers of INITIAL= and COEFFPRIOR=
// (bound here, read per BY group), the value routine of the likelihood and
// the data objects of the tables every BY group fills.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct ParameterName;

// 0, or 1 when an auxiliary data set is unusable (reported; returnCode
// raised): the caller ends the step.
std::int32_t tvgseba(ProcContext* ctx);

// Bind INITIAL= (the lead leading names, then the step's parameter names,
// at consecutive offsets of the row given when reading; _SEED_ at
// initialRow[0]) and COEFFPRIOR= (_TYPE_ at offset 0, _NAME_ into the text
// buffer, the leading names into sampleRow[0 .. lead) (left unbound when
// leading is null) and the step's parameters from sampleRow[lead]): 0, or
// 1 on failure. A model without leading coefficients passes none.
std::int32_t SetInitialReadNoFrailty(ProcContext* ctx, const ParameterName* leading, std::int32_t lead);
// The frailty model's INITIAL= reader for the BY group (initialReader,
// initialLead 0): the variable named as each of the count sampled
// parameters (a coefficient, a frailty's level, Theta), when the data set
// has one, into the row's place of that parameter. 0, or 1 when such a
// variable is character (named; returnCode at least 1008).
std::int32_t SetInitialReadFrailty(ProcContext* ctx, const ParameterName* names, std::int32_t count);
std::int32_t SetCoeffPriorRead(ProcContext* ctx, const ParameterName* leading, std::int32_t lead);

// Binds the SHAPE/ISCALE data set of a hazard-scale gamma prior
// (PIECEWISE=HAZARD(PRIOR=GAMMA(INPUT=)) or ARGAMMA(INPUT=)) to the hazard
// prior's reader: _TYPE_ at offset 0 of the row it fills, Lambda1 ..
// LambdaJ at the doubles after it; 0, or 1 when a variable is missing
// (each named).
std::int32_t SetHazPriorRead(ProcContext* ctx);

// Binds the log-hazard prior's data set (PIECEWISE=LOGHAZARD(PRIOR=
// NORMAL(INPUT=))) to the hazard prior's reader: _TYPE_ at offset 0,
// _NAME_ into the text buffer, Alpha1 .. AlphaJ into sampleRow[0 .. J);
// 0, or 1 when a variable is missing (each named).
std::int32_t SetLogHazPriorRead(ProcContext* ctx);

// The same for the spline coefficients' own prior data set
// (SPLINE(PRIOR=NORMAL(INPUT=)) apart from COEFFPRIOR='s): Gamma1 ..
// GammaK (gammas, K of them) into sampleRow[0 .. K).
std::int32_t SetSplinePriorRead(ProcContext* ctx, const ParameterName* gammas, std::int32_t K);

// The FitStatistics data object of DIC and pD (fitStatisticsObject):
// Criterion (35 characters of textBuffer) and Value (rowValues[0]). The
// Cox, piecewise and spline models print it from their samples.
void define_fit_statistics_object(ProcContext* ctx);

// The width of the maximum-likelihood table's label column: the parameter
// names, and with a piecewise baseline at least "Lambda" or "Alpha" and a
// number.
std::int32_t mle_label_width(const ProcContext* ctx);

}  // namespace tavro
