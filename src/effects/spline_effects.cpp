// SPLINE effects: the spline options of an EFFECT statement, checked while
// the statements are counted and read into a SplineSpec when their records
// are filled; an effect given in parts (SEPARATE, SPLIT, multiscale knots)
// gets one record per part.
#include "effects/spline_effects.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "util/node_access.h"
#include "effects/constructed_build.h"
#include "effects/constructed_statement.h"
#include "generated/grammar_slots.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {

namespace es = slot::effect;
namespace ef = flag::effect;

// Besides being the default of DEGREE, this is the degree a natural cubic spline is forced to in
// resolve_options and spline_basis_count, so changing it changes both meanings.
constexpr std::int32_t kDefaultDegree = 3;
// Stands in for an omitted count in EQUAL and PERCENTILES, and also for a PERCENTILELIST that was
// given but holds no values.
constexpr std::int32_t kDefaultKnots = 3;
constexpr std::int32_t kDefaultEndScale = 7;

// Options that conflict, each resolved with a note (specReturnCode at least
// 4), in the order the notes are written.
struct Conflict {
    // One bit of the mask that resolve_options returns; zlevParseSpline tests it to decide whether
    // to write this row's message.
    std::uint32_t bit;
    Message message;
    bool named;  // the message takes the effect's name
};
// Row order is message order, whatever order resolve_options found the conflicts in. A new
// conflict needs both a free bit set there and a row here, or it is resolved without a note.
constexpr Conflict kConflicts[] = {
    {0x01, msg::effect::kNaturalCubicBasis, true},       {0x02, msg::effect::kPowerBasisMultiscale, false},
    {0x04, msg::effect::kPowerBasisKnotRange, false},    {0x08, msg::effect::kPowerBasisDataBoundary, false},
    {0x10, msg::effect::kPowerBasisListWithBoundary, false}, {0x20, msg::effect::kDataBoundaryKnotRange, false},
    {0x40, msg::effect::kBoundaryListKnotRange, false},  {0x80, msg::effect::kNaturalCubicDegree, true},
};

// Tells whether the list was written at all, not whether it has values: an empty list still counts
// as given, and the callers then fall back to kDefaultKnots.
bool percentile_list_given(const StatementNode* node) {
    const OptionSlot* s = statement_slot(node, es::kSplineKnotmethodPercentilelist);
    return s != nullptr && s->listPresent != 0;
}

// Returns a copy, so callers can sort and shorten the values while the statement's own list stays
// as it was; an absent list gives an empty vector.
std::vector<double> slot_values(const StatementNode* node, int slot) {
    const double* values = slot_numbers(node, slot);
    if (values == nullptr) return {};
    return std::vector<double>(values, values + slot_count(node, slot));
}

// Sorts the values and drops every repeat of a value beyond limit
// occurrences; true when any was dropped.
bool limit_repeats(std::vector<double>* values, std::int32_t limit) {
    // Sorting puts equal values next to each other, which the run count below relies on, and it
    // leaves the knots in ascending order for later users.
    std::sort(values->begin(), values->end());
    std::size_t kept = 0, run = 0;
    for (std::size_t i = 0; i < values->size(); ++i) {
        // Compacting in place does not disturb this comparison: kept is at most i, so element i -
        // 1 has either not been written or been written with its own value. With limit 2, {5, 1,
        // 5, 5} sorts to 1, 5, 5, 5 with runs 1, 1, 2, 3, and the last 5 is dropped.
        run = i > 0 && (*values)[i] == (*values)[i - 1] ? run + 1 : 1;
        if (static_cast<std::int32_t>(run) <= limit) (*values)[kept++] = (*values)[i];
    }
    const bool dropped = kept < values->size();
    values->resize(kept);
    return dropped;
}

// The first percentile outside 0..100, or null.
const double* percentile_out_of_range(const std::vector<double>& values) {
    for (const double& v : values) {
        // The pointer refers into the caller's vector, so it must be used before that vector is
        // changed or destroyed. The bounds 0 and 100 themselves are accepted.
        if (v < 0 || v > 100) return &v;
    }
    return nullptr;
}

