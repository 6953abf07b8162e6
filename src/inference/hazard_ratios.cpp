// The hazard ratios of one HAZARDRATIO request after a fit.
#include "inference/hazard_ratios.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/constructed_effect.h"
#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/requests.h"
#include "design/contrast_rows.h"
#include "design/design_row.h"
#include "design/estimable_basis.h"
#include "host/message_sets.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/prefit_estimability.h"
#include "inference/profile_limits.h"
#include "linalg/dense/packed_matrix.h"
#include "prob/normal.h"

namespace tavro {

namespace {

constexpr double kLargestExponent = 709.782712893384;
constexpr double kTinyWeight = 1.491668147e-154;
constexpr double kEstimableTolerance = 1e-4;
constexpr std::int32_t kCodeLevels = -1;
constexpr std::int32_t kCodeAll = -2;
constexpr std::int32_t kCodeRef = -3;

// A missing exponent, or one at or above the bound, gives a missing result, so an overflowing
// ratio or limit is never reported as infinity.
double safe_exp(double x) { return !is_missing(x) && x < kLargestExponent ? std::exp(x) : missing_value(); }

// Works on a length, so the text needs no terminator; a text of blanks only becomes empty.
std::string trimmed(const char* text, std::size_t length) {
    while (length > 0 && text[length - 1] == ' ') --length;
    return std::string(text, length);
}

std::string variable_name(const VariableDescriptor* v) {
    return v != nullptr && v->name != nullptr ? std::string(v->name, static_cast<std::size_t>(v->nameLength)) : std::string();
}

// The reference level's position in the level list: the reference moves to
// the end of the list under the less-than-full-rank coding unless the order
// is kept.
std::int32_t reference_level(const ModelSpec* spec, const ClassVarRecord& v) {
    // With levels A, B, C and recorded reference 0, the less-than-full-rank coding without
    // keepOrder gives position 2. In the other cases the recorded position 0 is used, and one
    // outside the list falls back to the last level.
    if ((spec->flags & kSpecFullRank) == 0 && v.keepOrder == 0) return v.levelCount - 1;
    const auto r = static_cast<std::int32_t>(v.reference);
    return r >= 0 && r < v.levelCount ? r : v.levelCount - 1;
}

// The levels are blank-padded to a common width. The trimmed text serves both the row descriptions
// and the matching in level_of.
std::string level_text(const ClassVarRecord& v, std::int32_t k) {
    return trimmed(v.levels[k], static_cast<std::size_t>(std::max(v.levelNameWidth, 0)));
}

// What must be given a value with the variable of interest: per continuous
// variable and per CLASS variable, set when it shares an effect with it.
struct Flags {
    // Both vectors are indexed by 0-based position in the model's variable lists. A scan sets the
    // flags, build_settings clears those of the AT variables, and what remains set gets default
    // settings.
    std::vector<std::uint8_t> continuous;
    std::vector<std::uint8_t> classes;
};

bool holds(const std::int32_t* list, std::int32_t n, std::int32_t v) {
    for (std::int32_t i = 0; i < n; ++i)
        if (list[i] == v) return true;
    return false;
}

// Positions are not checked against the vectors, so fitted_effects must have sized them first.
void flag_all(Flags& f, const std::int32_t* cont, std::int32_t nc, const std::int32_t* cls, std::int32_t nk) {
    for (std::int32_t i = 0; i < nc; ++i) f.continuous[static_cast<std::size_t>(cont[i])] = 1;
    for (std::int32_t i = 0; i < nk; ++i) f.classes[static_cast<std::size_t>(cls[i])] = 1;
}

// The effects of the fitted model (effectStatus below '2'), with the flags
// cleared for a scan.
std::vector<const ModelEffect*> fitted_effects(const ProcContext* ctx, const ModelSpec* spec, Flags& f) {
    // This sizes and clears the flags, so it has to run before any flag is set; both scans call it
    // in their loop header, where it is evaluated once.
    f.continuous.assign(static_cast<std::size_t>(spec->variableCount), 0);
    f.classes.assign(static_cast<std::size_t>(spec->classVarCount), 0);
    std::vector<const ModelEffect*> effects;
    for (std::int32_t e = 0; e < spec->effectCount; ++e)
        if (ctx->model.effectStatus == nullptr || ctx->model.effectStatus[e] < '2') effects.push_back(&spec->effects[e]);
    return effects;
}

// The interaction scan: false when no effect of the fitted model holds v.
bool scan_interactions(const ProcContext* ctx, const ModelSpec* spec, bool classV, std::int32_t v, Flags& f) {
    bool found = false;
    for (const ModelEffect* effect : fitted_effects(ctx, spec, f)) {
        const ModelEffect& m = *effect;
        // The variable can enter an effect directly, through a constructed effect, or both ways.
        // The two cases are handled separately below, and both may set flags for the same effect.
        const bool own = classV ? holds(m.classComps, m.classCompCount, v) : holds(m.contComps, m.contCompCount, v);
        bool inConstructed = false;
        for (std::int32_t k = 0; k < m.constructedCompCount; ++k) {
            const ConstructedEffect& c = spec->constructedEffects[m.constructedComps[k]];
            inConstructed = inConstructed || (classV ? holds(c.classPositions, c.classCount, v) : holds(c.contPositions, c.contCount, v));
        }
        if (!own && !inConstructed) continue;
        found = true;
        // Flags the variables of the effect's constructed components except the one at position
        // skip. Passing -1 matches no position and so flags them all.
        const auto flag_constructed = [&](std::int32_t skip) {
            for (std::int32_t k = 0; k < m.constructedCompCount; ++k) {
                if (k == skip) continue;
                const ConstructedEffect& c = spec->constructedEffects[m.constructedComps[k]];
                flag_all(f, c.contPositions, c.contCount, c.classPositions, c.classCount);
            }
        };
        if (own) {
            // The effect's other components and every variable of its
            // constructed components; v itself only where it occurs again.
            std::int32_t occurrences = 0;
            const std::int32_t* list = classV ? m.classComps : m.contComps;
            const std::int32_t n = classV ? m.classCompCount : m.contCompCount;
            // For x*z, x occurs once and only z is flagged. For x*x, x occurs twice and is flagged
            // itself, because the ratio then depends on the value it starts from.
            for (std::int32_t i = 0; i < n; ++i) occurrences += list[i] == v ? 1 : 0;
            for (std::int32_t i = 0; i < m.contCompCount; ++i)
                if (classV || m.contComps[i] != v || occurrences > 1) f.continuous[static_cast<std::size_t>(m.contComps[i])] = 1;
            for (std::int32_t i = 0; i < m.classCompCount; ++i)
                if (!classV || m.classComps[i] != v || occurrences > 1) f.classes[static_cast<std::size_t>(m.classComps[i])] = 1;
            flag_constructed(-1);
        }
        for (std::int32_t k = 0; k < m.constructedCompCount; ++k) {
            const ConstructedEffect& c = spec->constructedEffects[m.constructedComps[k]];
            if (!(classV ? holds(c.classPositions, c.classCount, v) : holds(c.contPositions, c.contCount, v))) continue;
            const ConstructedType kind = c.effectType;
            const bool member = kind == ConstructedType::Multimember || kind == ConstructedType::Collection;
            // For a continuous variable, a spline or lag flags all its continuous variables, v
            // included, since the change over one unit depends on the base value. A polynomial
            // flags only its other variables, and a collection or multimember effect flags no
            // continuous one. CLASS variables of the constructed effect are flagged whatever its
            // type.
            if (!classV) {
                for (std::int32_t i = 0; i < c.contCount; ++i) {
                    const std::int32_t x = c.contPositions[i];
                    if (kind == ConstructedType::Spline || kind == ConstructedType::Lag ||
                        (kind == ConstructedType::Polynomial && x != v))
                        f.continuous[static_cast<std::size_t>(x)] = 1;
                }
                for (std::int32_t i = 0; i < c.classCount; ++i) f.classes[static_cast<std::size_t>(c.classPositions[i])] = 1;
            } else {
                // For a CLASS variable, the other CLASS variables are flagged. The continuous ones
                // are flagged too, unless the effect is a multimember or a collection.
                for (std::int32_t i = 0; i < c.classCount; ++i)
                    if (c.classPositions[i] != v) f.classes[static_cast<std::size_t>(c.classPositions[i])] = 1;
                if (!member)
                    for (std::int32_t i = 0; i < c.contCount; ++i) f.continuous[static_cast<std::size_t>(c.contPositions[i])] = 1;
            }
            // Whatever is crossed with the constructed effect modifies the ratio as well. In x
            // crossed with a spline of x, this also flags x through the effect's own list.
            flag_all(f, m.contComps, m.contCompCount, m.classComps, m.classCompCount);
            flag_constructed(k);
        }
    }
    // The variable of interest keeps its own value unless an effect holds it
    // more than once (x*x, a spline of x): then it is set like the others.
    return found;
}

// The interaction scan of the hazard ratios of the draws: only the model
// effects of two or more components are examined, and only their own
// component lists (constructed effects are not); in an effect whose list
// holds v, every other position of that list and every component of the
// other list is flagged. False when no such effect holds v; the request
// goes on all the same.
bool scan_own_lists(const ProcContext* ctx, const ModelSpec* spec, bool classV, std::int32_t v, Flags& f) {
    bool found = false;
    for (const ModelEffect* effect : fitted_effects(ctx, spec, f)) {
        const ModelEffect& m = *effect;
        // A single-component effect has nothing to interact with. For a variable that is only a
        // main effect the scan therefore returns false with no flags set, and
        // hazard_ratio_contrasts continues.
        if (m.contCompCount + m.classCompCount < 2) continue;
        const std::int32_t* list = classV ? m.classComps : m.contComps;
        const std::int32_t n = classV ? m.classCompCount : m.contCompCount;
        for (std::int32_t at = 0; at < n; ++at) {
            if (list[at] != v) continue;
            found = true;
            std::vector<std::uint8_t>& same = classV ? f.classes : f.continuous;
            std::vector<std::uint8_t>& other = classV ? f.continuous : f.classes;
            // Positions are compared, not variables: in x*x the pass at position 0 flags position
            // 1, which is x again, so x gets a held value.
            for (std::int32_t i = 0; i < n; ++i)
                if (i != at) same[static_cast<std::size_t>(list[i])] = 1;
            const std::int32_t* otherList = classV ? m.contComps : m.classComps;
            const std::int32_t otherCount = classV ? m.contCompCount : m.classCompCount;
            for (std::int32_t i = 0; i < otherCount; ++i) other[static_cast<std::size_t>(otherList[i])] = 1;
        }
    }
    return found;
}

// The default values of the continuous variables: the stratum means pooled
// with the strata's weight totals as weights (plain averages of the strata
// when the weights add to nothing).
std::vector<double> default_values(const ProcContext* ctx, const ModelSpec* spec) {
    const auto n = static_cast<std::size_t>(spec->variableCount);
    std::vector<double> sum(n, 0.0), plain(n, 0.0);
    double total = 0.0;
    std::int32_t strata = 0;
    // Weighted and plain sums are gathered side by side, so the fallback needs no second pass.
    // With weights 10 and 30 and means 2 and 4 the pooled value is (20 + 120) / 40 = 3.5, while
    // the plain average is 3. Strata without means add to neither sum nor to the total.
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) {
        if (s->variableMeans == nullptr) continue;
        ++strata;
        for (std::size_t i = 0; i < n; ++i) {
            sum[i] += s->weightTotal * s->variableMeans[i];
            plain[i] += s->variableMeans[i];
        }
        total += s->weightTotal;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // A total that is not above the tiny bound would make the division meaningless, so the
        // plain average is used. With no stratum that has means the value is 0.
        if (total > kTinyWeight) sum[i] /= total;
        else sum[i] = strata > 0 ? plain[i] / strata : 0.0;
    }
    return sum;
}

// One variable set for a group of rows: a continuous variable's values, or
// a CLASS variable's level positions.
struct Setting {
    // This flag decides which of the two vectors is filled; index is the 0-based position in the
    // matching model list. count() is the number of steps the setting adds to the combinations, so
    // an empty setting would leave none.
    bool classVariable;
    std::int32_t index;
    std::vector<double> values;   // continuous
    std::vector<std::int32_t> levels;  // CLASS
    std::size_t count() const { return classVariable ? levels.size() : values.size(); }
};

// The level of a quoted AT value: its text without leading blanks
// compared with each level's text without trailing blanks; -1 for none.
std::int32_t level_of(const ClassVarRecord& v, const char* text) {
    while (*text == ' ') ++text;
    // The comparison is exact apart from the outer blanks, so case counts, and the first matching
    // level wins.
    const std::string want = trimmed(text, std::strlen(text));
    for (std::int32_t k = 0; k < v.levelCount; ++k)
        if (level_text(v, k) == want) return k;
    return -1;
}

// ok turns false when an AT level is unknown. The message has been logged by then, and the caller
// must drop the request, as the settings are incomplete.
struct SettingsBuild {
    std::vector<Setting> settings;
    bool ok = true;
};

// The values that the flagged continuous variables are held at: the strata's
// pooled means, or, for the hazard ratios of the draws, the first stratum's.
std::vector<double> held_values(const ProcContext* ctx, const ModelSpec* spec, ContrastRules rules) {
    if (rules == ContrastRules::Classical) return default_values(ctx, spec);
    std::vector<double> values(static_cast<std::size_t>(spec->variableCount), 0.0);
    const StratumRecord* first = ctx->data.strata;
    // Without a first stratum, or without its means, the values stay 0.
    if (first != nullptr && first->variableMeans != nullptr) std::copy_n(first->variableMeans, values.size(), values.begin());
    return values;
}

// Settings are appended in a fixed order: AT variables as given, then flagged CLASS variables,
// then flagged continuous ones. That order is also the order of the names in the row descriptions,
// and it makes the last setting vary fastest in the combinations.
SettingsBuild build_settings(ProcContext* ctx, const ModelSpec* spec, const HazardRatioRequest* r, Flags& flags,
                             ContrastRules rules) {
    SettingsBuild out;
    // The values of all AT variables lie one after another in shared arrays, one for numbers and
    // one for quoted levels. The starts mark where the next variable's values begin, and the
    // counters tell how many variables have drawn on each array.
    std::int32_t numberStart = 0, levelStart = 0, numeric = 0, quoted = 0;
    for (std::int32_t k = 0; k < r->atVariableCount; ++k) {
        const std::int32_t ref = r->atRefs[k];
        Setting s;
        s.classVariable = ref < 0;
        s.index = ref < 0 ? -ref - 1 : ref - 1;
        const std::int32_t code = r->atCodes != nullptr ? r->atCodes[k] : 0;
        if (!s.classVariable) {
            // The AT values replace the default, so the flag is cleared; otherwise the variable
            // would get a second setting that overwrites this one.
            flags.continuous[static_cast<std::size_t>(s.index)] = 0;
            // The end positions sit at the odd places of the array. If places 1 and 3 hold 2 and
            // 5, the first variable takes numbers 0 and 1 and the second takes 2 to 4. If the
            // place is absent, the end equals the start and the setting is empty.
            const std::int32_t pair = 2 * numeric + 1;
            const std::int32_t end = r->atNumberEnds != nullptr && pair < r->atNumberEndCount ? r->atNumberEnds[pair] : numberStart;
            for (std::int32_t i = numberStart; i < end && i < r->atNumberCount; ++i) s.values.push_back(r->atNumbers[i]);
            numberStart = end;
            ++numeric;
        } else {
            flags.classes[static_cast<std::size_t>(s.index)] = 0;
            const ClassVarRecord& v = spec->classVars[s.index];
            // The reference and all-levels forms have no quoted values, so they leave levelStart
            // and quoted alone. Advancing these would shift the values of every later variable.
            if (code == kCodeRef) {
                s.levels.push_back(reference_level(spec, v));
            } else if (code == kCodeAll) {
                for (std::int32_t l = 0; l < v.levelCount; ++l) s.levels.push_back(l);
            } else if (code == kCodeLevels) {
                // The same layout as for the numbers, with its own counter, since only the
                // variables with quoted levels have entries here.
                const std::int32_t pair = 2 * quoted + 1;
                const std::int32_t end = r->atLevelEnds != nullptr && pair < r->atLevelEndCount ? r->atLevelEnds[pair] : levelStart;
                for (std::int32_t i = levelStart; i < end && i < r->atLevelCount; ++i) {
                    const char* text = r->atLevels[i] != nullptr ? r->atLevels[i] : "";
                    const std::int32_t l = level_of(v, text);
                    if (l < 0) {
                        const std::string name = variable_name(v.variable);
                        if (r->label == nullptr) {
                            xpmlog(msg::kHazardRatioAtLevelUnknown,
                                   {MsgArg(text), MsgArg(static_cast<int>(name.size())), MsgArg(name.c_str())});
                        } else {
                            xpmlog(msg::kHazardRatioAtLevelUnknownLabelled,
                                   {MsgArg(static_cast<int>(std::strlen(r->label))), MsgArg(r->label), MsgArg(text),
                                    MsgArg(static_cast<int>(name.size())), MsgArg(name.c_str())});
                        }
                        // The first unknown level ends the request; levels after it are not
                        // checked.
                        out.ok = false;
                        return out;
                    }
                    s.levels.push_back(l);
                }
                levelStart = end;
                ++quoted;
            }
        }
        out.settings.push_back(std::move(s));
    }
    // A CLASS variable that shares an effect with the variable of interest but has no AT values is
    // run through all its levels, giving a set of ratios for each.
    for (std::int32_t j = 0; j < spec->classVarCount; ++j) {
        if (flags.classes[static_cast<std::size_t>(j)] == 0) continue;
        Setting s{true, j, {}, {}};
        for (std::int32_t l = 0; l < spec->classVars[j].levelCount; ++l) s.levels.push_back(l);
        out.settings.push_back(std::move(s));
    }
    bool anyContinuous = false;
    for (std::uint8_t f : flags.continuous) anyContinuous = anyContinuous || f != 0;
    // The means are read only when some continuous variable still needs a value. Each such
    // variable gets one value, so it does not add to the number of combinations.
    if (anyContinuous) {
        const std::vector<double> defaults = held_values(ctx, spec, rules);
        for (std::int32_t i = 0; i < spec->variableCount; ++i) {
            if (flags.continuous[static_cast<std::size_t>(i)] == 0) continue;
            out.settings.push_back(Setting{false, i, {defaults[static_cast<std::size_t>(i)]}, {}});
        }
    }
    return out;
}

// Used for descriptions only. With "%g" a value shows six significant digits, 0.1234567 as
// 0.123457, while the calculation keeps the full number.
std::string format_g(double x, const char* format) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, x);
    return buf;
}

