// The observation rows of a fitted BY group, stratum by stratum, as the fit
// saw them: the OUTPUT statistics and the BASELINE curves both read them
// through here.
//
// Each row of the input row file (the stratum's rows one after another)
// gives its observation number, its design row x and linear predictor
// x' beta + offset when the design can be built (also when the values
// missing feed only columns of effects that selection left out), and, when the fit used the
// row, its curve observation (exit, entry, frequency, weight with WEIGHT
// NORMALIZE's factor, risk score on the stratum's centred covariates, event).
#pragma once

#include <cstdint>
#include <vector>

#include "data/builder_steps.h"
#include "output/survival_curves.h"

namespace tavro {

struct ProcContext;
struct StratumRecord;

struct FittedRow {
    double seq = 0;            // the observation's number in the BY group
    bool designBuilt = false;  // x and eta are formed
    bool used = false;         // the fit used the row: curve is formed
    double eta = 0;            // x' beta + offset, uncentred
    double risk = 1;           // exp of the centred linear predictor, as the curves take it
    double time = 0;           // the observation's (stop) time as read
    double offset = 0;         // the offset's value (0 without one)
    // The design row (p values), the model variables' values and the CLASS
    // level indices it was built from; valid until the next row.
    const double* x = nullptr;
    const double* values = nullptr;
    const std::int32_t* levels = nullptr;
    const char* id = nullptr;  // the ID variables' values (the row's idWidth bytes)
    double weight = 1;         // FREQ x WEIGHT as the data give them, when used
    CurveObservation curve;
};

class StratumRowReader {
public:
    explicit StratumRowReader(ProcContext* ctx);
    // Starts the programming statements when the step runs them.
    void start();
    // Positions at stratum s (its rows follow those of the strata before it).
    void open(const StratumRecord* s, double position);
    // The next row of the open stratum; false when none is left.
    bool next(FittedRow& row);
    std::int32_t parameters() const { return p_; }
    const builder::BuildPlan& plan() const { return b_; }

private:
    std::int32_t offset_index() const;
    bool design_without_dropped(double* row);
    bool dropped_columns_zeroed();

    ProcContext* ctx_;
    std::int32_t p_;
    builder::BuildPlan b_;
    builder::RowDesign design_;
    const StratumRecord* stratum_ = nullptr;
    std::vector<double> chunk_;
    std::int64_t width_ = 0, left_ = 0, inChunk_ = 0, at_ = 0;
    double ratio_ = 1.0;
    std::vector<std::int32_t> levels_;  // a row's CLASS levels with stand-ins
};

}  // namespace tavro
