// The OUTEST= data set: per BY group the row of parameter estimates
// (_TYPE_ PARMS) and, with COVOUT, the rows of the model-based and robust
// covariance matrices, and an offset row when there is an offset.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct CoxFit;

// The cells that the OUTEST= variables are bound to (procedure pool): the
// text fields blank-padded, then the log likelihood; values holds the
// step's P parameters and the offset's slot.
struct OutestRow {
    static constexpr std::int32_t kTiesWidth = 8;
    static constexpr std::int32_t kTypeWidth = 8;
    static constexpr std::int32_t kStatusWidth = 11;
    char ties[kTiesWidth];
    char type[kTypeWidth];
    char status[kStatusWidth];
    char* name;              // nameWidth characters, from the host's name limit
    std::int32_t nameWidth;  // the width of _NAME_ as defined
    double lnLike;
    double* values;          // P + 1
    std::int32_t P;
};

// The rows of the group's fit (its result 0).
void tvgesto(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
