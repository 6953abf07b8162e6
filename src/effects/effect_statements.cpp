// The EFFECT statements of a step: each becomes one or more constructed
// effects of a model record.
#include "effects/effect_statements.h"

#include <cstring>
#include <vector>

#include "common/current_step.h"
#include "util/node_access.h"
#include "effects/class_lists.h"
#include "effects/constructed_build.h"
#include "effects/constructed_statement.h"
#include "generated/grammar_slots.h"
#include "host/proc_instance.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {

namespace es = slot::effect;
namespace ef = flag::effect;

// DETAILS is one flag for every type.
constexpr int kDetailsFlag = ef::kMultimemberDetails;
// The fill code tests this one flag without looking at the statement's type. The build therefore
// has to fail if the types' flag numbers ever part.
static_assert(kDetailsFlag == ef::kCollectionDetails && kDetailsFlag == ef::kSplineDetails &&
              kDetailsFlag == ef::kPolyDetails && kDetailsFlag == ef::kLagDetails);
// details_delimiter reads the multimember slot whatever the type, so a collection's delimiter is
// found there just because the two slot numbers agree.
static_assert(es::kMultimemberDetailsDelimiter == es::kCollectionDetailsDelimiter);

// The comparison covers seven bytes, with the blank after the word, so a longer word that merely
// begins with EFFECT does not match. The word field must hold at least seven readable bytes.
bool is_effect_statement(const StatementNode* node) {
    return node->programStatement == 0 && std::memcmp(node->word, "EFFECT ", 7) == 0;
}

// The variable slots of an EFFECT statement.
constexpr int kVariableSlots[] = {es::kVariables, es::kMultimemberWeight, es::kLagWithin, es::kLagPeriod,
                                  es::kLagDesignrole};

// Every name of the statement's variable lists must be a data-set variable:
// message 174/6 for each that is not.
bool variables_known(ModelSpec* spec, const StatementNode* node) {
    bool known = true;
    // The slots are walked to the end even after a failure, so one run reports each unknown name.
    // The return code is raised once, after the loops.
    for (const int k : kVariableSlots) {
        const std::int32_t* numbers = slot_variables(node, k);
        char* const* names = slot_names(node, k);
        for (std::int64_t i = 0; i < slot_count(node, k); ++i) {
            // A number of 1 or more is a resolved data-set variable. Anything lower means the name
            // was not found.
            if (numbers[i] >= 1) continue;
            const auto length = static_cast<std::int32_t>(std::strlen(names[i]));
            xpmlog(msg::effect::kVariableNotFound, {MsgArg(length), MsgArg(names[i])});
            known = false;
        }
    }
    if (!known) raise_constructed_code(spec, kExitSetup);
    return known;
}

// First pass over one statement: its number of records, and whether its
// LAG effect needs a subject tree. 0, or 1 when the processing stops.
std::int32_t count_statement(ModelSpec* spec, const ConstructedStatement& st, std::int32_t* records, bool* lagGroup) {
    // This test comes before anything else because later code takes the first variable without
    // checking, as fill_lag does with st.variables[0].
    if (slot_count(st.node, es::kVariables) == 0) {
        xpmlog(msg::effect::kNoVariables, {MsgArg(st.name, st.nameLength)});
        raise_constructed_code(spec, kExitRefused);
        return 1;
    }
    if (!variables_known(spec, st.node)) return 1;
    *records = 1;
    *lagGroup = false;
    // Multimember and collection effects take the default branch and keep the single record set
    // above. A spline count can itself fail, so its status is passed on in place of 0.
    switch (st.type) {
    case ConstructedType::Spline: return count_spline_records(spec, st, records);
    case ConstructedType::Polynomial: *records = count_polynomial_records(st); break;
    // The condition must stay the same as the one in fill_lag that stores into the group array.
    // The array gets its size from this count, so a difference would overrun it or leave cells
    // unfilled. WITHIN with two names and no DESIGNROLE counts; WITHIN with one name does not.
    case ConstructedType::Lag:
        *lagGroup = slot_count(st.node, es::kLagWithin) >= 2 || slot_present(st.node, es::kLagDesignrole);
        break;
    default: break;
    }
    return 0;
}

