// The programming statements' binding to the data, and the name field of a
// data-set descriptor (the MODEL statement's name-list callback,
// TVRGetNAMESTR, is with the model effects).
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

// The name field of a data-set descriptor, which the host keeps at byte 128.
char* zfname3(void* descriptor);

}  // namespace tavro