// The options that need no list: what was given, with conflicts resolved;
// returns the conflict bits.
std::uint32_t resolve_options(const StatementNode* node, SplineSpec* s) {
    // Conflicts are only collected here and no message is written, which lets count_spline_records
    // run the same resolution without producing the notes a second time.
    std::uint32_t conflicts = 0;
    s->naturalCubic = statement_flag(node, ef::kSplineNaturalcubic) ? 1 : 0;
    s->split = statement_flag(node, ef::kSplineSplit) ? 1 : 0;
    // SPLIT implies SEPARATE, since a record for each basis function also needs a record for each
    // variable.
    s->separate = s->split != 0 || statement_flag(node, ef::kSplineSeparate) ? 1 : 0;
    s->degree = static_cast<std::int32_t>(slot_number(node, es::kSplineDegree, kDefaultDegree));
    s->knotMin = slot_number(node, es::kSplineKnotmin, missing_value());
    s->knotMax = slot_number(node, es::kSplineKnotmax, missing_value());
    s->knotMethod = static_cast<KnotMethod>(slot_number(node, es::kSplineKnotmethod, code_value(KnotMethod::Equal)));
    const auto given = static_cast<SplineBasis>(slot_number(node, es::kSplineBasis, 0));
    // A natural cubic spline wins over an explicit B-spline basis: the conflict is recorded, and
    // the chain below then falls through to the truncated power basis. With naturalCubic set the
    // basis therefore ends as TruncatedPower in each case.
    if (given == SplineBasis::BSpline && s->naturalCubic != 0) conflicts |= 0x01;
    if (given == SplineBasis::BSpline && s->naturalCubic == 0) s->basis = SplineBasis::BSpline;
    else if (given == SplineBasis::TruncatedPower || s->naturalCubic != 0) s->basis = SplineBasis::TruncatedPower;
    else s->basis = SplineBasis::BSpline;
    // When both flags are set, leaving out all powers takes precedence over leaving out just the
    // intercept.
    s->powerTerms = statement_flag(node, ef::kSplineBasisTpfNopowers) ? TruncatedPowers::None
                    : statement_flag(node, ef::kSplineBasisTpfNoint) ? TruncatedPowers::Powers
                                                                     : TruncatedPowers::InterceptAndPowers;
    s->dataBoundary = statement_flag(node, ef::kSplineDataboundary) ? 1 : 0;
    // Reads the limits at the moment of the call, so clearing them in the B-spline branch below
    // changes the answer of the next call.
    auto knotRange = [&] { return !is_missing(s->knotMin) || !is_missing(s->knotMax); };
    if (s->basis == SplineBasis::TruncatedPower) {
        // This must come before the knot method is used further down: once replaced by Equal, the
        // method takes its knot count from EQUAL or the default 3, reads no scales and does not
        // force separate.
        if (s->knotMethod == KnotMethod::Multiscale) {
            conflicts |= 0x02;
            s->knotMethod = KnotMethod::Equal;
        }
        if (knotRange()) conflicts |= 0x04;
        if (s->dataBoundary != 0) conflicts |= 0x08;
        // The list itself is kept; its values are from here on treated as plain knots without
        // boundary knots among them.
        if (s->knotMethod == KnotMethod::ListWithBoundary) {
            conflicts |= 0x10;
            s->knotMethod = KnotMethod::List;
        }
    } else {
        // Both cases drop the knot range, and the first that applies clears it, so at most one of
        // the two notes results. With a data boundary, a list with boundary and KNOTMIN all given,
        // 0x20 is set, the limits become missing and 0x40 is skipped.
        for (const auto& [bit, applies] : {std::pair{0x20u, s->dataBoundary != 0},
                                           std::pair{0x40u, s->knotMethod == KnotMethod::ListWithBoundary}}) {
            if (!applies || !knotRange()) continue;
            conflicts |= bit;
            s->knotMin = s->knotMax = missing_value();
        }
    }
    // Writing DEGREE=3 explicitly is no conflict; DEGREE=2 with a natural cubic spline is noted
    // and becomes 3. Later repeat limits use this resolved degree.
    if (s->naturalCubic != 0 && s->degree != kDefaultDegree) {
        conflicts |= 0x80;
        s->degree = kDefaultDegree;
    }
    // Fills in what depends on the final knot method. For methods with a list, knotCount is not
    // set here: it is known once repeats are dropped, in read_knot_lists or listed_knot_count.
    if (s->knotMethod == KnotMethod::Equal) {
        s->knotCount = static_cast<std::int32_t>(slot_number(node, es::kSplineKnotmethodEqual, kDefaultKnots));
    } else if (s->knotMethod == KnotMethod::Multiscale) {
        s->startScale = static_cast<std::int32_t>(slot_number(node, es::kSplineKnotmethodMultiscaleStartlevel, 0));
        s->endScale = static_cast<std::int32_t>(slot_number(node, es::kSplineKnotmethodMultiscaleEndscale, kDefaultEndScale));
        // Each scale has its own basis, so a multiscale spline is made in parts even when neither
        // SEPARATE nor SPLIT was written.
        s->separate = 1;
    } else if (s->knotMethod == KnotMethod::Percentiles && !percentile_list_given(node)) {
        s->percentileForm = PercentileForm::Count;
        s->knotCount = static_cast<std::int32_t>(slot_number(node, es::kSplineKnotmethodPercentiles, kDefaultKnots));
    }
    return conflicts;
}

