// The hand-over of a BY group's fitted model to the post-fit module, which
// runs ESTIMATE, LSMEANS, LSMESTIMATE, SLICE, STORE and CODE on it.
#pragma once

#include <cstdint>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "host/anchor.h"

namespace tavro {

struct ModelSpec;

// The maps from the handed model to the fitted one: per effect of the
// handed model its index in the fitted one, per column its fitted column.
struct HandOverMaps {
    std::int32_t effectCount;
    const std::int32_t* effects;
    std::int32_t columnCount;
    const std::int32_t* columns;
};

// Once per BY group that reaches the post-fit step, whatever the fit's
// outcome: the fit statistics, the model (slot 10), the estimability matrix
// and the data summaries (HermiteForZEPBridge), the coefficients and the
// covariance (model-based, robust, or both in two passes), each pass run
// by the module (slot 4). Every array handed over lives in a pool of the
// call; the fitted model is back in place when it returns, and returnCode
// is raised to the module's.
//
// Every array takes the order of the handed model plus one: position 0
// stands for the constant (coefficient 0, covariance row and column 0, the
// leading row of the cross-products, the leading 1 of the effect means);
// positions 1 ... p are the model's columns in the handed order. After a
// selection that dropped effects the handed model holds the kept effects
// alone, their columns renumbered from 0.
void RunBridge(ProcContext* ctx, const CoxFit& fit);

// The estimability matrix and the data summaries: with maps, the
// cross-products (and the effect means under GLM coding) are first
// rearranged into the handed order; the leading block of order q = p + 1
// is kept as the copy handed over and swept pivot by pivot (zlevswp), the
// Hermite matrix H (q x q, by columns) recording 1 at (i, i) for a swept
// pivot and, for an aliased one, its coefficients on the earlier columns.
// Hands H (kind 9), the unswept cross-products (kind 7), the effect means
// (kind 13, GLM coding) and the two vectors of input means (kinds 14, 15).
void HermiteForZEPBridge(ProcContext* ctx, HostPool* pool, const HandOverMaps* maps);

}  // namespace tavro
