// The programming statements' binding to the data, and the small routines
// that the option readers and the host call back (the MODEL statement's
// name-list callback, TVRGetNAMESTR, is with the statement readers).
#pragma once

#include <cstdint>

#include "common/proc_context.h"

namespace tavro {

// One CLASS variable as the binding sees it: its name, and its number in the
// input data set (below 1 when the data set does not have it) with its
// descriptor there.
struct ClassVariableRef {
    const char* name;
    std::int16_t nameLength;
    std::int32_t number;
    const VariableDescriptor* descriptor;
};

// What the binding reads of the model besides the program: the CLASS
// variables in CLASS order, the failure-time variable's number in the input
// data set, and those of the start time and the censoring variable (0 when
// the response has none).
struct ProgramBindingInput {
    const ClassVariableRef* classVariables;
    std::int32_t classCount;
    std::int32_t timeVariableNumber;
    std::int32_t startVariableNumber = 0;
    std::int32_t censorVariableNumber = 0;
};

// Binds the compiled programming statements (their variable list from
// cmplstv) to the data: refuses programs that assign freq, weight or class,
// or a variable of the response (the response is read from the data set;
// in the program the failure time is the time at which the covariates are
// evaluated), gives every CLASS variable its value cell, notices the
// failure time and lays out the program's inputs. Returns 0; fatal findings
// end the step.
std::int32_t tvggds(ProcContext* ctx, ProgramSymbol* list, const ProgramBindingInput& input);

// The CLASS levels are collected from the input data set and the rows read
// the CLASS values from it, before and apart from the programming
// statements: a CLASS variable the program assigns would be read as nothing
// (a variable the data set lacks) or fitted on its values before the
// program ran. Such a program is refused, naming the line of the
// assignment.
void refuse_program_class_variables(const ProgramSymbol* list, const ProgramBindingInput& input);

// The model variables' value cells once the program is bound (after
// tvggds): a variable of the program reads the program's storage; a
// data-set variable that the program does not use becomes one more numeric
// input of the row with a cell of its own. A variable that the program does
// not assign is marked as passing through, one that it retains as keeping
// its value from run to run.
void bind_model_variables(ProcContext* ctx, const ModelSpec* spec);

// Sorts count doubles ascending in place (Shell sort, halving gaps).
void shell(double* values, std::int32_t count);
// Keeps each value strictly greater than the last kept one; returns the kept
// count (count must be at least 1).
std::int32_t dunique(double* values, std::int32_t count);

// Host callbacks of the design code's observation reader: rewind to the
// start of the BY group, and read the next observation; 1 or 0.
std::int32_t ByGetInit(LevelBlock* block);
std::int32_t ByGetNext(LevelBlock* block);
// Reads the next observation of the data set's current BY group (through
// the BY-group service when the data set asks for it); 1 or 0.
std::int32_t next_group_observation(DataSet* dataSet);

// The name field of a data-set descriptor, which the host keeps at byte 128.
char* zfname3(void* descriptor);

}  // namespace tavro
