// The BAYES statement reader: sampler settings, priors, baseline model,
// diagnostics, summaries and plots.
#include <algorithm>
#include <string>
#include <cstdio>
#include <cmath>
#include <vector>

#include "host/output_keys.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/status.h"
#include "util/node_access.h"
#include "readers/reader_support.h"
#include "readers/seed_option.h"
#include "readers/statement_readers.h"
#include "generated/grammar_slots.h"
#include "host/services.h"
#include "util/host_helpers.h"
#include "util/output_items.h"
#include "util/strings.h"

namespace tavro {

namespace {

namespace bs = slot::bayes;
namespace bf = flag::bayes;

// The largest N= of a piecewise baseline and DF= of a spline baseline: far
// more than a model can use (a BY group takes at most one interval or knot
// per distinct event time), and small enough that the step's records sized
// by them, one parameter each, fit in memory and their counts in 32 bits.
constexpr double kMostIntervals = 1e6;
constexpr double kMostSplineDf = 1e6;

// Whether two data-set handles name the same data set: the same name and
// type (the parser opens a new handle for every operand).
bool same_data_set(DataSet* a, DataSet* b) {
    // A missing data set matches nothing, not even another missing one. Without this test, two
    // absent INPUT= operands would count as a shared one.
    if (a == nullptr || b == nullptr) return false;
    if (a == b) return true;
    // Name and type must both match. An attribute that comes back null makes the answer false, so
    // two handles without a type are not taken as equal unless they are the same handle.
    for (auto attribute : {&dataset_name, &dataset_type}) {
        const char* x = attribute(a);
        const char* y = attribute(b);
        if (x == nullptr || y == nullptr || wzstcmn(x, wzstlen(x), y, wzstlen(y)) != 0) return false;
    }
    return true;
}

// A sorted copy of a number list without repeats.
std::vector<double> sorted_unique(const StatementNode* node, int k) {
    // The list is copied, so the statement's own values keep their order. Callers use front() and
    // back() on the result and therefore check first that the list is not empty.
    const double* values = slot_numbers(node, k);
    std::vector<double> v(values, values + slot_count(node, k));
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// The copy lives in procPool, and an empty vector gives a null pointer. The length is not stored
// with it, so callers set the matching count themselves.
double* pool_copy(ProcContext* ctx, const std::vector<double>& v) {
    if (v.empty()) return nullptr;
    auto* out = pool_new<double>(ctx->host.procPool, static_cast<std::int64_t>(v.size()));
    std::copy(v.begin(), v.end(), out);
    return out;
}

// A shape and a scale: both given are used, one given serves for both, none
// gives the defaults.
void shape_and_scale(const StatementNode* node, int shapeSlot, int scaleSlot, double defaultShape, double defaultScale,
                     double* shape, double* scale) {
    // Both outputs are set on each path: SHAPE=0.5 alone gives 0.5 for shape and scale alike. The
    // values are not checked here; the callers test that they are positive, and dispersion_prior
    // also gives a meaning to zeros.
    const bool hasShape = slot_present(node, shapeSlot), hasScale = slot_present(node, scaleSlot);
    if (hasShape && hasScale) {
        *shape = slot_number(node, shapeSlot, 0);
        *scale = slot_number(node, scaleSlot, 0);
    } else if (hasShape || hasScale) {
        *shape = *scale = slot_number(node, hasShape ? shapeSlot : scaleSlot, 0);
    } else {
        *shape = defaultShape;
        *scale = defaultScale;
    }
}

// The log-hazard NORMAL prior (PIECEWISE=LOGHAZARD or SPLINE).
HazardPrior* log_hazard_prior(ProcContext* ctx, const StatementNode* node) {
    // The sources have a priority: an INPUT= data set, then a relative variance, then a plain
    // variance, with 1e6 as the default for both kinds of variance. The spline baseline calls this
    // too, so the slots named for PIECEWISE also hold the operands of the spline's prior.
    auto* p = pool_new<HazardPrior>(ctx->host.procPool);
    if (DataSet* input = slot_data_set(node, bs::kPiecewiseLoghazardPriorNormalInput)) {
        p->logHazardKind = LogHazardPriorKind::NormalInput;
        p->data = input;
    } else if (statement_flag(node, bf::kPiecewiseLoghazardPriorNormalRelvar)) {
        p->logHazardKind = LogHazardPriorKind::NormalRelativeVariance;
        p->scalar1 = slot_number(node, bs::kPiecewiseLoghazardPriorNormalRelvar, 1e6);
        if (p->scalar1 <= 0) refuse_step(ctx, kExitFatalUser, msg::kRelativeVarianceNotPositive, {MsgArg(p->scalar1)});
    } else {
        p->logHazardKind = LogHazardPriorKind::NormalVariance;
        p->scalar1 = slot_number(node, bs::kPiecewiseLoghazardPriorNormalVar, 1e6);
        if (p->scalar1 <= 0) refuse_step(ctx, kExitFatalUser, msg::kVarianceNotPositive, {MsgArg(p->scalar1)});
    }
    return p;
}

// The frailty variance's prior: GAMMA(SHAPE= ISCALE=), density Theta^(a-1)
// exp(-b Theta), or IGAMMA(SHAPE= SCALE=), Theta^(-a-1) exp(-b/Theta), each
// proper only with both parameters positive. Both 0 is in either form the
// improper 1/Theta of the default, which it then becomes, with a note; any
// other value at or below 0 ends the step.
DispersionPrior* dispersion_prior(ProcContext* ctx, const StatementNode* node) {
    auto* d = pool_new<DispersionPrior>(ctx->host.procPool);
    d->kind = code_of<DispersionPriorKind>(slot_number(node, bs::kDispersionprior, 0));
    const bool gamma = d->kind == DispersionPriorKind::Gamma;
    if (gamma) {
        shape_and_scale(node, bs::kDispersionpriorGammaShape, bs::kDispersionpriorGammaIscale, 1e-4, 1e-4, &d->shape, &d->scale);
    } else if (d->kind == DispersionPriorKind::InverseGamma) {
        shape_and_scale(node, bs::kDispersionpriorIgammaShape, bs::kDispersionpriorIgammaIscale, 2.001, 0.001, &d->shape,
                        &d->scale);
    } else {
        // Kinds other than GAMMA and IGAMMA have no parameters to read or check.
        return d;
    }
    // This must come before the positivity checks, which would refuse the zeros. As one given
    // value serves for both, SHAPE=0 alone also ends up here, while SHAPE=0 with a scale of 1 goes
    // on and is refused.
    if (d->shape == 0 && d->scale == 0) {
        xpmlog(msg::kDispersionPriorImproper, {MsgArg(gamma ? "GAMMA" : "IGAMMA"), MsgArg(gamma ? "ISCALE" : "SCALE")});
        d->kind = DispersionPriorKind::Improper;
        return d;
    }
    // Written as a negated comparison so that a NaN is refused as well.
    if (!(d->shape > 0)) refuse_step(ctx, kExitFatalUser, msg::kShapeNotPositive, {MsgArg(d->shape)});
    if (!(d->scale > 0)) refuse_step(ctx, kExitFatalUser, gamma ? msg::kInverseScaleNotPositive : msg::kScaleNotPositive, {MsgArg(d->scale)});
    return d;
}

// Works in two stages: the flags are turned into a bit mask, then the settings of the selected
// tests are read and checked. Operands of a test that is not selected are neither read nor
// checked. NONE beats ALL, ALL beats a list, and with nothing given the mask is 0x20, the
// effective sample size.
void read_diagnostics(ProcContext* ctx, BayesRecord* b, const StatementNode* node) {
    const bool none = statement_flag(node, bf::kDiagnosticsNone), all = statement_flag(node, bf::kDiagnosticsAll);
    const bool list = statement_flag(node, bf::kDiagnostics);
    if (none) {
        if (all || list) xpmlog(msg::kDiagnosticsNoneWithOthers);
        b->diagnostics = 0;
    } else if (all) {
        b->diagnostics = 0x7F;
    } else if (list) {
        struct Bit {
            int flag;
            std::int32_t bit;
        };
        for (const Bit& d : {Bit{bf::kDiagnosticsAutocorr, 0x01}, Bit{bf::kDiagnosticsGelman, 0x02},
                             Bit{bf::kDiagnosticsGeweke, 0x04}, Bit{bf::kDiagnosticsRaftery, 0x08},
                             Bit{bf::kDiagnosticsHeidelberger, 0x10}, Bit{bf::kDiagnosticsEss, 0x20},
                             Bit{bf::kDiagnosticsMcerror, 0x40}}) {
            // The bits are added to what the mask already holds, whereas the other branches assign
            // it. AUTOCORR with ESS adds 0x01 and 0x20, giving 0x21.
            if (statement_flag(node, d.flag)) b->diagnostics |= d.bit;
        }
    } else {
        b->diagnostics = 0x20;
    }

    if ((b->diagnostics & 0x01) != 0) {
        if (slot_count(node, bs::kDiagnosticsAutocorrLags) == 0) {
            static const std::int32_t kLags[] = {1, 5, 10, 50};
            b->acLagCount = 4;
            b->acLags = pool_new<std::int32_t>(ctx->host.procPool, 4);
            std::copy(std::begin(kLags), std::end(kLags), b->acLags);
        } else {
            const double* given = slot_numbers(node, bs::kDiagnosticsAutocorrLags);
            std::vector<double> lags(given, given + slot_count(node, bs::kDiagnosticsAutocorrLags));
            std::sort(lags.begin(), lags.end());
            // The list is sorted, so the first value is the smallest. The test runs before
            // truncation: -0.5 is refused although it would truncate to 0.
            if (lags.front() < 0) refuse_step(ctx, kExitFatalUser, msg::kNegativeLag, {MsgArg(lags.front())});
            std::vector<std::int32_t> kept;
            // Starting from -1 lets lag 0 through. Lags are truncated to whole numbers, and one
            // equal to its predecessor is dropped, so 1.2, 1.7 and 5 give 1 and 5.
            std::int32_t last = -1;
            for (double v : lags) {
                const auto lag = static_cast<std::int32_t>(v);
                if (lag > last) kept.push_back(last = lag);
            }
            b->acLagCount = static_cast<std::int32_t>(kept.size());
            b->acLags = pool_new<std::int32_t>(ctx->host.procPool, static_cast<std::int64_t>(kept.size()));
            std::copy(kept.begin(), kept.end(), b->acLags);
        }
    }
    if ((b->diagnostics & 0x02) != 0) {
        if (ctx->requests.frailty != nullptr) {
            xpmlog(msg::kGelmanWithRandom);
            // With RANDOM the test is dropped with a message and the step goes on. Clearing the
            // bit matters because the chain count and alpha are not read in this case.
            b->diagnostics &= ~0x02;
        } else {
            b->gelmanChains = static_cast<std::int32_t>(slot_number(node, bs::kDiagnosticsGelmanNchain, 3));
            if (b->gelmanChains < 2) refuse_step(ctx, kExitFatalUser, msg::kGelmanChains, {MsgArg(b->gelmanChains)});
            b->gelmanAlpha = slot_number(node, bs::kDiagnosticsGelmanAlpha, ctx->options.alpha);
            if (b->gelmanAlpha == 0 || b->gelmanAlpha == 1) refuse_step(ctx, kExitFatalUser, msg::kGelmanAlpha);
        }
    }
    if ((b->diagnostics & 0x04) != 0) {
        b->gewekeFraction1 = slot_number(node, bs::kDiagnosticsGewekeFraction1, 0.1);
        b->gewekeFraction2 = slot_number(node, bs::kDiagnosticsGewekeFraction2, 0.5);
        const bool ok1 = b->gewekeFraction1 > 0 && b->gewekeFraction1 < 1;
        const bool ok2 = b->gewekeFraction2 > 0 && b->gewekeFraction2 < 1;
        // Both fractions are checked and reported before the step stops.
        if (!ok1) xpmlog(msg::kGewekeFraction1, {MsgArg(b->gewekeFraction1)});
        if (!ok2) refuse_step(ctx, kExitFatalUser, msg::kGewekeFraction2, {MsgArg(b->gewekeFraction2)});
        if (!ok1) refuse_step(ctx, kExitFatalUser);
        if (b->gewekeFraction1 >= b->gewekeFraction2) {
            refuse_step(ctx, kExitFatalUser, msg::kGewekeFractions, {MsgArg(b->gewekeFraction1), MsgArg(b->gewekeFraction2)});
        }
    }
    if ((b->diagnostics & 0x08) != 0) {
        b->rafteryQuantile = slot_number(node, bs::kDiagnosticsRafteryQuantile, 0.025);
        b->rafteryAccuracy = slot_number(node, bs::kDiagnosticsRafteryAccuracy, 0.005);
        b->rafteryProbability = slot_number(node, bs::kDiagnosticsRafteryProbability, 0.95);
        b->rafteryEpsilon = slot_number(node, bs::kDiagnosticsRafteryEpsilon, 0.001);
        // The four settings are checked and reported together, so one run shows the user each bad
        // value; the step ends after the last check. The accuracy has no upper limit here, while
        // the other three must lie strictly between 0 and 1.
        bool failed = false;
        auto open_unit = [](double v) { return v > 0 && v < 1; };
        auto check = [&](bool ok, Message message, double value) {
            if (ok) return;
            xpmlog(message, {MsgArg(value)});
            failed = true;
        };
        check(open_unit(b->rafteryQuantile), msg::kRafteryQuantile, b->rafteryQuantile);
        check(b->rafteryAccuracy > 0, msg::kRafteryAccuracy, b->rafteryAccuracy);
        check(open_unit(b->rafteryProbability), msg::kRafteryProbability, b->rafteryProbability);
        check(open_unit(b->rafteryEpsilon), msg::kRafteryEpsilon, b->rafteryEpsilon);
        if (failed) refuse_step(ctx, kExitFatalUser);
    }
    if ((b->diagnostics & 0x10) != 0) {
        // Both test levels fall back on the procedure's alpha. Unlike the Raftery checks above,
        // these stop at the first bad value.
        b->heidelbergerStationaryAlpha = slot_number(node, bs::kDiagnosticsHeidelbergerSalpha, ctx->options.alpha);
        b->heidelbergerHalfwidthAlpha = slot_number(node, bs::kDiagnosticsHeidelbergerHalpha, ctx->options.alpha);
        b->heidelbergerEpsilon = slot_number(node, bs::kDiagnosticsHeidelbergerEpsilon, 0.1);
        auto open_unit = [](double v) { return v > 0 && v < 1; };
        if (!open_unit(b->heidelbergerStationaryAlpha)) {
            refuse_step(ctx, kExitFatalUser, msg::kHeidelbergerStationary, {MsgArg(b->heidelbergerStationaryAlpha)});
        }
        if (!open_unit(b->heidelbergerHalfwidthAlpha)) {
            refuse_step(ctx, kExitFatalUser, msg::kHeidelbergerHalfwidth, {MsgArg(b->heidelbergerHalfwidthAlpha)});
        }
        if (b->heidelbergerEpsilon <= 0) refuse_step(ctx, kExitFatalUser, msg::kHeidelbergerEpsilon, {MsgArg(b->heidelbergerEpsilon)});
    }
}

// Needs alphaCount and percentsGiven from read_summary_levels, because the brief form depends on
// them. NONE beats ALL, ALL beats a list, and no STATS option at all means brief.
void read_summaries(BayesRecord* b, const StatementNode* node, bool percentsGiven) {
    const bool none = statement_flag(node, bf::kStatsNone), all = statement_flag(node, bf::kStatsAll);
    const bool list = statement_flag(node, bf::kStats);
    auto brief = [&] {
        // The brief form is 0x10 plus whatever the user gave levels for: several ALPHA= values add
        // the intervals (0x02) and PERCENT= adds the summary (0x01). Two alphas without PERCENT=
        // give 0x12.
        std::int32_t s = 0x10;
        if (b->alphaCount > 1) s |= 0x02;
        if (percentsGiven) s |= 0x01;
        return s;
    };
    if (none) {
        if (all || list) xpmlog(msg::kSummariesNoneWithOthers);
        b->summaries = 0;
    } else if (all) {
        b->summaries = 0x0F;
    } else if (list) {
        if (statement_flag(node, bf::kStatsBrief)) b->summaries |= brief();
        if (statement_flag(node, bf::kStatsSummary)) b->summaries |= 0x01;
        if (statement_flag(node, bf::kStatsIntervals)) b->summaries |= 0x02;
        if (statement_flag(node, bf::kStatsCorr)) b->summaries |= 0x04;
        if (statement_flag(node, bf::kStatsCov)) b->summaries |= 0x08;
    } else {
        b->summaries = brief();
    }
}

void read_plots(ProcContext* ctx, BayesRecord* b, const StatementNode* node) {
    // Either form of NONE leaves before anything is stored, so plots and plotLags keep the values
    // they had.
    if (ctx->options.plotRequests == PlotRequests::PlotsNone || statement_flag(node, bf::kPlotsNone)) return;
    std::int32_t bits = 0;
    if (statement_flag(node, bf::kPlotsAll)) {
        bits = 0x1C;
    } else {
        if (statement_flag(node, bf::kPlotsTrace)) bits |= 0x04;
        if (statement_flag(node, bf::kPlotsAutocorr)) bits |= 0x08;
        if (statement_flag(node, bf::kPlotsDensity)) bits |= 0x10;
    }
    // The output system draws graphs unless PROC PLOTS turned them off.
    const bool on = ctx->options.graphicsState != GraphicsState::Off;
    if (!on) {
        b->plots = 0;
        return;
    }
    // If no graph was named, trace, autocorrelation and density (0x04, 0x08 and 0x10) are all
    // drawn. SMOOTH alone thus gives 0x1C plus 0x20, which is 0x3C. The modifiers are added
    // afterwards so that they don't count as a choice of graph.
    b->plots = bits == 0 ? 0x1C : bits;
    if (statement_flag(node, bf::kPlotsUnpackpanel)) b->plots |= 0x01;
    if (statement_flag(node, bf::kPlotsGroupbyType)) b->plots |= 0x02;
    if (statement_flag(node, bf::kPlotsSmooth)) b->plots |= 0x20;
    if (statement_flag(node, bf::kPlotsFringe)) b->plots |= 0x40;
    b->plotLags = static_cast<std::int32_t>(slot_number(node, bs::kPlotsLags, 50));
    // A lag must be shorter than the retained chain, so read_sampler_sizes has to run first. With
    // 20 retained samples the default of 50 becomes 19. retainedCount is at least 1, which keeps
    // the result from going below 0.
    if (b->plotLags >= b->retainedCount) b->plotLags = static_cast<std::int32_t>(b->retainedCount - 1);
}

// The lower bounds as the log lists them: "0, 100, 400".
std::string bounds_text(const std::vector<double>& bounds) {
    std::string text;
    for (const double v : bounds) {
        char number[32];
        // %g shows up to six significant digits, so a bound such as 1234567 appears in the message
        // as 1.23457e+06; the stored bounds are not affected.
        std::snprintf(number, sizeof number, "%g", v);
        text += (text.empty() ? "" : ", ") + std::string(number);
    }
    return text;
}

// Rejects the combinations a piecewise baseline cannot have, then sets the prior on the hazard or
// log-hazard scale, and lastly the intervals. The interval options are read in the same way for
// both scales. Without the HAZARD keyword the log-hazard scale is used.
void read_piecewise(ProcContext* ctx, BayesRecord* b, const StatementNode* node) {
    const bool spline = statement_flag(node, bf::kSpline);
    if (spline) refuse_step(ctx, kExitFatalUser, msg::kPiecewiseWithSpline);
    if (ctx->requests.frailty != nullptr) refuse_step(ctx, kExitFatalUser, msg::kPiecewiseWithRandom);
    if (statement_flag(node, bf::kPiecewiseHazard)) {
        if (statement_flag(node, bf::kPiecewiseLoghazard)) refuse_step(ctx, kExitFatalUser, msg::kHazardAndLogHazard);
        auto* p = pool_new<HazardPrior>(ctx->host.procPool);
        b->hazardPrior = p;
        // Shared by GAMMA and ARGAMMA, which take their operands from the same slots. INPUT= comes
        // first, then the relative shape, then shape and inverse scale.
        auto gamma_parameters = [&](HazardPriorKind kindWithInput, HazardPriorKind kindShapeScale) {
            if (DataSet* input = slot_data_set(node, bs::kPiecewiseHazardPriorGammaInput)) {
                p->hazardKind = kindWithInput;
                p->data = input;
                return;
            }
            // kindWithInput also tells which prior is being read: the relative shape belongs to
            // GAMMA and is passed over for ARGAMMA.
            if (kindWithInput == HazardPriorKind::GammaInput &&
                statement_flag(node, bf::kPiecewiseHazardPriorGammaRelshape)) {
                p->hazardKind = HazardPriorKind::GammaRelativeShape;
                p->scalar1 = slot_number(node, bs::kPiecewiseHazardPriorGammaRelshape, 1e-4);
                if (p->scalar1 <= 0) refuse_step(ctx, kExitFatalUser, msg::kRelativeShapeNotPositive, {MsgArg(p->scalar1)});
                return;
            }
            p->hazardKind = kindShapeScale;
            shape_and_scale(node, bs::kPiecewiseHazardPriorGammaShape, bs::kPiecewiseHazardPriorGammaIscale, 1e-4, 1e-4,
                            &p->scalar1, &p->scalar2);
            if (p->scalar1 <= 0) refuse_step(ctx, kExitFatalUser, msg::kShapeNotPositive, {MsgArg(p->scalar1)});
            if (p->scalar2 <= 0) refuse_step(ctx, kExitFatalUser, msg::kInverseScaleNotPositive, {MsgArg(p->scalar2)});
        };
        if (statement_flag(node, bf::kPiecewiseHazardPriorGamma)) {
            gamma_parameters(HazardPriorKind::GammaInput, HazardPriorKind::Gamma);
        } else if (statement_flag(node, bf::kPiecewiseHazardPriorArgamma)) {
            gamma_parameters(HazardPriorKind::ArGammaInput, HazardPriorKind::ArGamma);
        } else if (statement_flag(node, bf::kPiecewiseHazardPriorUniform)) {
            p->hazardKind = HazardPriorKind::Uniform;
        } else {
            p->hazardKind = HazardPriorKind::Improper;
        }
    } else {
        b->logHazardScale = 1;
        // sharedPriorInput was set by read_coefficient_prior when both priors name the same data
        // set; no separate prior record is made then. A uniform prior has no parameters and gets
        // no record either.
        if (statement_flag(node, bf::kPiecewiseLoghazardPrior) && b->sharedPriorInput == 0 &&
            !statement_flag(node, bf::kPiecewiseLoghazardPriorUniform)) {
            b->hazardPrior = log_hazard_prior(ctx, node);
        }
    }
    if (slot_count(node, bs::kPiecewiseHazardIntervals) > 0) {
        auto* values = const_cast<double*>(slot_numbers(node, bs::kPiecewiseHazardIntervals));
        const std::int64_t n = slot_count(node, bs::kPiecewiseHazardIntervals);
        // The order is judged before sorting, as the sort would hide it. A leading 0 also counts
        // as out of order, because 0 is already the first bound. The result only decides whether a
        // message is written.
        bool increasing = values[0] > 0;
        for (std::int64_t i = 1; i < n; ++i) increasing = increasing && values[i] > values[i - 1];
        // This sorts the statement's own list in place, which is why the const is cast away. Later
        // readers of this slot see the values in ascending order.
        std::sort(values, values + n);
        if (values[0] < 0) refuse_step(ctx, kExitFatalUser, msg::kNegativeInterval);
        // The first bound is 0, and just values above the last bound are added, which drops zeros
        // and repeats. INTERVALS= with 400 100 100 gives 0, 100, 400 and piecesAsked = 3, so the
        // number of pieces is one more than the number of distinct positive values.
        std::vector<double> bounds{0.0};
        for (std::int64_t i = 0; i < n; ++i) {
            if (values[i] > bounds.back()) bounds.push_back(values[i]);
        }
        if (!increasing) xpmlog(msg::kIntervalsReordered, {MsgArg(bounds_text(bounds).c_str())});
        b->piecesAsked = static_cast<std::int32_t>(bounds.size());
        b->intervalBounds = pool_new<double>(ctx->host.procPool, b->piecesAsked);
        std::copy(bounds.begin(), bounds.end(), b->intervalBounds);
        b->intervalsGiven = 1;
        // INTERVALS= takes precedence: N= is mentioned in the log, but its value is not used.
        if (slot_present(node, bs::kPiecewiseHazardN)) xpmlog(msg::kIntervalsAndN);
    } else {
        require_in_range(ctx, node, "BAYES", OptionRange{bs::kPiecewiseHazardN, "N", 1.0, kMostIntervals, false, false});
        b->piecesAsked = static_cast<std::int32_t>(slot_number(node, bs::kPiecewiseHazardN, 8));
    }
}

// NBI=, NMC=, THIN=, BLOCKSIZE= and SEED=: the sizes of the sampler. The
// chain's length is checked here, once for every model (the Cox,
// piecewise, spline and frailty samplers): NBI= plus NMC= within
// kMostIterations (each is a whole number of 32 bits, as the grammar
// reads it).
void read_sampler_sizes(ProcContext* ctx, BayesRecord* b, const StatementNode* node) {
    b->seed = statement_seed(ctx, node, bs::kSeed);
    require_positive(ctx, node, bs::kNbi, "NBI", "BAYES", true);
    require_positive(ctx, node, bs::kBlocksize, "BLOCKSIZE", "BAYES");
    const double burnIn = slot_number(node, bs::kNbi, 2000);
    const double sampleCount = slot_number(node, bs::kNmc, 10000);
    if (!(sampleCount >= 1)) refuse_step(ctx, kExitFatalUser, msg::kSampleCountBelowOne);
    const auto most = static_cast<double>(kMostIterations);
    // The sum is formed in double, before the casts, so two counts that are each in range cannot
    // overflow when added. The defaults give 2000 + 10000 = 12000.
    if (burnIn + sampleCount > most)
        refuse_step(ctx, kExitFatalUser, msg::kChainTooLong,
                    {MsgArg(burnIn + sampleCount), MsgArg(static_cast<long long>(kMostIterations))});
    b->burnIn = static_cast<IterationCount>(burnIn);
    b->sampleCount = static_cast<IterationCount>(sampleCount);
    b->thin = static_cast<std::int32_t>(slot_number(node, bs::kThin, 1));
    if (b->thin < 1) refuse_step(ctx, kExitFatalUser, msg::kThinBelowOne, {MsgArg(b->thin)});
    // Division rounded up: 10000 samples with THIN=3 keep 10002 / 3 = 3334. Since both numbers are
    // at least 1, at least one sample is kept even when THIN= exceeds NMC=. The check on thin must
    // come first to avoid dividing by zero.
    b->retainedCount = (b->sampleCount + b->thin - 1) / b->thin;
}

// STATS ALPHA= and PERCENT=, sorted and distinct; returns whether PERCENT=
// was given.
bool read_summary_levels(ProcContext* ctx, BayesRecord* b, const StatementNode* node) {
    if (slot_count(node, bs::kStatsAlpha) == 0) {
        b->alphaCount = 1;
        b->alphas = pool_copy(ctx, {ctx->options.alpha});
    } else {
        const std::vector<double> alphas = sorted_unique(node, 1);
        // As the values are sorted, testing the two ends covers the whole list. An alpha must lie
        // strictly between 0 and 1, while the percentages below may be 0 and 100.
        if (alphas.front() <= 0 || alphas.back() >= 1) refuse_step(ctx, kExitFatalUser, msg::kStatsAlphaRange);
        b->alphaCount = static_cast<std::int32_t>(alphas.size());
        b->alphas = pool_copy(ctx, alphas);
    }
    const bool percentsGiven = slot_count(node, bs::kStatsPercent) > 0;
    if (!percentsGiven) {
        b->percentCount = 3;
        // Percentiles are stored as fractions. The defaults are written that way already, and the
        // PERCENT= values are divided by 100 to match, so 2.5 is kept as 0.025.
        b->percents = pool_copy(ctx, {0.25, 0.5, 0.75});
    } else {
        std::vector<double> percents = sorted_unique(node, 35);
        if (percents.front() < 0 || percents.back() > 100) refuse_step(ctx, kExitFatalUser, msg::kPercentRange);
        for (double& p : percents) p /= 100;
        b->percentCount = static_cast<std::int32_t>(percents.size());
        b->percents = pool_copy(ctx, percents);
    }
    return percentsGiven;
}

// METROPOLIS=, SAMPLING= (ARMS cannot serve RANDOM or a spline baseline) and
// ABSCISSA=, whose values must not decrease and lie in [-5, 5]; a repeated
// value is used once, with a note; fewer than three distinct values give a
// note and the default abscissas.
void read_sampler(ProcContext* ctx, BayesRecord* b, const StatementNode* node, bool spline) {
    b->metropolis = code_of<MetropolisChoice>(slot_number(node, bs::kMetropolis, 0));
    if (slot_present(node, bs::kSampling)) {
        b->sampling = code_of<Sampling>(slot_number(node, bs::kSampling, 1));
        if (b->sampling == Sampling::Arms && ctx->requests.frailty != nullptr) refuse_step(ctx, kExitFatalUser, msg::kArmsWithRandom);
        if (b->sampling == Sampling::Arms && spline) refuse_step(ctx, kExitFatalUser, msg::kArmsWithSpline);
    } else {
        // The default follows the model: random-walk Metropolis for RANDOM or a spline, and ARMS
        // otherwise. An explicit ARMS in those two cases ends the step instead of being changed.
        b->sampling = ctx->requests.frailty != nullptr || spline ? Sampling::RandomWalkMetropolis : Sampling::Arms;
    }

    const auto use_defaults = [&] {
        b->abscissaCount = 5;
        b->abscissaValues = pool_copy(ctx, {-3.333334, -1.666667, 0, 1.666667, 3.333334});
    };
    if (!slot_present(node, bs::kAbscissa)) return use_defaults();
    const auto given = static_cast<std::int32_t>(slot_count(node, bs::kAbscissa));
    if (given < 3) {
        xpmlog(msg::kAbscissaTooFew);
        return use_defaults();
    }
    const double* v = slot_numbers(node, bs::kAbscissa);
    // Checked on the values as given, without sorting them. The order also makes the range test on
    // the first and last value sufficient, and it puts repeats side by side, which std::unique
    // needs.
    for (std::int32_t i = 1; i < given; ++i) {
        if (v[i] < v[i - 1]) refuse_step(ctx, kExitFatalUser, msg::kAbscissaDecreasing);
    }
    if (v[0] < -5 || v[given - 1] > 5) refuse_step(ctx, kExitFatalUser, msg::kAbscissaRange);
    // The sampler's envelope needs distinct starting points: a value given
    // twice is used once, and fewer than three distinct values are as too
    // few given.
    std::vector<double> values(v, v + given);
    values.erase(std::unique(values.begin(), values.end()), values.end());
    // The values -1 0 0 1 become -1 0 1 with this note. For 0 0 1 two distinct values are left, so
    // both notes are written and the defaults are used.
    if (static_cast<std::int32_t>(values.size()) < given) xpmlog(msg::kAbscissaRepeated);
    if (values.size() < 3) {
        xpmlog(msg::kAbscissaTooFew);
        return use_defaults();
    }
    b->abscissaCount = static_cast<std::int32_t>(values.size());
    b->abscissaValues = pool_copy(ctx, values);
}

// COEFFPRIOR=: normal with a variance, a relative variance or a data set,
// or Zellner's g-prior, which random-walk Metropolis cannot sample and the
// spline baseline does not take.
void read_coefficient_prior(ProcContext* ctx, BayesRecord* b, const StatementNode* node, bool spline) {
    if (statement_flag(node, bf::kCoeffpriorNormal)) {
        if (DataSet* input = slot_data_set(node, bs::kCoeffpriorNormalInput)) {
            b->coeffPriorKind = CoeffPriorKind::Input;
            b->coeffPriorData = input;
            // The log-hazard prior may name the same data set, and the flag to set depends on the
            // baseline. read_piecewise tests sharedPriorInput and then builds no prior of its own,
            // so this function must run before it. read_spline_baseline does not look at
            // sharedPriorInputSpline and still builds its prior record.
            if (same_data_set(slot_data_set(node, bs::kPiecewiseLoghazardPriorNormalInput), input)) {
                if (spline) b->sharedPriorInputSpline = 1;
                else b->sharedPriorInput = 1;
            }
        } else if (statement_flag(node, bf::kCoeffpriorNormalRelvar)) {
            b->coeffPriorKind = CoeffPriorKind::RelativeVariance;
            b->coeffPriorVariance = slot_number(node, bs::kCoeffpriorNormalRelvar, 1e6);
            if (b->coeffPriorVariance <= 0)
                refuse_step(ctx, kExitFatalUser, msg::kRelativeVarianceNotPositive, {MsgArg(b->coeffPriorVariance)});
        } else {
            b->coeffPriorKind = CoeffPriorKind::Variance;
            b->coeffPriorVariance = slot_number(node, bs::kCoeffpriorNormalVar, 1e6);
            if (b->coeffPriorVariance <= 0)
                refuse_step(ctx, kExitFatalUser, msg::kVarianceNotPositive, {MsgArg(b->coeffPriorVariance)});
        }
        return;
    }
    if (!statement_flag(node, bf::kCoeffpriorZellner)) return;
    // The spline model's coefficient priors are the normal and flat ones.
    if (spline) refuse_step(ctx, kExitFatalUser, msg::kZellnerWithSpline);
    // RANDOM samples by random walk whether SAMPLING= says so or not: the
    // message names the statement the user wrote.
    if (ctx->requests.frailty != nullptr) refuse_step(ctx, kExitFatalUser, msg::kZellnerWithRandom);
    // b->sampling must already be settled, so read_sampler runs before this function. RANDOM was
    // refused just above with its own message, which leaves the case where the user asked for
    // random-walk sampling.
    if (b->sampling == Sampling::RandomWalkMetropolis) refuse_step(ctx, kExitFatalUser, msg::kZellnerWithRwm);
    auto* z = pool_new<ZellnerPrior>(ctx->host.procPool);
    b->zellnerPrior = z;
    // A fixed G= comes before a gamma prior on g; with neither, g is 1e-6. For the gamma form the
    // gamma field is set to 1 and g is not set here.
    if (slot_present(node, bs::kCoeffpriorZellnerG)) {
        z->g = slot_number(node, bs::kCoeffpriorZellnerG, 0);
        if (z->g <= 0) refuse_step(ctx, kExitFatalUser, msg::kZellnerG, {MsgArg(z->g)});
    } else if (statement_flag(node, bf::kCoeffpriorZellnerGamma)) {
        z->gamma = 1;
        shape_and_scale(node, bs::kCoeffpriorZellnerGammaShape, bs::kCoeffpriorZellnerGammaIscale, 1e-4, 1e-4, &z->shape,
                        &z->inverseScale);
        if (z->shape <= 0) refuse_step(ctx, kExitFatalUser, msg::kShapeNotPositive, {MsgArg(z->shape)});
        if (z->inverseScale <= 0) refuse_step(ctx, kExitFatalUser, msg::kInverseScaleNotPositive, {MsgArg(z->inverseScale)});
    } else {
        z->g = 1e-6;
    }
    ensure_parameter_map(ctx);
}

// The spline baseline: its knots or their number, and the log-hazard prior.
void read_spline_baseline(ProcContext* ctx, BayesRecord* b, const StatementNode* node) {
    if (ctx->requests.frailty != nullptr) refuse_step(ctx, kExitFatalUser, msg::kSplineWithRandom);
    // The two boundary knots at least: one knot, or DF=0, leaves no spline.
    if (slot_count(node, bs::kSplineKnots) > 0) {
        const auto count = static_cast<std::int32_t>(slot_count(node, bs::kSplineKnots));
        if (count < 2) refuse_step(ctx, kExitFatalUser, msg::kSplineKnotsTooFew, {MsgArg(count)});
        // The record points at the statement's own list and makes no copy, so the node must live
        // as long as the knots are in use.
        b->knots = const_cast<double*>(slot_numbers(node, bs::kSplineKnots));
        // Stored as degrees of freedom, one less than the number of knots: 4 knots give 3, and the
        // smallest list, 2 knots, gives 1. The DF= branch stores its number directly, so the
        // default of 2 corresponds to 3 knots.
        b->splineBaseline = count - 1;
    } else {
        require_in_range(ctx, node, "BAYES", OptionRange{bs::kSplineDf, "DF", 1.0, kMostSplineDf, false, false});
        b->splineBaseline = static_cast<std::int32_t>(slot_number(node, bs::kSplineDf, 2));
    }
    if (statement_flag(node, bf::kSplinePriorNormal)) b->hazardPrior = log_hazard_prior(ctx, node);
}

}  // namespace

// Fills the BayesRecord in an order the helpers depend on: the sampler sizes before the plots, the
// summary levels before the summaries, the sampler before the coefficient prior, and that prior
// before the baseline. ctx->requests.frailty must be settled by then, as several defaults and
// refusals turn on it.
void read_bayes_statement(ProcContext* ctx, const StatementNode* node) {
    BayesRecord* b = writable_bayes_options(ctx);
    // Without a record to write to, the whole statement is skipped, including its checks.
    if (b == nullptr) return;
    b->node = node;

    b->initialData = slot_data_set(node, bs::kInitial);
    b->posteriorData = slot_data_set(node, bs::kOutpost);
    // OUTPOST= is served by routing the PosteriorSample output object to the data set.
    if (b->posteriorData != nullptr) route_object(ctx, "PosteriorSample", "Posterior Sample", b->posteriorData);

    read_sampler_sizes(ctx, b, node);
    const bool percentsGiven = read_summary_levels(ctx, b, node);
    const bool spline = statement_flag(node, bf::kSpline);
    read_sampler(ctx, b, node, spline);

    b->printPosterior = statement_flag(node, bf::kPrintposterior) ? 1 : 0;
    b->neval = statement_flag(node, bf::kNeval) ? 1 : 0;
    b->allChains = statement_flag(node, bf::kAllchains) ? 1 : 0;

    // The prior on the frailty variance has a meaning just with RANDOM; without it, the option's
    // values are neither read nor checked.
    if (ctx->requests.frailty != nullptr) b->dispersionPrior = dispersion_prior(ctx, node);

    read_coefficient_prior(ctx, b, node, spline);
    read_diagnostics(ctx, b, node);
    read_summaries(b, node, percentsGiven);
    read_plots(ctx, b, node);

    // The baseline: piecewise or spline.
    if (statement_flag(node, bf::kPiecewise)) read_piecewise(ctx, b, node);
    if (spline) read_spline_baseline(ctx, b, node);
}

// Sends the named output object to a data set by handing the output manager a list of attributes.
// The list is a local array, so it exists for the length of the call.
void route_object(ProcContext* ctx, const char* name, const char* label, DataSet* dataSet) {
    OutputAttr items[] = {counted_text_item(out::kName, name), counted_text_item(out::kLabel, label), address_item(out::kDataSet, dataSet)};
    output_call(ctx->report.outputManager, out::kRouteToDataSet, items);
}

// Uses the same attribute list without a name, since the label here belongs to the data set and
// not to an output object.
void label_data_set(ProcContext* ctx, DataSet* dataSet, const char* label) {
    OutputAttr items[] = {counted_text_item(out::kLabel, label), address_item(out::kDataSet, dataSet)};
    output_call(ctx->report.outputManager, out::kLabelDataSet, items);
}

}  // namespace tavro
