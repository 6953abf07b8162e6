// Which likelihood routine serves which request. The choice is made once per
// step from fields that stay fixed for the step (TIES=, FIRTH, WEIGHT, time
// dependence or counting-process data, the input layout, the Bayesian
// piecewise model), so that every evaluation makes one indirect call.
#pragma once

#include <cstdint>

#include "common/codes.h"
#include "common/likelihood_fn.h"

namespace tavro {

struct ProcContext;

// The members of the likelihood families, by their routine names; routines
// of different families may share a name and are told apart here.
enum class LikelihoodMember : std::int32_t {
    None,
    PiecewiseLogHazard2,
    PiecewiseLogHazard,
    PiecewiseHazard2,
    PiecewiseHazard,
    FirthTimeDependent,  // tfghFirth, tFirth
    Firth,               // fghFirth, Firth
    BreslowTimeDependent,
    Breslow,  // the function/gradient/information routine
    BreslowW,
    BreslowX,
    EfronTimeDependent,
    Efron,
    EfronW,
    EfronX,
    DiscreteTimeDependent,
    Discrete,
    ExactTimeDependent,
    Exact,
};

// The fits of the fit rule: the model each fits. The Cox model's fits are
// one per TIES= method, each in two forms as the likelihood members are:
// the plain one, and the TimeDependent one that forms each event time's
// risk set afresh (covariates that change with time, or (start, stop] and
// entry-time data). fit_routine gives each its routine (Breslow tvglik,
// BreslowTimeDependent tvgtlik, Efron tvgefr, ...).
enum class FitMember : std::int32_t {
    None,  // TIES= outside 1 to 4, or a Bayesian spline baseline: no classical fit
    Piecewise,                 // the piecewise baseline's likelihood
    PiecewiseCountingProcess,  // the same over (start, stop] and entry-time data
    Frailty,                   // the shared frailty model (the frailty driver fits it)
    CompetingRisks,            // the Fine-Gray model
    Breslow,
    BreslowTimeDependent,
    Efron,
    EfronTimeDependent,
    Discrete,
    DiscreteTimeDependent,
    Exact,
    ExactTimeDependent,
};

// The fields the tables read.
struct SelectorInputs {
    Ties ties = Ties::Unset;
    bool firth = false;
    bool weight = false;
    bool timeDependent = false;
    bool countingProcess = false;     // responseForm nonzero
    bool piecewise = false;           // a BAYES statement with piecesAsked > 0
    bool logHazardScale = false;
    bool splineBaseline = false;      // a BAYES statement with a spline baseline
    bool frailty = false;             // a RANDOM statement
    bool competingRisks = false;
};

SelectorInputs selector_inputs(const ProcContext* ctx);

// The tables: tvgfgh (likelihoodFn), the step's value routine, tvgbll (the
// samplers' slot), the fit rule, and its TIES= table alone (the refitting
// tests and the profile search).
LikelihoodMember gradient_member(const SelectorInputs& in);
LikelihoodMember value_member(const SelectorInputs& in);
LikelihoodMember sampler_member(const SelectorInputs& in);
FitMember fit_member(const SelectorInputs& in);
FitMember ties_fit_member(const SelectorInputs& in);

// Whether the likelihood passes of the step read a stratum's risk sets
// afresh at every event time (one block per time, or the sweep): covariates
// that depend on time, or (start, stop] and entry-time data.
bool per_event_time(const ProcContext* ctx);

// The routines of the members built so far; null for the others. The fit
// rule's routine is null for None (no classical fit), Frailty (the frailty
// driver fits it) and CompetingRisks (the Fine-Gray fit of compete/, which
// the fit stage gives, group_fit_routine).
LikelihoodFn gradient_routine(LikelihoodMember m);
LogLikValueFn value_routine(LikelihoodMember m);
FitLikelihoodFn fit_routine(FitMember m);

// The log likelihood of fit_routine(m) alone, the same number to the bit,
// where the member has that form (tvglik without FIRTH, tvgefr); null for
// the others.
LogLikValueFn fit_log_likelihood_routine(FitMember m, bool firth);

// The selectors: each stores its member's routine into its slot, and
// stores nothing when the table gives no member or the member's routine is
// not built.
// Chooses the step's likelihood, gradient and information routine.
void tvgfgh(ProcContext* ctx);
// Chooses the log-likelihood value routine of the Bayesian sampler.
void tvgbll(ProcContext* ctx);

}  // namespace tavro