// Messages (variable, effect) for each refused variable; false when there
// was any, with specReturnCode raised to 1012.
bool accept_variables(ModelSpec* spec, DataSet* dataSet, const ConstructedStatement& st,
                      const std::vector<std::int32_t>& refused, Message message) {
    for (const std::int32_t v : refused) {
        const std::string_view name = constructed_variable_name(dataSet, v);
        xpmlog(message,
               {MsgArg(name.data(), static_cast<std::int64_t>(name.size())), MsgArg(st.name, st.nameLength)});
    }
    // An empty list is the success case and leaves the return code alone, so callers can pass
    // their refusal list without testing it first.
    if (refused.empty()) return true;
    raise_constructed_code(spec, kExitSetup);
    return false;
}

// The analysis-variable positions of the variables (absent ones appended);
// the appended variables that are not numeric go to refused.
std::int32_t* analysis_positions(ModelSpec* spec, DataSet* dataSet, const std::vector<std::int32_t>& variables,
                                 std::vector<std::int32_t>* refused) {
    // No variables gives a null array; the callers set a count of 0 beside it.
    if (variables.empty()) return nullptr;
    // zlevAddContVars gets a writable array whose entries are read back after the call, so it
    // works on a copy and the caller's list stays as it was.
    std::vector<std::int32_t> work = variables;
    auto* positions = constructed_new<std::int32_t>(static_cast<std::int64_t>(work.size()));
    if (zlevAddContVars(dataSet, spec, static_cast<std::int32_t>(work.size()), work.data(), positions) != 0) {
        // After a nonzero return, the entries of work that are still nonzero are the refused
        // variables; zero entries are passed over.
        for (const std::int32_t v : work) {
            if (v != 0) refused->push_back(v);
        }
    }
    return positions;
}

// Copies the vector into storage from constructed_new, because the records keep the pointer after
// the local vector is gone. An empty vector gives null, so readers must go by the count stored
// beside it.
std::int32_t* int_array(const std::vector<std::int32_t>& values) {
    if (values.empty()) return nullptr;
    auto* out = constructed_new<std::int32_t>(static_cast<std::int64_t>(values.size()));
    std::memcpy(out, values.data(), values.size() * sizeof(std::int32_t));
    return out;
}

// The statement's name pointer belongs to the grammar slot, so the record gets a copy of its own.
// fill_statement may later use this same copy as the group name.
void name_record(ConstructedEffect& rec, const ConstructedStatement& st) {
    rec.name = constructed_copy_text(st.name, st.nameLength);
    rec.nameLength = st.nameLength;
}

// Fills one record from CLASS variables and optional weights. The checks run in a fixed order: the
// weight count, then CLASS membership, then numeric weights. The first one that fails raises the
// return code and ends the statement with 1.
std::int32_t fill_multimember(ModelSpec* spec, DataSet* dataSet, const ConstructedStatement& st, ConstructedEffect& rec) {
    rec.noEffect = statement_flag(st.node, ef::kMultimemberNoeffect) ? 1 : 0;
    rec.stdize = statement_flag(st.node, ef::kMultimemberStdize) ? 1 : 0;
    name_record(rec, st);
    const std::vector<std::int32_t> weights = constructed_slot_numbers(st.node, es::kMultimemberWeight);
    // Weights pair with variables by place, so the counts must agree. The comparison uses the
    // variable list after its repeats were removed. An absent weight slot skips the test and
    // leaves contCount at 0.
    if (slot_present(st.node, es::kMultimemberWeight) && weights.size() != st.variables.size()) {
        xpmlog(msg::effect::kWeightCount, {MsgArg(st.name, st.nameLength)});
        raise_constructed_code(spec, kExitSetup);
        return 1;
    }
    std::vector<std::int32_t> positions, notClass;
    for (const std::int32_t v : st.variables) {
        const std::int32_t at = zlevPosOnClassList(spec, v);
        if (at < 0) notClass.push_back(v);
        // Positions of -1 are stored here too. They do no harm because the check after the loop
        // returns before any position is used as an index.
        positions.push_back(at);
    }
    if (!accept_variables(spec, dataSet, st, notClass, msg::effect::kMultimemberNotClass)) return 1;
    rec.classCount = static_cast<std::int32_t>(positions.size());
    rec.classPositions = int_array(positions);
    // This must follow the CLASS check, since a position of -1 would index in front of classVars.
    for (const std::int32_t at : positions) spec->classVars[at].constructedMember = 1;
    std::vector<std::int32_t> refused;
    rec.contCount = static_cast<std::int32_t>(weights.size());
    rec.contPositions = analysis_positions(spec, dataSet, weights, &refused);
    if (!accept_variables(spec, dataSet, st, refused, msg::effect::kVariableNotNumeric)) return 1;
    // Reserves one pointer per CLASS variable; the maps themselves are not built in this function.
    rec.levelMaps = constructed_new<void*>(rec.classCount);
    return 0;
}