// The current values of the model variables and the design rows built
// from them.
class DesignPoint {
public:
    // The specification must not be null; hazard_ratio_contrasts checks this before it builds a
    // point. The vectors hold at least one element, so there is storage to pass on even for a
    // model without variables of one kind.
    explicit DesignPoint(ProcContext* ctx)
        : ctx_(ctx), spec_(ctx->levelBlock.modelSpec), p_(ctx->design.parameterCount),
          values_(static_cast<std::size_t>(std::max(spec_->variableCount, 1)), 0.0),
          levels_(static_cast<std::size_t>(std::max(spec_->classVarCount, 1)), 0) {}

    // Handed out by reference: callers change an entry in place and call design_row() again to see
    // the effect. The vectors are never resized, so references into them stay valid.
    std::vector<double>& values() { return values_; }
    std::vector<std::int32_t>& levels() { return levels_; }

    // Each call builds a new row from the current values, so an earlier row is unaffected by later
    // changes. The buffer has at least one element and is cut back to the parameter count at the
    // end.
    std::vector<double> design_row() {
        std::vector<double> row(static_cast<std::size_t>(std::max(p_, 1)), 0.0);
        tvgrgx(&ctx_->levelBlock, values_.data(), levels_.data(), row.data());
        row.resize(static_cast<std::size_t>(p_));
        return row;
    }

private:
    ProcContext* ctx_;
    const ModelSpec* spec_;
    std::int32_t p_;
    std::vector<double> values_;
    std::vector<std::int32_t> levels_;
};

