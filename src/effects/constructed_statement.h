// One EFFECT statement as the constructed-effect code reads it: its node,
// name, type and variables, and the record builders of the SPLINE and
// POLYNOMIAL types.
#pragma once

#include <cstdint>
#include <vector>

#include "common/constructed_effect.h"
#include "common/model_spec.h"
#include "host/data_set.h"
#include "host/statement_node.h"

namespace tavro {

struct ConstructedStatement {
    StatementNode* node;
    const char* name;  // NUL-terminated, in the node
    std::int32_t nameLength;
    ConstructedType type;
    std::vector<std::int32_t> variables;  // data-set numbers, repeats removed
};

// Reads the node's name, type and variables.
ConstructedStatement read_constructed_statement(StatementNode* node);

// The numbers of a variable-list slot (empty when absent).
std::vector<std::int32_t> constructed_slot_numbers(const StatementNode* node, int slot);

// The analysis-variable positions of the statement's variables, appending
// absent ones; null after message 174/97 for each variable that is not
// numeric (specReturnCode raised to 1012).
std::int32_t* numeric_positions(ModelSpec* spec, DataSet* dataSet, const ConstructedStatement& statement,
                                const std::vector<std::int32_t>& variables);

// SPLINE, first pass: validates the knot options (messages, stops) and
// counts the statement's records. 0, or 1 when the processing stops.
std::int32_t count_spline_records(ModelSpec* spec, const ConstructedStatement& statement, std::int32_t* records);
// SPLINE, second pass: fills the statement's records from records[first]
// on; made receives their number. 0, or the status that stops the
// processing.
std::int32_t fill_spline_records(ModelSpec* spec, DataSet* dataSet, const ConstructedStatement& statement,
                                 ConstructedEffect* records, std::int32_t first, std::int32_t* made);

// POLYNOMIAL, first pass: the statement's records.
std::int32_t count_polynomial_records(const ConstructedStatement& statement);
// POLYNOMIAL, second pass, as for splines.
std::int32_t fill_polynomial_records(ModelSpec* spec, DataSet* dataSet, const ConstructedStatement& statement,
                                     ConstructedEffect* records, std::int32_t first, std::int32_t* made);

}  // namespace tavro