// Splits the variables in two: those on the CLASS list go in by their position there, and the rest
// must be numeric and go to the analysis list. With a and b at CLASS positions 0 and 2 and x on
// neither list, the variables a x b give classPositions 0, 2 and one continuous position for x.
std::int32_t fill_collection(ModelSpec* spec, DataSet* dataSet, const ConstructedStatement& st, ConstructedEffect& rec) {
    name_record(rec, st);
    std::vector<std::int32_t> classPositions, others;
    for (const std::int32_t v : st.variables) {
        const std::int32_t at = zlevPosOnClassList(spec, v);
        if (at >= 0) classPositions.push_back(at);
        else others.push_back(v);
    }
    rec.classCount = static_cast<std::int32_t>(classPositions.size());
    rec.classPositions = int_array(classPositions);
    std::vector<std::int32_t> refused;
    rec.contCount = static_cast<std::int32_t>(others.size());
    rec.contPositions = analysis_positions(spec, dataSet, others, &refused);
    return accept_variables(spec, dataSet, st, refused, msg::effect::kCollectionNotNumeric) ? 0 : 1;
}

// The variable's CLASS position; a variable not yet on the list is
// appended with reference coding.
std::int32_t class_position_adding(ModelSpec* spec, DataSet* dataSet, std::int32_t variable) {
    std::int32_t at = zlevPosOnClassList(spec, variable);
    // A variable that is already listed keeps the coding it has; reference coding is set just for
    // one appended here.
    if (at >= 0) return at;
    zlevAddToClassList(dataSet, spec, 1, &variable);
    // The single new entry is the last one: if the list grows from 3 to 4 entries, its position is
    // 3.
    at = spec->classVarCount - 1;
    spec->classVars[at].coding = ClassCoding::Reference;
    return at;
}

