// The NLOPTIONS settings: their checks, the technique and update in force
// and the criteria of a solve (the technique's defaults for those not given).
#include <cmath>
#include <cstdio>
#include <string>

#include "modules/kestupol/state.h"

namespace tavro::kestupol {

namespace {

// BFGS and DFP are refused for the double dogleg, which takes only their double forms; the updates
// under the default label go with conjugate gradients alone. An unresolved Default technique
// accepts the four quasi-Newton updates.
bool update_fits(OptimizerTechnique t, OptimizerUpdate u) {
    switch (u) {
    case OptimizerUpdate::Default: return true;
    case OptimizerUpdate::Bfgs:
    case OptimizerUpdate::Dfp: return t == OptimizerTechnique::QuasiNewton || t == OptimizerTechnique::Default;
    case OptimizerUpdate::DoubleBfgs:
    case OptimizerUpdate::DoubleDfp:
        return t == OptimizerTechnique::DoubleDogleg || t == OptimizerTechnique::QuasiNewton ||
               t == OptimizerTechnique::Default;
    default: return t == OptimizerTechnique::ConjugateGradient;
    }
}

// A count option: a whole number from 0 to 2^31 - 1.
bool count_ok(double v) { return std::isfinite(v) && v >= 0.0 && v <= 2147483647.0 && v == std::floor(v); }

}  // namespace

// Default gives NRRIDG whatever the problem's size, so resolve it with effective_technique first
// when the name of the technique in force is wanted.
const char* technique_name(OptimizerTechnique t) {
    switch (t) {
    case OptimizerTechnique::None: return "NONE";
    case OptimizerTechnique::NewtonRaphson: return "NEWRAP";
    case OptimizerTechnique::TrustRegion: return "TRUREG";
    case OptimizerTechnique::NewtonRidge: return "NRRIDG";
    case OptimizerTechnique::DoubleDogleg: return "DBLDOG";
    case OptimizerTechnique::ConjugateGradient: return "CONGRA";
    case OptimizerTechnique::NelderMead: return "NMSIMP";
    case OptimizerTechnique::QuasiNewton: return "QUANEW";
    case OptimizerTechnique::Default: break;
    }
    return "NRRIDG";
}

// Returns 0 when the settings pass and 1 after logging a single message. Only options marked as
// given are checked.
std::int32_t check_statement_options(ModuleState& s, const NloptionsSettings& o) {
    std::string bad;
    // Keeps the first failure and ignores later ones. %g shows six significant digits, so
    // 2147483648 appears as 2.14748e+09.
    auto fail = [&](const char* name, double v, const char* rule) {
        char number[32];
        std::snprintf(number, sizeof number, "%g", v);
        if (bad.empty()) bad = std::string("The NLOPTIONS option ") + name + "=" + number + " " + rule + ".";
    };
    // The negated comparisons here and below also reject NaN, which a plain test for v < 0 would
    // let through.
    if (o.absgconvGiven && !(o.absgconv >= 0.0)) fail("ABSGCONV", o.absgconv, "must not be negative");
    if (o.gconvGiven && !(o.gconv >= 0.0)) fail("GCONV", o.gconv, "must not be negative");
    if (o.fconvGiven && !(o.fconv >= 0.0 && o.fconv < 1.0)) fail("FCONV", o.fconv, "must lie in [0, 1)");
    if (o.xconvGiven && !(o.xconv >= 0.0 && o.xconv < 1.0)) fail("XCONV", o.xconv, "must lie in [0, 1)");
    if (o.absconvGiven && !std::isfinite(o.absconv)) fail("ABSCONV", o.absconv, "must be a number");
    if (o.maxIterGiven && !count_ok(o.maxIter)) fail("MAXITER", o.maxIter, "must be a whole number from 0 to 2147483647");
    // MAXFUNC starts at 1 while MAXITER may be 0: run() then builds its simplex and stops at the
    // limit unless it already meets a criterion.
    if (o.maxFuncGiven && !(count_ok(o.maxFunc) && o.maxFunc >= 1.0))
        fail("MAXFUNC", o.maxFunc, "must be a whole number from 1 to 2147483647");
    if (bad.empty() && !update_fits(o.technique, o.update))
        bad = std::string("The NLOPTIONS UPDATE= method does not apply to TECHNIQUE=") + technique_name(o.technique) + ".";
    if (bad.empty()) return 0;
    log_line(s, MessageSeverity::Error, bad);
    return 1;
}

// An explicit choice wins; otherwise 40 parameters still get NRRIDG and 41 get QUANEW.
OptimizerTechnique effective_technique(const OptimizerProblem& p) {
    if (p.technique != OptimizerTechnique::Default) return p.technique;
    return p.n <= 40 ? OptimizerTechnique::NewtonRidge : OptimizerTechnique::QuasiNewton;
}

// An explicit update is returned without testing whether it fits t. Techniques with no case of
// their own get BFGS.
OptimizerUpdate effective_update(const OptimizerProblem& p, OptimizerTechnique t) {
    if (p.update != OptimizerUpdate::Default) return p.update;
    switch (t) {
    case OptimizerTechnique::DoubleDogleg: return OptimizerUpdate::DoubleBfgs;
    case OptimizerTechnique::ConjugateGradient: return OptimizerUpdate::PolakRibiere;
    default: return OptimizerUpdate::Bfgs;
    }
}

// Settings are applied in layers, later ones winning: the defaults in Criteria, the technique's
// own, the problem's tolerance for GCONV, then the options given. With a tolerance of 1e-6 and
// GCONV=1e-9, gconv ends as 1e-9.
Criteria criteria_for(const OptimizerProblem& p, OptimizerTechnique t) {
    Criteria c;
    switch (t) {
    case OptimizerTechnique::QuasiNewton:
    case OptimizerTechnique::DoubleDogleg: c.maxFunc = 1000; break;
    case OptimizerTechnique::ConjugateGradient:
        c.maxIter = 400;
        c.maxFunc = 1000;
        break;
    // run() needs both fconv and xconv to be met before it reports convergence, so both get values
    // of their own here.
    case OptimizerTechnique::NelderMead:
        c.maxIter = 1000;
        c.maxFunc = 3000;
        c.fconv = 1e-12;
        c.xconv = 1e-8;
        break;
    default: break;
    }
    const NloptionsSettings& o = p.options;
    if (p.tolerance > 0.0) c.gconv = p.tolerance;
    if (o.absconvGiven) {
        c.absconvGiven = true;
        c.absconv = o.absconv;
    }
    if (o.absgconvGiven) c.absgconv = o.absgconv;
    if (o.gconvGiven) c.gconv = o.gconv;
    if (o.fconvGiven) c.fconv = o.fconv;
    if (o.xconvGiven) c.xconv = o.xconv;
    // The conversion to an integer relies on the range that check_statement_options enforces; a
    // double outside the integer's range has no defined result.
    if (o.maxIterGiven) c.maxIter = static_cast<std::int64_t>(o.maxIter);
    if (o.maxFuncGiven) c.maxFunc = static_cast<std::int64_t>(o.maxFunc);
    return c;
}

}  // namespace tavro::kestupol
