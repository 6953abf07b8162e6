// CONTRAST coefficient rows: the L matrix over the design columns built from
// a parsed CONTRAST statement, and the check of which rows are estimable.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "design/estimable_basis.h"
#include "host/anchor.h"

namespace tavro {

// The parsed statement. The running-total arrays (termNumberEnds,
// termBracketEnds) are turned into counts while zlevcon works and back
// before it returns.
struct ContrastRowSpec {
    HostPool* pool;  // every allocation of zlevcon
    std::int32_t rowCount;
    ModelSpec* spec;
    std::int32_t termCount;  // terms of all rows
    std::int32_t* termEffects;  // model-effect index per term, rows one after another
    std::int32_t* termNumberEnds;  // per term, running total of its numbers
    std::int32_t termEndCount;
    double* values;  // all numbers of all terms in order
    double* bracketCoefs;  // per bracket its coefficient; null: no level lists
    std::int32_t* termBracketEnds;  // per term, running total of brackets
    std::int32_t* rowTermEnds;  // per row, running total of terms; null: one row of all terms
    std::int32_t* bracketValueEnds;  // per bracket, running end of its values; null: each takes what it needs
    std::int32_t fillContaining;  // carry coefficients over to the containing effects
    LevelBlock* levelWork;  // scratch of level evaluation; made when absent and needed
    std::int32_t* partCounts;  // per model effect, split parts a term covers (0: its statement's count)
    std::int32_t quiet;  // no messages
};

// The rows: rowCount x columnCount doubles, row-major.
struct ContrastRows {
    ModelSpec* spec;
    std::int32_t rowCount;
    double* rows;
};

// The rows of the statement, or null when a term names no usable effect or
// fails (with its message unless quiet).
ContrastRows* zlevcon(ContrastRowSpec* rowSpec);
// Resolves each term's parsed effect (parsedEffects[t]) into termEffects,
// allocated from the statement's pool: the model effect it names, -1 when
// none. The last match result (1 found, 0 not); 0 without terms.
std::int32_t zlevcnx(ContrastRowSpec* rowSpec, const EffectRecord* const* parsedEffects);
// Places one term of effect e into row; 1 placed, 0 failed.
std::int32_t zlevconGetEftCoefs(LevelBlock* work, const ModelEffect* effect, const double* values,
                                std::int32_t valueCount, const double* coefs, const std::int32_t* bracketValueCounts,
                                std::int32_t bracketCount, std::int32_t perBracket, std::int32_t effectIndex,
                                double* row, std::int32_t addAtColumns, const std::int32_t* partCounts,
                                std::int32_t quiet);
// The number of parameters of an effect (multiplier > 0: columnCount times it).
std::int32_t GetNpar(LevelBlock* work, const ModelEffect* effect, std::int32_t multiplier);
// The numbers that specify one level of the effect.
std::int32_t zlevconCountCoefs(const ModelEffect* effect);
// Flags (1) the rows that are not estimable against the basis, within
// tolerance relative to the row's largest coefficient; their number. A null
// basis flags every row.
std::int32_t zlevcke(const ContrastRows* rows, const EstimableBasis* basis, std::int32_t* flags, double tolerance);

}  // namespace tavro
