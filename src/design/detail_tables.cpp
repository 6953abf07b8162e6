/*
 * Prints the details of constructed effects as tables and factoids. zlevPrintEftDetails walks the
 * model's records, opens an output group for a statement that asks for details and hands its first
 * record to print_statement, which picks the printers by effect type. Level lists, polynomial
 * facts and lag facts are built here from the record; knots, basis columns, scaling and lag
 * designs go to separate zlevPrint routines. The functions after the unnamed namespace turn
 * variables into text and locate a spline's knots and scales among its split records.
 */
#include "design/detail_tables.h"

#include <algorithm>

#include "design/detail_output.h"
#include "tables/table_definition.h"
#include "host/services.h"

namespace tavro {

namespace {

namespace cap = msg::details;

constexpr std::int32_t kValuesRoom = 253;  // the longest values text, before a final "..."
constexpr std::int32_t kWidestValues = 50;  // the WD property's limit

void* caption(Message text) { return kvtmsg(text); }
void* caption(Message text, std::initializer_list<MsgArg> args) { return kvtmsgs(text, args); }

// The names of a MULTIMEMBER or COLLECTION effect's columns joined by its
// delimiter: a name that does not fit the room left becomes "..." and ends
// the text; a first name of more than the room gives no text.
std::string level_values_text(const ConstructedEffect& e) {
    std::string text;
    if (e.columnCount <= 0 || e.labels == nullptr || e.labelLengths == nullptr) return text;
    const std::int32_t first = e.labelLengths[0];
    // A first name of exactly 253 characters still fits, but leaves room 0, so a second column
    // turns into "...".
    if (first > kValuesRoom) return text;
    text.assign(e.labels[0], static_cast<std::size_t>(first));
    std::int32_t room = kValuesRoom - first;
    for (std::int32_t i = 1; i < e.columnCount; ++i) {
        text += e.delimiter;
        const std::int32_t length = e.labelLengths[i];
        // Each name is charged its length plus one for the delimiter, and at least one place must
        // remain. After a first name of 250 the room is 3: a name of 1 is added and leaves 1,
        // while a name of 2 gives "...". The delimiter is already in the text by then, so a
        // shortened list ends with it and the dots.
        if (length >= room - 1) {
            text += "...";
            break;
        }
        text.append(e.labels[i], static_cast<std::size_t>(length));
        room -= length + 1;
    }
    return text;
}

// "MMLevelInfo" or "CollectionLevelInfo": the number of columns and their
// names.
void print_level_table(OutputObject* manager, ConstructedEffect* e) {
    const bool multimember = e->effectType == ConstructedType::Multimember;
    const std::string values = level_values_text(*e);
    const auto length = static_cast<std::int32_t>(values.size());
    void* header = caption(multimember ? cap::kMultimemberCaption : cap::kCollectionCaption, {statement_arg(e)});
    OutputObject* data = detail_data_object(manager, multimember ? "MMLevelInfo" : "CollectionLevelInfo", header,
                                            caption(cap::kLevelsDescription));
    // The columns receive the addresses of levels and of the characters in values, while the row
    // is added only further down, so both locals stay in scope until the table is emitted.
    const std::int32_t levels = e->columnCount;
    add_column(data, integer_column("Levels", &levels, false));
    if (length > 0) add_column(data, text_column("Values", length, values.data()));
    // WD follows the text up to its limit: 12 characters give 12, 120 give 50, and 0 goes with a
    // table that has no Values column.
    set_detail_property(data, "WD", std::min(length, kWidestValues));
    OutputObject* table = start_detail_table(manager, data, "LevelInfo", header);
    add_detail_row(data);
    emit_detail_table(manager, data, table);
}

// The factoid of a POLYNOMIAL effect: its variables, degrees, terms and
// standardization.
void print_polynomial_details(OutputObject* manager, const ConstructedEffect* e) {
    const PolynomialSpec& p = *e->polySpec;
    OutputObject* f = open_detail_factoid(manager, "PolynomialDetails", caption(cap::kPolynomialCaption, {statement_arg(e)}),
                                          caption(cap::kPolynomialDescription));
    add_detail_fact(f, caption(cap::kPolyVariables), p.varCount);
    add_detail_fact(f, caption(cap::kPolyDegree), p.degree);
    // The monomial degree is shown only when it differs from the degree, as it would otherwise
    // repeat the line above.
    if (p.monomialDegree != p.degree) add_detail_fact(f, caption(cap::kPolyMonomialDegree), p.monomialDegree);
    add_detail_fact(f, caption(cap::kPolyTerms), p.termCount);
    if (p.standardize != PolyStandardize::None) {
        // Method and standardization are chosen by elimination: a method that is neither kind of
        // moments prints as range, and a standardization that is neither center nor scale prints
        // as both. A new enum value would fall into these last cases.
        const Message method = p.method == PolyScaleMethod::Moments           ? cap::kPolyMoments
                                    : p.method == PolyScaleMethod::WeightedMoments ? cap::kPolyWeightedMoments
                                                                                   : cap::kPolyRange;
        add_detail_fact_text(f, caption(cap::kPolyMethod), caption(method));
        const Message how = p.standardize == PolyStandardize::Center  ? cap::kPolyCenter
                                 : p.standardize == PolyStandardize::Scale ? cap::kPolyScale
                                                                           : cap::kPolyCenterScale;
        add_detail_fact_text(f, caption(cap::kPolyStandardize), caption(how));
    }
    close_detail_factoid(f);
}

// The factoid of a LAG effect: NLAG and its variables.
void print_lag_info(OutputObject* manager, const ModelSpec* spec, const ConstructedEffect* e) {
    const LagSpec& lag = *e->lagSpec;
    OutputObject* f = open_detail_factoid(manager, "LagInfo", caption(cap::kLagCaption, {statement_arg(e)}),
                                          caption(cap::kLagDescription));
    add_detail_fact(f, caption(cap::kLagNlag), lag.lagCount);
    add_detail_fact_text(f, caption(cap::kLagPeriod), variable_name_text(spec->classVars[lag.periodVar]));
    add_detail_fact_text(f, caption(cap::kLagVariable), variable_name_text(spec->classVars[lag.lagVar]));
    // roleVar indexes the model's variables, unlike the period, lag and WITHIN indices, which
    // point into classVars; -1 means that there is no role variable.
    if (lag.roleVar != -1) add_detail_fact_text(f, caption(cap::kLagRole), variable_name_text(spec->variables[lag.roleVar]));
    for (std::int32_t i = 0; i < lag.withinCount; ++i) {
        // A single WITHIN variable has a plain label; with several, the labels are numbered from
        // 1, so i = 0 prints as 1.
        void* label = lag.withinCount == 1 ? caption(cap::kLagWithin) : caption(cap::kLagWithinNumbered, {MsgArg(i + 1)});
        add_detail_fact_text(f, label, variable_name_text(spec->classVars[lag.withinVars[i]]));
    }
    close_detail_factoid(f);
}

// The SPLINE tables: the knots, then the basis columns in their own group.
void print_spline(OutputObject* manager, OutputObject* group, ModelSpec* spec, ConstructedEffect* e) {
    zlevPrintSplineKnots(manager, spec, e);
    // The basis group hangs under the statement's group, while the printers themselves get the
    // manager. It is closed on every path, also for a basis that has no printer here.
    OutputObject* basis = open_detail_group(group, literal_text("BasisDetails"), false, caption(cap::kBasisGroup), nullptr);
    if (e->splineSpec->basis == SplineBasis::BSpline) zlevPrintBSplineDetails(manager, spec, e);
    else if (e->splineSpec->basis == SplineBasis::TruncatedPower) zlevPrintTPFSplineDetails(manager, spec, e);
    close_detail_object(basis);
}

void print_statement(OutputObject* manager, OutputObject* group, ModelSpec* spec, ConstructedEffect* e) {
    switch (e->effectType) {
    case ConstructedType::Multimember:
    case ConstructedType::Collection: print_level_table(manager, e); break;
    case ConstructedType::Spline: print_spline(manager, group, spec, e); break;
    case ConstructedType::Polynomial:
        print_polynomial_details(manager, e);
        zlevPrintPolynomialScaling(manager, spec, e);
        break;
    case ConstructedType::Lag:
        print_lag_info(manager, spec, e);
        // detailsLevels selects one of the two lag tables; they are never both printed.
        if (e->lagSpec->detailsLevels != 0) zlevPrintLagDesignLevels(manager, e, spec);
        else zlevPrintLagDesign(manager, e, spec);
        break;
    // The caller has already opened the statement's group, so another effect type just leaves it
    // without tables.
    default: break;
    }
}

}  // namespace

std::string variable_name_of(const ClassVarRecord& v) {
    if (v.variable == nullptr) return {};
    return std::string(v.variable->name, static_cast<std::size_t>(v.variable->nameLength));
}

MsgArg variable_arg(const ClassVarRecord& v) {
    return v.variable != nullptr ? MsgArg(v.variable->name, v.variable->nameLength) : MsgArg("", 0);
}

// The format takes two arguments, the length and then the name; both fall back to an empty name
// when the record has no variable.
void* variable_name_text(const ClassVarRecord& v) {
    const std::int32_t length = v.variable != nullptr ? v.variable->nameLength : 0;
    return kvttxts("%*v", -1, {MsgArg(length), variable_arg(v)});
}

// At least 1, because spline_knots divides by this count.
std::int32_t statement_variables(const ConstructedEffect* first) {
    return std::max<std::int32_t>(1, first->statementVarCount);
}

// With fewer than two records, the one spec holds the knots of all variables, indexed by v. Split
// records lie variable by variable, each with its own knots at index 0: for 6 records and 2
// variables, perVariable is 3, and v = 1 with record = 2 reads first[5]. first must be the
// statement's first record, and record counts within one variable's block.
KnotRow spline_knots(const ConstructedEffect* first, std::int32_t v, std::int32_t record) {
    if (first->recordTotal < 2) return {first->splineSpec->knotArrays[v], first->splineSpec->knotCounts[v]};
    const std::int32_t perVariable = first->recordTotal / statement_variables(first);
    const SplineSpec* s = first[record + v * perVariable].splineSpec;
    return {s->knotArrays[0], s->knotCounts[0]};
}

// Steps past scale s: split effects use degree + 1 + 2^s records for it, others one. With degree
// 3, starting at record 0, scale 0 leads to 5, scale 1 to 11 and scale 2 to 19.
std::int32_t next_scale_record(const ConstructedEffect* first, std::int32_t record, std::int32_t s) {
    const SplineSpec& spec = *first->splineSpec;
    return record + (spec.split != 0 ? spec.degree + 1 + (1 << s) : 1);
}

// Walks the records in array order and prints, for the first record of
// every statement with DETAILS, its tables inside a group named by the
// statement, all inside the group "ConstructedEffectInfo".
void zlevPrintEftDetails(OutputObject* manager, ModelSpec* spec) {
    ConstructedEffect* records = spec->constructedEffects;
    const std::int32_t n = spec->constructedCount;
    // Checked before the outer group is opened, so a model without DETAILS produces no empty
    // group; the null test comes first because none_of reads the records.
    if (records == nullptr || std::none_of(records, records + n, [](const ConstructedEffect& e) { return e.details != 0; }))
        return;
    OutputObject* info = open_detail_group(manager, literal_text("ConstructedEffectInfo"), false, caption(cap::kInfoGroup), nullptr);
    for (std::int32_t i = 0; i < n; ++i) {
        ConstructedEffect* e = &records[i];
        // Later records of a statement are skipped, since its tables are printed once, from the
        // first record.
        if (e->firstOfStatement == 0 || e->details == 0) continue;
        void* name = kvttxts("%*s", -1, {MsgArg(e->groupNameLength), statement_arg(e)});
        OutputObject* group = open_detail_group(info, name, true, nullptr, "ConstructedEffect");
        print_statement(manager, group, spec, e);
        close_detail_object(group);
    }
    close_detail_object(info);
}

}  // namespace tavro