// A LAG effect; lagGroup receives its LagSpec when it needs a subject tree.
std::int32_t fill_lag(ModelSpec* spec, DataSet* dataSet, const ConstructedStatement& st, ConstructedEffect& rec,
                      LagSpec*** lagGroup) {
    name_record(rec, st);
    auto* lag = constructed_new<LagSpec>(1);
    rec.lagSpec = lag;
    // Without NLAG= the effect has one lag.
    lag->lagCount = static_cast<std::int32_t>(slot_number(st.node, es::kLagNlag, 1));
    const std::vector<std::int32_t> within = constructed_slot_numbers(st.node, es::kLagWithin);
    lag->withinCount = static_cast<std::int32_t>(within.size());
    // PERIOD is tested before WITHIN, so a statement that lacks both gets the PERIOD message
    // alone. The test must precede the lines below, which take element 0 of the PERIOD list.
    const Message missing = !slot_present(st.node, es::kLagPeriod) ? msg::effect::kLagWithoutPeriod
                            : within.empty()                     ? msg::effect::kLagWithoutWithin
                                                                 : Message();
    if (!missing.empty()) {
        xpmlog(missing, {MsgArg(st.name, st.nameLength)});
        raise_constructed_code(spec, kExitSetup);
        return 1;
    }
    lag->periodVar = class_position_adding(spec, dataSet, constructed_slot_numbers(st.node, es::kLagPeriod)[0]);
    lag->withinVars = constructed_new<std::int32_t>(lag->withinCount);
    // Despite the field names, withinVars, periodVar and lagVar hold CLASS list positions, not
    // data-set variable numbers.
    for (std::size_t i = 0; i < within.size(); ++i) lag->withinVars[i] = class_position_adding(spec, dataSet, within[i]);
    const bool role = slot_present(st.node, es::kLagDesignrole);
    // Stores the spec in the next free cell and moves the caller's cursor on, so groups stand in
    // statement order. When no statement needs a tree the cursor is null, and this branch is not
    // reached.
    if (within.size() >= 2 || role) *(*lagGroup)++ = lag;
    // Unlike the PERIOD and WITHIN variables, the lagged variable is not appended to the CLASS
    // list; it must be there by now. Just the first variable of the statement is used.
    const std::int32_t lagged = zlevPosOnClassList(spec, st.variables[0]);
    if (!accept_variables(spec, dataSet, st, lagged < 0 ? st.variables : std::vector<std::int32_t>{},
                          msg::effect::kLagNotClass)) {
        return 1;
    }
    // Position 0 is a real analysis variable, so -1 stands for no design role.
    lag->roleVar = -1;
    if (role) {
        std::vector<std::int32_t> refused;
        const std::int32_t* at = analysis_positions(spec, dataSet, constructed_slot_numbers(st.node, es::kLagDesignrole), &refused);
        if (!accept_variables(spec, dataSet, st, refused, msg::effect::kVariableNotNumeric)) return 1;
        lag->roleVar = at[0];
        // The control subject set exists just when there is a role variable; otherwise this
        // function does not assign the pointer.
        lag->controlSubjects = constructed_new<SubjectSet>(1);
    }
    lag->detailsLevels = statement_flag(st.node, ef::kLagDetailsLevels) ? 1 : 0;
    rec.classCount = 1;
    rec.classPositions = int_array({lagged});
    lag->lagVar = lagged;
    return 0;
}

// The DETAILS delimiter: the one character of DELIMITER=, or blank.
char details_delimiter(const ConstructedStatement& st) {
    const char* text = slot_text(st.node, es::kMultimemberDetailsDelimiter);
    // Without DETAILS the delimiter text is ignored, even one of a wrong length, and no message is
    // written.
    if (!statement_flag(st.node, kDetailsFlag) || text == nullptr) return ' ';
    const std::size_t length = std::strlen(text);
    if (length == 1) return text[0];
    const Message message = length == 0 ? msg::effect::kDelimiterEmpty : msg::effect::kDelimiterTooLong;
    // A wrong length is reported but does not raise the return code or stop the statement. A
    // two-character text such as "ab" goes on with 'a'.
    xpmlog(message, {MsgArg(st.name, st.nameLength)});
    return length == 0 ? ' ' : text[0];
}

// Second pass over one statement from record first on; made receives the
// number of records it gave.
std::int32_t fill_statement(ModelSpec* spec, DataSet* dataSet, const ConstructedStatement& st, ConstructedEffect* records,
                            std::int32_t first, std::int32_t* made, LagSpec*** lagGroup) {
    // The array was allocated in full before the second pass, so this reference stays good while
    // the spline and polynomial code fills the records after it.
    ConstructedEffect& rec = records[first];
    rec.effectType = st.type;
    rec.firstOfStatement = 1;
    // The count stays 0 until the fill succeeds and is then set on the statement's first record.
    rec.statementRecordCount = 0;
    rec.details = statement_flag(st.node, kDetailsFlag) ? 1 : 0;
    *made = 1;
    std::int32_t status = 0;
    switch (st.type) {
    case ConstructedType::Multimember: status = fill_multimember(spec, dataSet, st, rec); break;
    case ConstructedType::Collection: status = fill_collection(spec, dataSet, st, rec); break;
    case ConstructedType::Spline: status = fill_spline_records(spec, dataSet, st, records, first, made); break;
    case ConstructedType::Polynomial: status = fill_polynomial_records(spec, dataSet, st, records, first, made); break;
    case ConstructedType::Lag: status = fill_lag(spec, dataSet, st, rec, lagGroup); break;
    default: break;
    }
    if (status != 0) return status;
    rec.delimiter = details_delimiter(st);
    rec.statementRecordCount = *made;
    // A single record of another type shares its own name as the group name, which relies on its
    // fill function having stored the statement's name there. Otherwise the records of the
    // statement share one fresh copy.
    const bool ownGroupName = *made >= 2 || st.type == ConstructedType::Polynomial;
    const char* groupName = ownGroupName ? constructed_copy_text(st.name, st.nameLength) : rec.name;
    // With first 3 and made 2, records 3 and 4 get the same group name pointer.
    for (std::int32_t k = first; k < first + *made; ++k) {
        records[k].groupName = groupName;
        records[k].groupNameLength = st.nameLength;
    }
    return 0;
}