// The methods whose knots come from the common knot list slot; PERCENTILES has a list slot of its
// own and is tested separately by the callers.
bool knot_list_method(KnotMethod m) {
    return m == KnotMethod::List || m == KnotMethod::RangeFractions || m == KnotMethod::ListWithBoundary;
}

// The number of knots that the lists give once repeats are limited, as the
// record filling will find it.
std::int32_t listed_knot_count(const StatementNode* node, const SplineSpec& s) {
    std::vector<double> values;
    if (knot_list_method(s.knotMethod)) {
        values = slot_values(node, es::kSplineKnotmethodList);
    } else if (s.knotMethod == KnotMethod::Percentiles && percentile_list_given(node)) {
        values = slot_values(node, es::kSplineKnotmethodPercentilelist);
        // Mirrors read_knot_lists, which switches an empty list to the count form with this many
        // knots.
        if (values.empty()) return kDefaultKnots;
    } else {
        return s.knotCount;
    }
    // The limit must be the same as in read_knot_lists. If the two differed, the number of records
    // counted for a split spline would no longer match the number make_parts fills.
    limit_repeats(&values, s.degree + 1);
    return static_cast<std::int32_t>(values.size());
}

// For conditions that were resolved and let processing go on: the message is written and the code
// raised to the warning level.
void note(ModelSpec* spec, Message message, std::initializer_list<MsgArg> args) {
    xpmlog(message, args);
    raise_constructed_code(spec, kExitWarning);
}

// Does not end the processing by itself: it writes the message, raises the code and hands back a
// nonzero status for the caller to return.
std::int32_t stop(ModelSpec* spec, Message message, std::initializer_list<MsgArg> args, std::int32_t status = 1) {
    xpmlog(message, args);
    raise_constructed_code(spec, kExitSetup);
    return status;
}

// The PERCENTILELIST of the first pass: range checked, sorted, repeats
// beyond degree + 1 dropped from the statement's own list. Its knot count,
// or -1 when the processing stops.
std::int32_t check_percentile_list(ModelSpec* spec, const ConstructedStatement& st, std::int32_t degree) {
    std::vector<double> values = slot_values(st.node, es::kSplineKnotmethodPercentilelist);
    if (const double* bad = percentile_out_of_range(values)) {
        // The status returned by stop is dropped because this function reports a knot count; -1
        // carries the failure to count_spline_records, which turns it into status 1.
        stop(spec, msg::effect::kPercentileRange, {MsgArg(*bad)});
        return -1;
    }
    if (values.empty()) {
        note(spec, msg::effect::kPercentileListEmpty, {});
        return kDefaultKnots;
    }
    if (limit_repeats(&values, degree + 1)) {
        note(spec, msg::effect::kRepeatedKnotsDropped, {MsgArg(st.name, st.nameLength), MsgArg(degree + 1)});
    }
    OptionSlot* list = &st.node->options[es::kSplineKnotmethodPercentilelist];
    // The shortened list fits in the statement's own storage because limit_repeats can only remove
    // values. The count must be updated along with it, or the filling pass would read stale values
    // at the end. That pass then finds no repeats left to note, unless the resolved degree is
    // lower than the one used here.
    std::copy(values.begin(), values.end(), static_cast<double*>(list->list));
    list->value.count = static_cast<std::int64_t>(values.size());
    return static_cast<std::int32_t>(values.size());
}

