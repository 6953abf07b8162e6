// The DETAILS tables of the constructed effects: per EFFECT statement with
// DETAILS, the levels of a MULTIMEMBER or COLLECTION effect, the knots and
// basis columns of a SPLINE, the terms and scaling of a POLYNOMIAL, the
// settings and design of a LAG, inside the group "ConstructedEffectInfo".
#pragma once

#include <cstdint>
#include <string>

#include "common/constructed_effect.h"
#include "common/model_spec.h"
#include "host/anchor.h"
#include "host/output_object.h"

namespace tavro {

// Prints the tables of every EFFECT statement with DETAILS; nothing when
// there is none.
void zlevPrintEftDetails(OutputObject* manager, ModelSpec* spec);

// The tables of one statement, from its first record.
// Builds the SplineKnots table of a SPLINE effect's knots.
void zlevPrintSplineKnots(OutputObject* manager, ModelSpec* spec, ConstructedEffect* first);
// Builds the BSplineDetails tables of a B-spline's basis columns, one per variable.
void zlevPrintBSplineDetails(OutputObject* manager, ModelSpec* spec, ConstructedEffect* first);
// Builds the TPFSplineDetails tables of a truncated power function spline's columns, one per variable.
void zlevPrintTPFSplineDetails(OutputObject* manager, ModelSpec* spec, ConstructedEffect* first);
// Builds the PolynomialScaling table of a standardized POLYNOMIAL effect.
void zlevPrintPolynomialScaling(OutputObject* manager, ModelSpec* spec, ConstructedEffect* first);
// Builds the LagDesign table of a LAG effect's lagged values per subject and period.
void zlevPrintLagDesign(OutputObject* manager, ConstructedEffect* first, ModelSpec* spec);
// Builds the LagDesignLevels table of a LAG effect's lagged levels per subject and period.
void zlevPrintLagDesignLevels(OutputObject* manager, ConstructedEffect* first, ModelSpec* spec);

// Shared by the table routines.

// The statement's name as a message argument.
inline MsgArg statement_arg(const ConstructedEffect* e) { return MsgArg(e->groupName, e->groupNameLength); }
// A variable's name as a message argument.
MsgArg variable_arg(const ClassVarRecord& v);
// A variable's name ("" without a descriptor).
std::string variable_name_of(const ClassVarRecord& v);
// The text handle of a variable's name.
void* variable_name_text(const ClassVarRecord& v);

// The knots of statement variable v at the scale whose record is `record`
// records after the first.
struct KnotRow {
    const double* knots;
    std::int32_t count;
};
KnotRow spline_knots(const ConstructedEffect* first, std::int32_t v, std::int32_t record);
// The record of the scale after the scale s whose record is given.
std::int32_t next_scale_record(const ConstructedEffect* first, std::int32_t record, std::int32_t s);
// The spline's statement variables (at least 1).
std::int32_t statement_variables(const ConstructedEffect* first);

}  // namespace tavro
