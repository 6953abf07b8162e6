// Reading the COEFFPRIOR=NORMAL(INPUT=) data set of a BY group into a
// normal prior of some coefficients: shared by every model whose prior the
// data set gives (the Cox and piecewise models, the spline baseline).
#pragma once

#include <cstdint>

#include "bayes/priors/normal_prior.h"

#include "common/statement_records.h"

namespace tavro {

struct BayesRun;
struct ProcContext;
struct ParameterName;
struct DataSet;
struct VariableList;

// Moves the coefficients' values out of the row that the data set's reader
// fills (one value per bound variable, in the reader's layout) into values
// (one per coefficient, missing where the data set has none).
using PriorRowMap = void (*)(const ProcContext* ctx, const double* row, double* values);

// The coefficients a prior data set describes: count of them, named by
// names (a COV row's _NAME_ is matched against these, and they name the
// pair of an asymmetric covariance), status[k] == '1' for a coefficient in
// the model (null: all are; rows and columns of the others are skipped),
// the reader's row (rowLength doubles, cleared to missing before each
// observation) and its map onto the coefficients.
struct PriorCoefficients {
    std::int32_t count = 0;
    const ParameterName* names = nullptr;
    const char* status = nullptr;
    double* row = nullptr;
    std::int32_t rowLength = 0;
    PriorRowMap map = nullptr;
    // The data set, its bound reader (_TYPE_ into the first 8 bytes of the
    // row it is given, _NAME_ into the report's textBuffer, the values into
    // row) and whether it has _NAME_.
    DataSet* data = nullptr;
    VariableList* reader = nullptr;
    bool named = false;
};

// A prior data set resolved: its form (Precisions: precisions;
// Covariance: covariance, packed), with means (null without a MEAN row).
// All from the group pool.
struct PriorRows {
    PriorForm form = PriorForm::Flat;
    double* precisions = nullptr;
    double* means = nullptr;
    double* covariance = nullptr;
    // The COV rows read, and those whose _NAME_ (or place) named a
    // coefficient.
    std::int32_t covarianceRows = 0, matchedCovarianceRows = 0;
};

// Reads the group's observations of the set's data set through its reader
// and resolves them into out (missing off-diagonal cells of a covariance
// 0 and missing variances 1e6).
//   MEAN    the means, missing read as 0 (at most one row)
//   PRECISIO the precisions, missing read as 1e-6 (at most one row, > 0)
//   VAR     the variances, missing read as 1e6 (at most one row, > 0)
//   COV     a row of the covariance, by _NAME_ or else in row order; the
//           two triangles must agree within 1e-4 sd_i sd_j
// 0, or 1 after the data set's message (returnCode at least 108).
std::int32_t read_prior_data_set(ProcContext* ctx, const PriorCoefficients& set, PriorRows& out);

// The same into the run's coefficient prior (BayesRun::coeffPrior, its
// coefficients' normal prior), from COEFFPRIOR='s data set and the
// set-up's reader; COV rows
// whose _NAME_s name none of the coefficients give a warning that names
// them (returnCode at least 4).
std::int32_t read_coefficient_prior_data_set(ProcContext* ctx, BayesRun& run, PriorCoefficients set);

// A data set's prior over K leading (baseline) and q regression coefficients,
// as read_coefficient_prior_data_set leaves it in the run's coefficient prior,
// split in two. Precisions: the leading block keeps the whole vectors (their
// first K entries are its), the coefficients' precisions and means move K
// entries on. A covariance with no covariance between a leading and a
// regression coefficient: the leading block keeps the whole matrix (its first
// K packed rows are the leading block's) and the means, the coefficients'
// covariance becomes a copy of the regression block (group pool) and their
// means move K on. Otherwise the prior is joint (its joint flag set) over all
// K + q coefficients and nothing is split.
struct LeadingBlock {
    bool joint = false;
    bool covariance = false;  // the leading block is a covariance, else precisions
    double* precisions = nullptr;
    double* means = nullptr;  // null without a MEAN row
    double* matrix = nullptr;
};
LeadingBlock split_leading_block(ProcContext* ctx, BayesRun& run, std::int32_t K, std::int32_t q);

}  // namespace tavro