// Copies a list into the step's pool.
double* pool_copy(const std::vector<double>& values) {
    // An empty list gives null, so a reader must go by the knot count or test the pointer.
    if (values.empty()) return nullptr;
    auto* out = constructed_new<double>(static_cast<std::int64_t>(values.size()));
    std::copy(values.begin(), values.end(), out);
    return out;
}

// The knot lists of the record filling; 0, or the status that stops.
std::int32_t read_knot_lists(ModelSpec* spec, SplineSpec* s, const StatementNode* node, const char* name,
                             std::int32_t nameLength) {
    const bool listed = knot_list_method(s->knotMethod);
    // EQUAL, MULTISCALE and PERCENTILES with a count have nothing to read; their settings were
    // completed by resolve_options.
    if (!listed && !(s->knotMethod == KnotMethod::Percentiles && percentile_list_given(node))) return 0;
    std::vector<double> values =
        slot_values(node, listed ? es::kSplineKnotmethodList : es::kSplineKnotmethodPercentilelist);
    if (!listed) {
        // The range is checked again in the filling pass, where the failure is reported with
        // status 3 instead of 1.
        if (const double* bad = percentile_out_of_range(values)) return stop(spec, msg::effect::kPercentileRange,
                                                                             {MsgArg(*bad)}, 3);
        if (values.empty()) {
            note(spec, msg::effect::kPercentileListEmpty, {});
            // From here the spline is the same as one written with PERCENTILES(3): no percentile
            // array is attached, just the count.
            s->percentileForm = PercentileForm::Count;
            s->knotCount = kDefaultKnots;
            return 0;
        }
    }
    // A value may occur up to degree + 1 times: with degree 3, a fifth copy of the same knot is
    // dropped with a note.
    if (limit_repeats(&values, s->degree + 1)) {
        note(spec, msg::effect::kRepeatedKnotsDropped, {MsgArg(name, nameLength), MsgArg(s->degree + 1)});
    }
    s->knotCount = static_cast<std::int32_t>(values.size());
    (listed ? s->knotList : s->percentiles) = pool_copy(values);
    // Tested on the count after repeats are dropped, so a list that was long enough as written can
    // still fail. Degree 3 needs 6 values; those 6 give 6 - 3 + 1 = 4 functions in
    // spline_basis_count.
    if (s->knotMethod == KnotMethod::ListWithBoundary && s->basis == SplineBasis::BSpline && s->knotCount < 2 * s->degree) {
        return stop(spec, msg::effect::kBoundaryListTooShort, {MsgArg(s->degree), MsgArg(2 * s->degree)});
    }
    return 0;
}

// The name of one part: the statement's name, then the variable's name when
// the statement has several, the scale when there are several, and the
// basis function's number when the functions are split.
std::string part_name(const ConstructedStatement& st, const ClassVarRecord& variable, bool withVariable,
                      std::int32_t scale, bool withScale, std::int64_t function, bool withFunction) {
    // The explicit length is used because the name comes with its own length rather than relying
    // on a terminator. For a statement spl, variable x, scale 2 and first function, the full
    // result is spl_x_S2:1.
    std::string name(st.name, static_cast<std::size_t>(st.nameLength));
    if (withVariable && variable.variable != nullptr) {
        name += '_';
        name.append(variable.variable->name, static_cast<std::size_t>(variable.variable->nameLength));
    }
    if (withScale) name += "_S" + std::to_string(scale);
    // Functions are numbered from 0 in the code and from 1 in names.
    if (withFunction) name += ':' + std::to_string(function + 1);
    return name;
}

