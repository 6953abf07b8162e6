/*
 * Turns the options of a fit into the likelihood routines that compute it, in two steps. The
 * settings are first copied from the context into a flat set of flags, and small decision tables
 * map those flags to a member, an enum value. Separate switches then map the member to a function
 * pointer, so the choice can be made without touching a routine. The tables for derivatives, plain
 * values, the sampler and the fit differ in what they test first, so a member belongs with the
 * switch of its own table. The last two functions run both steps and store the result in the
 * context.
 */
#include "likelihood/selectors.h"

#include "common/proc_context.h"
#include "common/statement_records.h"
#include "likelihood/exact_ties.h"
#include "likelihood/firth.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/piecewise.h"

namespace tavro {

// Only the presence of the frailty record counts here, while the Bayes record is also read for its
// flags. Any response form other than Time counts as counting-process input.
SelectorInputs selector_inputs(const ProcContext* ctx) {
    SelectorInputs in;
    in.ties = ctx->model.ties;
    in.firth = ctx->model.firth;
    in.weight = ctx->requests.weightPresent;
    in.timeDependent = ctx->program.timeDependent;
    in.countingProcess = ctx->model.responseForm != ResponseForm::Time;
    // Without a Bayes record the three flags below keep the values SelectorInputs starts with.
    if (const BayesRecord* b = ctx->requests.bayes) {
        in.piecewise = b->piecesAsked != 0;
        in.logHazardScale = b->logHazardScale != 0;
        in.splineBaseline = b->splineBaseline != 0;
    }
    in.frailty = ctx->requests.frailty != nullptr;
    in.competingRisks = ctx->model.competingRisks;
    return in;
}

// The time-dependent members serve every ties method when covariates depend
// on time or the data are counting-process data.
static bool td(const SelectorInputs& in) { return in.timeDependent || in.countingProcess; }

// Ties, weights and time-dependent covariates play no part here: the hazard scale and the input
// form alone pick one of four members.
static LikelihoodMember piecewise_member(const SelectorInputs& in) {
    if (in.logHazardScale)
        return in.countingProcess ? LikelihoodMember::PiecewiseLogHazard2 : LikelihoodMember::PiecewiseLogHazard;
    return in.countingProcess ? LikelihoodMember::PiecewiseHazard2 : LikelihoodMember::PiecewiseHazard;
}

// The rows for DISCRETE and EXACT, common to the three tables.
static LikelihoodMember discrete_exact_member(const SelectorInputs& in) {
    if (in.ties == Ties::Discrete) return td(in) ? LikelihoodMember::DiscreteTimeDependent : LikelihoodMember::Discrete;
    if (in.ties == Ties::Exact) return td(in) ? LikelihoodMember::ExactTimeDependent : LikelihoodMember::Exact;
    // Reached for any other ties value; the routine switches turn None into a null pointer.
    return LikelihoodMember::None;
}

// The value rows for BRESLOW and EFRON without FIRTH, common to the step's
// value table and tvgbll's: the weighted or unweighted value routine, or the time-dependent one.
static LikelihoodMember plain_value_member(const SelectorInputs& in) {
    if (in.ties == Ties::Breslow) {
        // Tested before the weight, since the time-dependent member is one for weighted and
        // unweighted data. Efron with weights gives EfronW on ordinary data, but
        // EfronTimeDependent once the input is counting-process.
        if (td(in)) return LikelihoodMember::BreslowTimeDependent;
        return in.weight ? LikelihoodMember::BreslowW : LikelihoodMember::BreslowX;
    }
    if (in.ties == Ties::Efron) {
        if (td(in)) return LikelihoodMember::EfronTimeDependent;
        return in.weight ? LikelihoodMember::EfronW : LikelihoodMember::EfronX;
    }
    return discrete_exact_member(in);
}

// The piecewise model is tested first and so overrides ties. The Firth flag is read under Breslow
// alone. Breslow with Firth and counting-process input gives FirthTimeDependent, which
// gradient_routine maps to tfghFirth and value_routine to tFirth.
LikelihoodMember gradient_member(const SelectorInputs& in) {
    if (in.piecewise) return piecewise_member(in);
    if (in.ties == Ties::Breslow) {
        if (in.firth) return td(in) ? LikelihoodMember::FirthTimeDependent : LikelihoodMember::Firth;
        return td(in) ? LikelihoodMember::BreslowTimeDependent : LikelihoodMember::Breslow;
    }
    if (in.ties == Ties::Efron) return td(in) ? LikelihoodMember::EfronTimeDependent : LikelihoodMember::Efron;
    return discrete_exact_member(in);
}

// Unlike the gradient and sampler tables, this one does not look at the piecewise flag, so its
// result rests on ties, Firth, weight and the time-dependent test.
LikelihoodMember value_member(const SelectorInputs& in) {
    if (in.ties == Ties::Breslow && in.firth)
        return td(in) ? LikelihoodMember::FirthTimeDependent : LikelihoodMember::Firth;
    return plain_value_member(in);
}

// The Firth flag is not consulted: Breslow gives the same member with it or without it.
LikelihoodMember sampler_member(const SelectorInputs& in) {
    if (in.piecewise) return piecewise_member(in);
    return plain_value_member(in);
}

FitMember ties_fit_member(const SelectorInputs& in) {
    switch (in.ties) {
        case Ties::Breslow:
            return td(in) ? FitMember::BreslowTimeDependent : FitMember::Breslow;
        case Ties::Efron:
            return td(in) ? FitMember::EfronTimeDependent : FitMember::Efron;
        case Ties::Discrete:
            return td(in) ? FitMember::DiscreteTimeDependent : FitMember::Discrete;
        case Ties::Exact:
            return td(in) ? FitMember::ExactTimeDependent : FitMember::Exact;
        default:
            return FitMember::None;
    }
}

// Uses the same test as the ties tables, so its answer agrees with their choice of a
// time-dependent member.
bool per_event_time(const ProcContext* ctx) { return td(selector_inputs(ctx)); }

// The order of the tests is the precedence when several flags are set: piecewise with frailty
// gives a piecewise member, and a spline baseline gives None even with competing risks. Ties
// decide only when none of the four applies.
FitMember fit_member(const SelectorInputs& in) {
    if (in.piecewise) return in.countingProcess ? FitMember::PiecewiseCountingProcess : FitMember::Piecewise;
    if (in.frailty) return FitMember::Frailty;
    if (in.splineBaseline) return FitMember::None;
    if (in.competingRisks) return FitMember::CompetingRisks;
    return ties_fit_member(in);
}

// BreslowW, BreslowX, EfronW and EfronX have no case here and give null, as they come from the
// value tables alone.
LikelihoodFn gradient_routine(LikelihoodMember m) {
    switch (m) {
        case LikelihoodMember::PiecewiseHazard:
            // The name is overloaded, with a derivative form and a value form; the cast picks the
            // overload by its signature. Names without a cast need no such choice.
            return static_cast<LikelihoodFn>(PiecewiseHazard);
        case LikelihoodMember::PiecewiseLogHazard:
            return static_cast<LikelihoodFn>(PiecewiseLogHazard);
        case LikelihoodMember::PiecewiseHazard2:
            return static_cast<LikelihoodFn>(PiecewiseHazard2);
        case LikelihoodMember::PiecewiseLogHazard2:
            return static_cast<LikelihoodFn>(PiecewiseLogHazard2);
        case LikelihoodMember::Breslow:
            return Breslow;
        case LikelihoodMember::Efron:
            return Efron;
        case LikelihoodMember::BreslowTimeDependent:
            return static_cast<LikelihoodFn>(tBreslow);
        case LikelihoodMember::EfronTimeDependent:
            return static_cast<LikelihoodFn>(tEfron);
        case LikelihoodMember::Exact:
            return static_cast<LikelihoodFn>(Exact);
        case LikelihoodMember::ExactTimeDependent:
            return static_cast<LikelihoodFn>(tExact);
        case LikelihoodMember::Discrete:
            return static_cast<LikelihoodFn>(Discrete);
        case LikelihoodMember::Firth:
            return fghFirth;
        case LikelihoodMember::FirthTimeDependent:
            return tfghFirth;
        case LikelihoodMember::DiscreteTimeDependent:
            return static_cast<LikelihoodFn>(tDiscrete);
        default:
            return nullptr;
    }
}

// The counterpart for values: plain Breslow and Efron, which only the gradient table yields, fall
// to the default and give null, so a member from gradient_member cannot be passed here in general.
LogLikValueFn value_routine(LikelihoodMember m) {
    switch (m) {
        case LikelihoodMember::PiecewiseHazard:
            return static_cast<LogLikValueFn>(PiecewiseHazard);
        case LikelihoodMember::PiecewiseLogHazard:
            return static_cast<LogLikValueFn>(PiecewiseLogHazard);
        case LikelihoodMember::PiecewiseHazard2:
            return static_cast<LogLikValueFn>(PiecewiseHazard2);
        case LikelihoodMember::PiecewiseLogHazard2:
            return static_cast<LogLikValueFn>(PiecewiseLogHazard2);
        case LikelihoodMember::BreslowW:
            return BreslowW;
        case LikelihoodMember::BreslowX:
            return BreslowX;
        case LikelihoodMember::EfronW:
            return EfronW;
        case LikelihoodMember::EfronX:
            return EfronX;
        case LikelihoodMember::BreslowTimeDependent:
            return static_cast<LogLikValueFn>(tBreslow);
        case LikelihoodMember::EfronTimeDependent:
            return static_cast<LogLikValueFn>(tEfron);
        case LikelihoodMember::Exact:
            return static_cast<LogLikValueFn>(Exact);
        case LikelihoodMember::ExactTimeDependent:
            return static_cast<LogLikValueFn>(tExact);
        case LikelihoodMember::Discrete:
            return static_cast<LogLikValueFn>(Discrete);
        case LikelihoodMember::Firth:
            return Firth;
        case LikelihoodMember::FirthTimeDependent:
            return tFirth;
        case LikelihoodMember::DiscreteTimeDependent:
            return static_cast<LogLikValueFn>(tDiscrete);
        default:
            return nullptr;
    }
}

// Frailty and CompetingRisks have no case, so they return null just as None does; a caller has to
// tell them apart by the member.
FitLikelihoodFn fit_routine(FitMember m) {
    switch (m) {
        case FitMember::Piecewise:
            return tvgpch;
        case FitMember::PiecewiseCountingProcess:
            return tvgpch2;
        case FitMember::Breslow:
            return tvglik;
        case FitMember::Efron:
            return tvgefr;
        case FitMember::BreslowTimeDependent:
            return tvgtlik;
        case FitMember::EfronTimeDependent:
            return tvgtefr;
        case FitMember::Exact:
            return tvgexac;
        case FitMember::ExactTimeDependent:
            return tvgtexc;
        case FitMember::Discrete:
            return tvgdisc;
        case FitMember::DiscreteTimeDependent:
            return tvgtdis;
        default:
            return nullptr;
    }
}

// Null means there is no value-only form for this fit. The Firth flag rules out Breslow but is not
// looked at for Efron, and time-dependent members have none either.
LogLikValueFn fit_log_likelihood_routine(FitMember m, bool firth) {
    if (m == FitMember::Efron) return tvgefr_log_likelihood;
    if (m == FitMember::Breslow && !firth) return tvglik_log_likelihood;
    return nullptr;
}

// The pointer is stored only when a routine was found; otherwise the context keeps whatever
// likelihoodFn it held before.
void tvgfgh(ProcContext* ctx) {
    if (LikelihoodFn f = gradient_routine(gradient_member(selector_inputs(ctx)))) ctx->likelihood.likelihoodFn = f;
}

// Goes through the sampler table, not value_member, so a piecewise model gets its own routine.
// Here too a null result leaves the earlier pointer in place.
void tvgbll(ProcContext* ctx) {
    if (LogLikValueFn f = value_routine(sampler_member(selector_inputs(ctx)))) ctx->likelihood.samplerLogLikFn = f;
}

}  // namespace tavro
