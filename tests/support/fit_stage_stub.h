// For tests of what the statements, the design and the data pass leave:
// whole steps run through the driver, and the fit of their small data (often
// monotone, so that it does not converge) is not what they test. While a
// stub lives, the driver's fit slot fits nothing and reports the group as
// fitted.
#pragma once

#include "driver/driver.h"
#include "data/observation_row.h"

namespace tavro::testing_support {

class FitStageStub {
public:
    FitStageStub() : saved_(driver_stages().fit) {
        driver_stages().fit = [](ProcContext*, CoxFit&) { return std::int32_t{0}; };
    }
    ~FitStageStub() { driver_stages().fit = saved_; }
    FitStageStub(const FitStageStub&) = delete;
    FitStageStub& operator=(const FitStageStub&) = delete;

private:
    GroupStageFn saved_;
};

// For tests of the statement phase and of the observation row that the
// statements lead to: while it lives, a step ends after the statements, the
// observation row and the OUTSCORES= data set, before the rest of the set-up
// and the BY groups.
class StatementPhaseOnly {
public:
    StatementPhaseOnly() : saved_(driver_stages().analysis) {
        driver_stages().analysis = [](ProcContext* ctx) {
            define_observation_row(ctx);
            define_score_output(ctx);
        };
    }
    ~StatementPhaseOnly() { driver_stages().analysis = saved_; }
    StatementPhaseOnly(const StatementPhaseOnly&) = delete;
    StatementPhaseOnly& operator=(const StatementPhaseOnly&) = delete;

private:
    AnalysisFn saved_;
};

}  // namespace tavro::testing_support
