// Checks of the variables that the statements name: a name that is not a
// variable gets the nearest variable name as a hint, and a variable that
// must hold numbers may not be character.
#pragma once

#include <cstdint>

#include "common/proc_context.h"
#include "host/data_set.h"
#include "host/name_distance.h"

namespace tavro {

// After a message that a name is not a variable: a note naming the
// variable of the input data set (and, with programVariables, the variable
// that the programming statements assign) nearest to it, when one is close
// (at most a third of the longer name's letters differ). Nothing otherwise.
void note_nearest_name(ProcContext* ctx, const char* name, std::int32_t length, bool programVariables);

// A variable that a statement reads as a number (statement: its word;
// role: what the variable is there, "the failure time") must be numeric:
// a character one ends the step (exit 1012) with a message that names it
// and, when the data file made it character, the value and line that did
// (note_text_line, util/host_helpers.h).
void require_numeric(ProcContext* ctx, const VariableDescriptor* variable, const char* statement, const char* role);

// Variable number of the data set ds (role: what the data set serves,
// "INITIAL=", "COEFFPRIOR=") must be numeric to be read as numbers: a
// character one is named with its data set and the line that made it
// character, and the answer is false (the caller fails the step or group).
bool data_set_variable_numeric(DataSet* ds, std::int32_t number, const char* role);

}  // namespace tavro