// The statistics of the classical rows: exp(L'b) and its limits.
class RowMaker {
public:
    RowMaker(ProcContext* ctx, const CoxFit& fit, const HazardRatioRequest* r, HazardRatioResult* result)
        : ctx_(ctx), fit_(fit), r_(r), result_(result), spec_(ctx->levelBlock.modelSpec), p_(ctx->design.parameterCount) {
        // The two-sided normal quantile: alpha 0.05 asks for the point at 0.975, about 1.96.
        z_ = zprobit(1.0 - r->alpha / 2.0);
    }

    // One contrast L (as formed) with its description; reversed: the second
    // row of a PAIRWISE pair, whose profile limits may be the reciprocals of
    // the row before it.
    void add(std::vector<double> L, const std::string& description, bool classV, bool reversed) {
        // Only contrasts of CLASS variables under this coding are checked. One that is not
        // estimable is dropped without a row or a message.
        if (classV && glm_coded(spec_) && !estimable(L)) return;
        // After effect selection, the columns of effects left out of the fitted model are set to
        // zero. This comes before the coefficients are stored, so the row shows the zeros too.
        if (ctx_->model.selection != Selection::None && ctx_->model.effectStatus != nullptr) {
            for (std::int32_t e = 0; e < spec_->effectCount; ++e) {
                if (ctx_->model.effectStatus[e] != '2') continue;
                const ModelEffect& m = spec_->effects[e];
                std::fill(L.begin() + m.firstColumn, L.begin() + m.firstColumn + m.columnCount, 0.0);
            }
        }
        HazardRatioRow row;
        row.description = description;
        // Stored before the loop below clears further entries: the row keeps the coefficients of
        // parameters that are not estimated, while the sum and the limits work without them.
        row.coefficients = L;
        double s = 0.0;
        for (std::int32_t k = 0; k < p_; ++k) {
            // Clearing the other entries in L itself makes the quadratic form and the profile
            // limits use the same parameters as the ratio.
            if (ctx_->likelihood.paramStatus[k] == '1') s += L[static_cast<std::size_t>(k)] * fit_.beta[k];
            else L[static_cast<std::size_t>(k)] = 0.0;
        }
        row.hazardRatio = safe_exp(s);
        row.waldLower = row.waldUpper = row.robustLower = row.robustUpper = missing_value();
        row.plLower = row.plUpper = missing_value();
        // With s = 0.5, variance q = 0.04 and z = 1.96, d is 0.392 and the limits are exp(0.108) =
        // 1.114 and exp(0.892) = 2.440. A variance of zero or below gives d = 0, so both limits
        // equal the ratio. A missing one leaves the limits at the missing values set above.
        const auto wald = [&](const double* V, double* lower, double* upper) {
            double q = 0.0;
            zqform(V, p_, L.data(), 1, &q, nullptr, 0);
            if (is_missing(q)) return;  // a covariance that could not be formed: no limits
            const double d = q > 0.0 ? z_ * std::sqrt(q) : 0.0;
            *lower = safe_exp(s - d);
            *upper = safe_exp(s + d);
        };
        // The flags were set only where the matching covariance is present, so no null matrix
        // reaches the quadratic form.
        if (result_->modelLimits) wald(fit_.covariance, &row.waldLower, &row.waldUpper);
        if (result_->robustLimits) wald(fit_.robustCovariance, &row.robustLower, &row.robustUpper);
        if (result_->profileLimits) {
            // This relies on the emission order: the b vs a contrast comes directly after a vs b,
            // so the last stored row is its partner. The pointer is read before push_back, which
            // may move the rows.
            const HazardRatioRow* before = result_->rows.empty() ? nullptr : &result_->rows.back();
            if (reversed && r_->reciprocal != 0 && before != nullptr) {
                // The limits change places: if a vs b has 0.5 and 0.8, then b vs a has 1 / 0.8 =
                // 1.25 and 1 / 0.5 = 2. This also saves a second profile search.
                row.plLower = reciprocal(before->plUpper);
                row.plUpper = reciprocal(before->plLower);
            } else {
                double lower = 0.0, upper = 0.0;
                // The limits come back on the log scale and are exponentiated below, where a
                // missing one stays missing.
                tvgprof(ctx_, fit_, r_, L.data(), &lower, &upper);
                row.plLower = safe_exp(lower);
                row.plUpper = safe_exp(upper);
            }
        }
        result_->rows.push_back(std::move(row));
    }

private:
    // Missing, zero, negative and extremely small values give a missing result instead of a
    // division.
    static double reciprocal(double x) { return is_missing(x) || x < kTinyWeight ? missing_value() : 1.0 / x; }