// A later part's own copy of the statement's SplineSpec.
SplineSpec* part_spline(const SplineSpec& statement) {
    // The assignment is shallow: the knot and percentile lists stay shared with the statement's
    // SplineSpec, so a part must not modify them. The cells for knot counts, knot arrays and scale
    // are replaced, because otherwise every part would write into the same ones.
    auto* copy = constructed_new<SplineSpec>(1);
    *copy = statement;
    copy->knotCounts = constructed_new<std::int32_t>(1);
    copy->knotArrays = constructed_new<double*>(1);
    // The first part may already have its scale cell when this copy is made; clearing the pointer
    // keeps a later part from sharing it. make_parts attaches a new cell for a multiscale spline.
    copy->scaleCell = nullptr;
    return copy;
}

// The records of a spline given in parts: per variable, scale and basis
// function, in that order.
std::int32_t make_parts(ModelSpec* spec, const ConstructedStatement& st, ConstructedEffect* records, std::int32_t first) {
    // The first part reuses this record, so the values the loops need are read from it up front.
    // Its positions, SplineSpec and variable count must have been set by fill_spline_records.
    ConstructedEffect& head = records[first];
    SplineSpec* spline = head.splineSpec;
    const std::int32_t variables = head.statementVarCount;
    const std::int32_t scales = spline->endScale - spline->startScale + 1;
    const bool multiscale = spline->knotMethod == KnotMethod::Multiscale;
    std::int32_t k = first;
    for (std::int32_t v = 0; v < variables; ++v) {
        const ClassVarRecord& variable = spec->variables[head.contPositions[v]];
        for (std::int32_t j = 0; j < scales; ++j) {
            const std::int32_t scale = spline->startScale + j;
            // Must follow the same rule as spline_record_count, which determined how many records
            // there are; a count of zero or less adds none in either place.
            const std::int64_t functions = spline_basis_count(*spline, scale);
            // Index of the first record of this variable and scale. All basis functions split from
            // the same group carry it, so they can be traced back to their common start.
            const std::int32_t group = k;
            for (std::int64_t l = 0; l < functions; ++l, ++k) {
                ConstructedEffect& rec = records[k];
                // Each suffix appears only where it is needed to tell parts apart: two variables,
                // two scales or two functions are the thresholds.
                const std::string name = part_name(st, variable, variables >= 2, scale, scales >= 2, l, functions >= 2);
                rec.name = constructed_copy_text(name.data(), static_cast<std::int32_t>(name.size()));
                rec.nameLength = static_cast<std::int32_t>(name.size());
                rec.effectType = ConstructedType::Spline;
                rec.contCount = 1;
                rec.splitPart = 1;
                rec.groupIndex = group;
                // The first record keeps its own position array and SplineSpec; the others point
                // into that array at their variable and get a copy of the spec. With contCount 1,
                // each record then sees a single variable.
                if (k != first) {
                    rec.firstOfStatement = 0;
                    rec.contPositions = head.contPositions + v;
                    rec.splineSpec = part_spline(*spline);
                }
                // Marks the second and later functions of a group, and stays 0 for the first
                // function of each variable and scale.
                rec.laterPart = spline->split != 0 && l >= 1 ? 1 : 0;
                if (multiscale) {
                    // The scale is kept outside the copied options since startScale and endScale
                    // still describe the whole statement's range in each part.
                    rec.splineSpec->scaleCell = constructed_new<std::int32_t>(1);
                    *rec.splineSpec->scaleCell = scale;
                }
            }
        }
    }
    // The total is known only after all the loops, so it is written to the records in a second
    // pass.
    for (std::int32_t r = first; r < k; ++r) records[r].recordTotal = k - first;
    return k - first;
}

}  // namespace

