// Variable-list operators (numbered and positional ranges, typed ranges,
// prefixes, all numeric or character variables) and the parse result's
// numbered variable lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/anchor.h"
#include "host/proc_instance.h"

namespace tavro::platform {

struct DataSetObject;

// Operators of a variable list, as the grammar's @varop and zaddvar number
// them.
inline constexpr int kVarOpNumbered = 2;
inline constexpr int kVarOpPositional = 3;
inline constexpr int kVarOpNumeric = 4;
inline constexpr int kVarOpCharacter = 5;
inline constexpr int kVarOpPrefix = 6;
inline constexpr int kVarOpAllNumeric = 7;
inline constexpr int kVarOpAllCharacter = 8;

// Why an expansion failed.
enum class VarListFailure : std::int32_t {
    None = 0,
    NotNumbered = 1,   // the ends of a numbered range do not share a stem, or run backwards
    EndAbsent = 2,     // an end of a positional or typed range is not in the data set
    Backwards = 3,     // the last end stands before the first
    Empty = 4,         // no variable matches
    NoDataSet = 5,     // the operator needs a data set
    NotInData = 6,     // a name of a numbered range is not in the data set
};

// The names that operator op makes of first and last (last alone for a
// prefix; neither for the all-numeric and all-character operators). Without
// a data set only a numbered range can be expanded; with requireData its
// names must all be variables of the data set.
VarListFailure expand_variable_operator(const DataSetObject* ds, int op, const std::string& first,
                                        const std::string& last, bool requireData, std::vector<std::string>* names);

// The host parser services over the parse result's lists (see
// host/anchor.h).
std::int32_t add_list_item(ParseVariableList* list, std::int32_t itemBytes);
std::int32_t add_variables(DataSet* dataSet, ParseVariableList* list, std::int32_t mode, std::int32_t zero,
                           const char* first, std::int32_t firstLength, const char* last, std::int32_t lastLength,
                           std::int32_t op);
void report_variable_list_failure(ProcInstance* instance, DataSet* dataSet, std::int32_t zero, const char* first,
                                  std::int32_t firstLength, const char* last, std::int32_t lastLength,
                                  ParseVariableList* list, std::int32_t zero2, std::int32_t op, std::int32_t result);

// Appends one variable (its number and a copy of its name) to a list.
void append_list_variable(ParseVariableList* list, std::int32_t number, const std::string& name);

// The parse result's numbered lists, cleared, from the parse pool.
ParseVariableList* make_parse_lists();

}  // namespace tavro::platform
