// The Type 3 analysis: per effect of the fitted model its Wald test and,
// for the named tests, its likelihood-ratio and score tests, computed into
// a record that the report prints.
#pragma once

#include <cstdint>
#include <vector>

#include "inference/constrained_tests.h"

namespace tavro {

struct ProcContext;
struct CoxFit;
struct ModelEffect;

// One effect's row: its Wald test (DF and chi-square; the p-value follows
// when DF > 0) and the likelihood-ratio and score triples of the named
// tests.
struct Type3Row {
    const ModelEffect* effect = nullptr;
    double waldDf = 0.0;
    double waldChiSquare = 0.0;
    TestTriple lr{};
    TestTriple score{};
};

// The rows of the effects of the fitted model in model order; joint when
// some effect of the fitted model is a joint effect (its tests are then
// joint tests). made is false when the analysis could not be made (no
// model, or no estimable-function basis): there is then no table.
struct Type3Analysis {
    std::vector<Type3Row> rows;
    bool joint = false;
    bool made = true;
};

// The Wald tests of every effect's own columns with the packed covariance
// V; an effect with no pivot swept has DF 0.
Type3Analysis NonGlmType3(ProcContext* ctx, const CoxFit& fit, const double* V);

// The Type 3 Wald tests of the less-than-full-rank coding: per effect of
// the fitted model its Type 3 hypothesis rows from the basis of the pre-fit
// pass (estimability), tested with the packed covariance V; DF is the rank
// of L V L'.
Type3Analysis GlmType3(ProcContext* ctx, const CoxFit& fit, const double* V);

// The Type 3 analysis of the named tests (TYPE3(LR SCORE WALD), TYPE3(ALL))
// with the model-based covariance: the Wald columns as GlmType3 and
// NonGlmType3 compute them, the likelihood-ratio and score columns from
// refits of the model under each effect's hypothesis on the optimizer
// module. GlmType3LRT: the less-than-full-rank coding without FIRTH, the
// Type 3 rows as linear constraints (LR and score DF: the number of rows);
// NonGlmType3LRT: the effect's columns left out of the refit (DF: its
// estimated columns). Afterwards logLik and derivatives hold the full fit's
// values again.
Type3Analysis GlmType3LRT(ProcContext* ctx, const CoxFit& fit);
Type3Analysis NonGlmType3LRT(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