    // Under the less-than-full-rank coding: L is estimable when L E = L
    // within 1e-4 of its largest coefficient (E the group's basis).
    bool estimable(const std::vector<double>& L) {
        PrefitPattern* pattern = prefit_pattern(ctx_);
        // Without a basis there is nothing to check against, and the contrast counts as estimable.
        if (pattern == nullptr || pattern->estimability == nullptr) return true;
        estimable_basis_restore(pattern->estimability);
        // The check works on a copy, so the caller's L, which is still needed for the ratio,
        // cannot be altered by it.
        std::vector<double> copy(L);
        ContrastRows rows{const_cast<ModelSpec*>(spec_), 1, copy.data()};
        std::int32_t flag = 0;
        return zlevcke(&rows, pattern->estimability, &flag, kEstimableTolerance) == 0;
    }

    ProcContext* ctx_;
    const CoxFit& fit_;
    const HazardRatioRequest* r_;
    HazardRatioResult* result_;
    const ModelSpec* spec_;
    std::int32_t p_;
    double z_ = 0.0;
};

// Both rows must have the same length; here they come from the same DesignPoint, which gives one
// entry per parameter.
std::vector<double> difference(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
    return d;
}

}  // namespace

// Forms the contrasts and hands them to emit one at a time, leaving the statistics to the caller.
// It returns false when the request gives no table: an unresolved variable, one not in the fitted
// model, or an unknown AT level. True does not promise rows, as there may be no combination or no
// usable unit.
bool hazard_ratio_contrasts(ProcContext* ctx, const HazardRatioRequest* r, ContrastRules rules,
                            const std::function<void(HazardContrast&&)>& emit) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec == nullptr || r->variableRef == 0) return false;
    const bool classV = r->variableRef < 0;
    // Undoes the shift made in the preparation: reference 3 is continuous variable 2, and -3 is
    // CLASS variable 2.
    const std::int32_t v = classV ? -r->variableRef - 1 : r->variableRef - 1;
    const std::string name = classV ? variable_name(spec->classVars[v].variable) : variable_name(spec->variables[v].variable);
    Flags flags;
    // The result of the scan is ignored here on purpose of the rules: a variable without
    // interactions still gets its ratios, with no other variable set.
    if (rules == ContrastRules::Bayesian) {
        scan_own_lists(ctx, spec, classV, v, flags);
    } else if (!scan_interactions(ctx, spec, classV, v, flags)) {
        if (r->label != nullptr) {
            xpmlog(msg::kHazardRatioNotInModelLabelled,
                   {MsgArg(static_cast<int>(name.size())), MsgArg(name.c_str()), MsgArg(static_cast<int>(std::strlen(r->label))),
                    MsgArg(r->label)});
        } else {
            xpmlog(msg::kHazardRatioNotInModel, {MsgArg(static_cast<int>(name.size())), MsgArg(name.c_str())});
        }
        return false;
    }
    SettingsBuild build = build_settings(ctx, spec, r, flags, rules);
    if (!build.ok) return false;
    const std::vector<Setting>& settings = build.settings;
    // An empty setting allows no combination at all. Leaving now also keeps the loop below from
    // reading element 0 of an empty vector.
    for (const Setting& s : settings)
        if (s.count() == 0) return true;
    DesignPoint point(ctx);
    const auto add = [&](std::vector<double> L, std::string description, bool reversed) {
        emit(HazardContrast{std::move(L), std::move(description), classV, reversed});
    };
    // One counter per setting, together naming the current combination; all start at the first
    // value.
    std::vector<std::size_t> position(settings.size(), 0);
    for (;;) {
        // Everything is reset for each combination, as the CLASS rows leave their last level
        // behind. Variables without a setting stay at 0, including the variable of interest unless
        // it was given or flagged.
        std::fill(point.values().begin(), point.values().end(), 0.0);
        std::fill(point.levels().begin(), point.levels().end(), 0);
        std::string at;
        for (std::size_t k = 0; k < settings.size(); ++k) {
            const Setting& s = settings[k];
            if (s.classVariable) {
                const ClassVarRecord& cv = spec->classVars[s.index];
                const std::int32_t l = s.levels[position[k]];
                point.levels()[static_cast<std::size_t>(s.index)] = l;
                ((at += ' ') += variable_name(cv.variable)) += '=';
                at += level_text(cv, l);
            } else {
                const double x = s.values[position[k]];
                point.values()[static_cast<std::size_t>(s.index)] = x;
                ((at += ' ') += variable_name(spec->variables[s.index].variable)) += '=';
                at += format_g(x, "%g");
            }
        }
        const std::string suffix = at.empty() ? std::string() : " At" + at;
        if (!classV) {
            for (std::int32_t u = 0; u < r->unitCount; ++u) {
                const double unit = r->units[u];
                // A unit of zero would compare a point with itself and always give a ratio of 1,
                // so it yields no row.
                if (unit == 0.0) continue;
                // A reference into the point, so assigning x changes what design_row() builds.
                // With base 40 and unit 5 the rows are taken at 40 and 45: the difference is 5 in
                // the column of x, and 45 * 45 - 40 * 40 = 425 in that of x*x.
                double& x = point.values()[static_cast<std::size_t>(v)];
                const double base = x;
                const std::vector<double> A = point.design_row();
                x = base + unit;
                const std::vector<double> B = point.design_row();
                x = base;  // the next unit starts from the same base point
                add(difference(B, A), name + " Unit=" + format_g(unit, "%g") + suffix, false);
            }
        } else {
            const ClassVarRecord& cv = spec->classVars[v];
            std::int32_t& level = point.levels()[static_cast<std::size_t>(v)];
            // Changes the level in the shared point and leaves it there, so each row has to be
            // requested with its own level.
            const auto row_at = [&](std::int32_t l) {
                level = l;
                return point.design_row();
            };
            const auto text = [&](std::int32_t a, std::int32_t b) {
                return name + " " + level_text(cv, a) + " vs " + level_text(cv, b) + suffix;
            };
            // With three levels, diff 0 gives two rows against the reference, 2 gives all six
            // ordered pairs, and any other value gives the three pairs with a before b.
            if (r->diff == 0) {
                const std::int32_t ref = reference_level(spec, cv);
                const std::vector<double> R = row_at(ref);
                for (std::int32_t j = 0; j < cv.levelCount; ++j) {
                    if (j == ref) continue;
                    add(difference(row_at(j), R), text(j, ref), false);
                }
            } else {
                for (std::int32_t a = 0; a < cv.levelCount; ++a) {
                    for (std::int32_t b = a + 1; b < cv.levelCount; ++b) {
                        const std::vector<double> A = row_at(a);
                        const std::vector<double> B = row_at(b);
                        add(difference(A, B), text(a, b), false);
                        // Must follow its partner at once, since RowMaker::add takes the profile
                        // limits from the row just before it.
                        if (r->diff == 2) add(difference(B, A), text(b, a), true);
                    }
                }
            }
        }
        // The next combination: the last setting moves first.
        std::size_t k = settings.size();
        // Counts like an odometer. With settings of 2 and 3 values the positions run (0,0), (0,1),
        // (0,2), (1,0), (1,1), (1,2); a carry out of the first setting means that all six are
        // done.
        while (k > 0) {
            --k;
            if (++position[k] < settings[k].count()) break;
            position[k] = 0;
            if (k == 0) return true;
        }
        // Without settings the loop above does not run, and the single pass just made is the whole
        // result; without this return the outer loop would not end.
        if (settings.empty()) return true;
    }
}

