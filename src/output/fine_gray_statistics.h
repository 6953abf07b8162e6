// The OUTPUT statement's statistics of a Fine-Gray (EVENTCODE=) fit.
#pragma once

#include <cstdint>

#include "output/observation_statistics.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// Per observation used by the fit, into out's columns: XBETA=
// (x'beta plus the offset), STDXBETA= (sqrt(x'Vx), V the sandwich),
// RESSCH= (x - xbar at its own time, for an event of interest only),
// RESSCO= (the score residual with the censoring correction, whose sum
// weighted by FREQ x WEIGHT is the score) and CIF= (1 - exp(-r Lambda(T)),
// the predicted cumulative incidence at the observation's own time).
// Observations the fit did not use (a missing time or event code) get
// XBETA= and STDXBETA= when their covariates build a design row, and
// nothing more; every observation keeps every statistic missing when the
// fit failed.
void tvgpshs(ProcContext* ctx, const CoxFit& fit, std::int32_t fitStatus, StatisticColumns& out);

}  // namespace tavro