std::int64_t spline_basis_count(const SplineSpec& s, std::int32_t scale) {
    // Without a split, all basis functions of a variable and scale share one record, whatever
    // their number.
    if (s.split == 0) return 1;
    const std::int64_t d = s.naturalCubic != 0 ? kDefaultDegree : s.degree;
    // Scale 2 with degree 3 gives 3 + 4 + 1 = 8 functions. The clamp keeps the shift within what a
    // signed 64-bit value can hold.
    if (s.knotMethod == KnotMethod::Multiscale) return d + (std::int64_t{1} << std::clamp(scale, 0, 62)) + 1;
    // The boundary knots are part of the list here, so they reduce the count: 10 values with
    // degree 3 give 8 functions, while degree 0 gives 10.
    if (s.knotMethod == KnotMethod::ListWithBoundary && s.basis == SplineBasis::BSpline) {
        return d == 0 ? s.knotCount : s.knotCount - d + 1;
    }
    if (s.basis == SplineBasis::TruncatedPower) {
        // A natural cubic spline loses two knot functions and has one power term, the linear one,
        // instead of d. With 5 knots, powers and intercept it has 3 + 1 + 1 = 5 functions; an
        // ordinary cubic has 5 + 3 + 1 = 9.
        std::int64_t n = s.naturalCubic != 0 ? std::max(s.knotCount - 2, 0) : s.knotCount;
        if (s.powerTerms != TruncatedPowers::None) n += s.naturalCubic != 0 ? 1 : d;
        if (s.powerTerms == TruncatedPowers::InterceptAndPowers) n += 1;
        return n;
    }
    // The remaining case is a B-spline with interior knots: the defaults, degree 3 and 3 knots,
    // give 7 functions.
    return d + s.knotCount + 1;
}

std::int64_t spline_record_count(const SplineSpec& s, std::int32_t count) {
    if (s.separate == 0) return 1;
    std::int64_t perVariable = 0;
    for (std::int32_t scale = s.startScale; scale <= s.endScale; ++scale) {
        // Negative counts are held at 0 so that one scale cannot cancel the records of another.
        // Split, with degree 3 and scales 0 to 7, the sum is 8 * 4 + 255 = 287 records for each
        // variable; unsplit it is 8.
        perVariable += std::max<std::int64_t>(spline_basis_count(s, scale), 0);
    }
    return perVariable * count;
}

std::int32_t zlevParseSpline(ModelSpec* spec, SplineSpec* s, std::int32_t variableCount, StatementNode* statement,
                             const char* name, std::int32_t nameLength) {
    // The options must be resolved before anything else, since the array sizes, the list to read
    // and the repeat limit all depend on the result.
    const std::uint32_t conflicts = resolve_options(statement, s);
    for (const Conflict& c : kConflicts) {
        if ((conflicts & c.bit) == 0) continue;
        if (c.named) note(spec, c.message, {MsgArg(name, nameLength)});
        else note(spec, c.message, {});
    }
    // An effect kept in one record needs a knot count and knot array for each variable; in parts,
    // each record serves one variable and gets its own single cells from part_spline.
    const std::int32_t entries = s->separate != 0 ? 1 : variableCount;
    s->knotCounts = constructed_new<std::int32_t>(entries);
    s->knotArrays = constructed_new<double*>(entries);
    if (const std::int32_t status = read_knot_lists(spec, s, statement, name, nameLength)) return status;
    // Up to four equal knots pass the repeat limit, but a natural cubic spline accepts none. The
    // list is sorted by now, so comparing neighbours finds every duplicate.
    if (s->naturalCubic != 0 && s->knotList != nullptr) {
        for (std::int32_t i = 1; i < s->knotCount; ++i) {
            if (s->knotList[i] == s->knotList[i - 1]) return stop(spec, msg::effect::kNaturalCubicEqualKnots,
                                                                  {MsgArg(name, nameLength)});
        }
    }
    return 0;
}