// The sums for standardizing by moments: over every analysis variable that
// a constructed effect uses.
MomentBlock* make_moment_block(const ModelSpec* spec) {
    // The flags are indexed by analysis position, so a variable used by several effects is listed
    // once and the list comes out ascending: positions 4, 1 and 1 give momentVars 1, 4.
    std::vector<bool> used(static_cast<std::size_t>(spec->variableCount), false);
    for (std::int32_t r = 0; r < spec->constructedCount; ++r) {
        const ConstructedEffect& rec = spec->constructedEffects[r];
        for (std::int32_t i = 0; i < rec.contCount; ++i) used[static_cast<std::size_t>(rec.contPositions[i])] = true;
    }
    std::vector<std::int32_t> vars;
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (used[i]) vars.push_back(static_cast<std::int32_t>(i));
    }
    auto* block = constructed_new<MomentBlock>(1);
    block->momentVarCount = static_cast<std::int32_t>(vars.size());
    block->momentVars = int_array(vars);
    // The sums have one cell per analysis variable, not per entry of momentVars, so variableCount
    // must be final before the block is made.
    block->sums = constructed_new<double>(spec->variableCount);
    block->sumSquares = constructed_new<double>(spec->variableCount);
    return block;
}

// Makes at most one block per method, however many polynomials ask for it. Each block covers the
// continuous variables of the other constructed effects as well, since make_moment_block scans the
// whole record array.
void make_moment_blocks(ModelSpec* spec) {
    bool moments = false, weighted = false;
    for (std::int32_t r = 0; r < spec->constructedCount; ++r) {
        const PolynomialSpec* poly = spec->constructedEffects[r].polySpec;
        // A polynomial without standardization asks for no sums, whatever its method says.
        if (poly == nullptr || poly->standardize == PolyStandardize::None) continue;
        moments = moments || poly->method == PolyScaleMethod::Moments;
        weighted = weighted || poly->method == PolyScaleMethod::WeightedMoments;
    }
    if (moments) spec->momentsBlock = make_moment_block(spec);
    if (weighted) spec->weightedMomentsBlock = make_moment_block(spec);
}

}  // namespace

// Returns the slot's numbers as a copy with repeats kept; an absent list gives an empty vector.
// Callers that need distinct variables must remove repeats themselves.
std::vector<std::int32_t> constructed_slot_numbers(const StatementNode* node, int slot) {
    const std::int32_t* numbers = slot_variables(node, slot);
    if (numbers == nullptr) return {};
    return std::vector<std::int32_t>(numbers, numbers + slot_count(node, slot));
}

ConstructedStatement read_constructed_statement(StatementNode* node) {
    ConstructedStatement st{node, "", 0, ConstructedType::Unset, {}};
    // A statement without a name keeps the empty text and length 0, so messages and copies need no
    // null test.
    if (char* const* names = slot_names(node, es::kName); names != nullptr && slot_count(node, es::kName) > 0) {
        st.name = names[0];
        st.nameLength = static_cast<std::int32_t>(std::strlen(names[0]));
    }
    st.type = static_cast<ConstructedType>(static_cast<std::int32_t>(slot_number(node, es::kType, 0)));
    st.variables = constructed_slot_numbers(node, es::kVariables);
    // The duplicate removal works in place and returns the new count, and the resize drops what is
    // left behind it: 5 7 5 ends with two entries.
    st.variables.resize(static_cast<std::size_t>(
        zlevEliminateListDups(st.variables.data(), static_cast<std::int32_t>(st.variables.size()))));
    return st;
}