// Decides which limits apply, then lets hazard_ratio_contrasts drive a RowMaker that appends to
// the result. Alpha 0.05 gives a confidence of 95.
HazardRatioResult hazard_ratios_of(ProcContext* ctx, const CoxFit& fit, const HazardRatioRequest* r) {
    HazardRatioResult result;
    result.confidence = (1.0 - r->alpha) * 100.0;
    const RiskLimits limits = r->limitTypes;
    const CovarianceOptions options = ctx->options.covarianceOptions;
    const bool wald = has_any(limits, RiskLimits::Wald);
    // The sandwich option replaces the model-based Wald limits unless the model-based ones are
    // requested too, in which case both are given. A covariance that the fit lacks turns its
    // limits off.
    const bool modelBased =
        !has_any(options, CovarianceOptions::Sandwich) || has_any(options, CovarianceOptions::ModelBased);
    result.modelLimits = wald && modelBased && fit.covariance != nullptr;
    result.robustLimits =
        wald && has_any(options, CovarianceOptions::Sandwich) && fit.robustCovariance != nullptr;
    result.profileLimits = has_any(limits, RiskLimits::Profile);
    // The maker keeps a pointer to result and reads its limit flags for each row, so the flags
    // have to be set before the first contrast is added.
    RowMaker maker(ctx, fit, r, &result);
    result.table = hazard_ratio_contrasts(ctx, r, ContrastRules::Classical, [&](HazardContrast&& c) {
        maker.add(std::move(c.L), c.description, c.classVariable, c.reversed);
    });
    return result;
}

}  // namespace tavro