// The knots k as written (EQUAL(n) or PERCENTILES(n) n, default 3; a list
// its length; MULTISCALE 0) give the basis functions b = k + DEGREE + 1, or
// b = k for a natural cubic spline (2 with fewer than 3 knots), less
// DEGREE + 1 without powers or 1 without the intercept; b below 1 stops. The
// record count follows from the options as the filling will resolve them.
std::int32_t count_spline_records(ModelSpec* spec, const ConstructedStatement& st, std::int32_t* records) {
    const StatementNode* node = st.node;
    // The method and degree are taken as written, before conflicts are resolved; the resolved
    // options are worked out separately below for the record count.
    const auto method = static_cast<KnotMethod>(slot_number(node, es::kSplineKnotmethod, code_value(KnotMethod::Equal)));
    const auto degree = static_cast<std::int32_t>(slot_number(node, es::kSplineDegree, kDefaultDegree));
    std::int64_t knots = 0;
    if (knot_list_method(method)) knots = slot_count(node, es::kSplineKnotmethodList);
    else if (method == KnotMethod::Percentiles && percentile_list_given(node)) knots = check_percentile_list(spec, st, degree);
    else if (method != KnotMethod::Multiscale) knots = static_cast<std::int64_t>(slot_number(node, es::kSplineKnotmethodEqual, kDefaultKnots));
    // The -1 of check_percentile_list: its message is already written and the code raised, so only
    // the status is left to return.
    if (knots < 0) return 1;
    if (method == KnotMethod::Multiscale) {
        const auto start = static_cast<std::int32_t>(slot_number(node, es::kSplineKnotmethodMultiscaleStartlevel, 0));
        const auto end = static_cast<std::int32_t>(slot_number(node, es::kSplineKnotmethodMultiscaleEndscale, kDefaultEndScale));
        // Equal levels are valid and give a single scale.
        if (start > end) {
            return stop(spec, msg::effect::kScaleOrder, {MsgArg(start), MsgArg(end), MsgArg(st.name, st.nameLength)});
        }
    }
    // With 3 knots and degree 3 this is 7; leaving out the powers makes it 3, leaving out just the
    // intercept 6.
    std::int64_t functions = knots + degree + 1;
    if (statement_flag(node, ef::kSplineNaturalcubic)) {
        functions = knots;
        if (knots < 3) {
            xpmlog(msg::effect::kNaturalCubicFewKnots);
            functions = 2;
        }
    }
    if (statement_flag(node, ef::kSplineBasisTpfNopowers)) functions -= degree + 1;
    else if (statement_flag(node, ef::kSplineBasisTpfNoint)) functions -= 1;
    // As the records will be made: with the options resolved and the knot
    // lists shortened.
    SplineSpec resolved{};
    // The conflict bits are ignored on purpose here: zlevParseSpline resolves the same options
    // again when the records are filled and writes the notes then.
    resolve_options(node, &resolved);
    resolved.knotCount = listed_knot_count(node, resolved);
    const std::int64_t count = spline_record_count(resolved, static_cast<std::int32_t>(st.variables.size()));
    // Two separate tests: functions is the number of basis functions from the options as written,
    // count the number of records from the resolved ones. An unsplit spline has a record count of
    // at least 1 for each variable even when it has no functions.
    if (functions < 1 || count < 1) return stop(spec, msg::effect::kNoBasisFunctions, {MsgArg(st.name, st.nameLength)});
    // Checked before the narrowing below, which would otherwise cut the 64-bit count down to a
    // wrong record number; the message gets the bytes that many records would take.
    if (count > INT32_MAX) {
        xmemmsg(count * static_cast<std::int64_t>(sizeof(ConstructedEffect)));
        xexit(kExitMemory, 0);
    }
    *records = static_cast<std::int32_t>(count);
    return 0;
}

// The first record holds every variable's analysis position and the
// statement's SplineSpec; a spline given in parts continues in make_parts.
std::int32_t fill_spline_records(ModelSpec* spec, DataSet* dataSet, const ConstructedStatement& st,
                                 ConstructedEffect* records, std::int32_t first, std::int32_t* made) {
    ConstructedEffect& head = records[first];
    const auto count = static_cast<std::int32_t>(st.variables.size());
    // These positions index spec->variables and are shared by all parts, which point into this
    // array rather than copying it.
    head.contPositions = numeric_positions(spec, dataSet, st, st.variables);
    if (head.contPositions == nullptr) return 1;
    head.contCount = count;
    auto* spline = constructed_new<SplineSpec>(1);
    // The spec is attached to the record only after it was read without error; on failure the
    // record is left without it and made is not set.
    if (const std::int32_t status = zlevParseSpline(spec, spline, count, st.node, st.name, st.nameLength)) return status;
    head.splineSpec = spline;
    head.statementVarCount = count;
    // One record covers all the variables and takes the plain statement name. Otherwise make_parts
    // names every part, including this first record, and lowers its contCount to 1.
    if (spline->separate == 0) {
        head.name = constructed_copy_text(st.name, st.nameLength);
        head.nameLength = st.nameLength;
        *made = 1;
        return 0;
    }
    *made = make_parts(spec, st, records, first);
    return 0;
}

}  // namespace tavro