// Null means a refused variable, with messages written and the return code raised, but an empty
// list gives null as well. A caller that may pass an empty list must tell the two apart itself.
std::int32_t* numeric_positions(ModelSpec* spec, DataSet* dataSet, const ConstructedStatement& statement,
                                const std::vector<std::int32_t>& variables) {
    std::vector<std::int32_t> refused;
    std::int32_t* positions = analysis_positions(spec, dataSet, variables, &refused);
    return accept_variables(spec, dataSet, statement, refused, msg::effect::kVariableNotNumeric) ? positions : nullptr;
}

// Two passes over the step's EFFECT statements, in statement order. The
// first checks each statement (no variables: 174/67 and 3000; a name that is
// no data-set variable: 174/6 and 1012; the spline knot options) and counts
// its records: one, the parts of a spline given in parts, or one per
// polynomial term; and the LAG effects that need subject trees. Then the
// ranges, the cleared record array and the lag-group array are made in the
// step's pool, and the second pass fills statement i's records from
// ranges[i].first on. Variables that the records name and the model lacks
// are appended to its CLASS or analysis list. Last, the moment sums that
// polynomial standardization by MOMENTS or WMOMENTS needs. Any stop returns
// at once, later statements unprocessed.
std::int32_t zlevProcessEffectStatements(ModelSpec* spec, DataSet* dataSet, EffectStatementRange** ranges) {
    std::vector<ConstructedStatement> statements;
    for (StatementNode* n = current_instance()->statements; n != nullptr; n = n->next) {
        if (is_effect_statement(n)) statements.push_back(read_constructed_statement(n));
    }
    if (!statements.empty()) {
        std::vector<std::int32_t> counts(statements.size());
        std::int32_t total = 0, lagGroups = 0;
        // The whole first pass runs before any array is made, because the totals give their sizes.
        // A statement refused here therefore leaves the spec's arrays unassigned by this function.
        for (std::size_t i = 0; i < statements.size(); ++i) {
            bool lagGroup = false;
            if (const std::int32_t status = count_statement(spec, statements[i], &counts[i], &lagGroup)) return status;
            total += counts[i];
            lagGroups += lagGroup ? 1 : 0;
        }
        auto* statementRanges = constructed_new<EffectStatementRange>(static_cast<std::int64_t>(statements.size()));
        *ranges = statementRanges;
        spec->statementRanges = statementRanges;
        spec->constructedCount = total;
        spec->constructedEffects = constructed_new<ConstructedEffect>(total);
        spec->lagGroupCount = lagGroups;
        spec->lagGroups = lagGroups > 0 ? constructed_new<LagSpec*>(lagGroups) : nullptr;
        // The cursor is shared by the LAG statements of the second pass; fill_lag moves it
        // forward.
        LagSpec** nextLagGroup = spec->lagGroups;
        std::int32_t first = 0;
        for (std::size_t i = 0; i < statements.size(); ++i) {
            std::int32_t made = 0;
            if (const std::int32_t status = fill_statement(spec, dataSet, statements[i], spec->constructedEffects,
                                                           first, &made, &nextLagGroup)) {
                return status;
            }
            statementRanges[i] = EffectStatementRange{first, made};
            // Each statement starts where the one before it ended, so counts of 1, 3 and 1 give
            // first values of 0, 1 and 4 in an array of 5. The number made must agree with the
            // number counted, or records would be left empty or overrun.
            first += made;
        }
        // This has to wait for the loop above: filling can still append analysis variables, and
        // the blocks read the finished records and the final variable count.
        make_moment_blocks(spec);
    }
    // The mark is also set when the step has no EFFECT statements, in which case the caller's
    // ranges pointer is left untouched. An early return leaves the mark unset by this call.
    spec->effectStatementsDone = 1;
    return 0;
}

}  // namespace tavro
