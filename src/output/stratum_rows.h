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
#include <functional>
#include <vector>

#include "data/builder_steps.h"
#include "inference/row_slices.h"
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

// The fitted row of an observation row of one stratum at the estimates
// beta (p): each build is its own, but the design row that out points to is the builder's, valid until
// its next build.
class FittedRowBuilder {
public:
    FittedRowBuilder(ProcContext* ctx, const double* beta);
    // Takes the rows of stratum s.
    void open(const StratumRecord* s);
    // The fitted row of an observation row (whose frequency may be rounded
    // down where it stands).
    void build(double* row, FittedRow& out);
    std::int32_t parameters() const { return p_; }
    const builder::BuildPlan& plan() const { return b_; }

private:
    std::int32_t offset_index() const;
    bool design_without_dropped(double* row);
    bool dropped_columns_zeroed();

    ProcContext* ctx_;
    const double* beta_;
    std::int32_t p_;
    builder::BuildPlan b_;
    builder::RowDesign design_;
    const StratumRecord* stratum_ = nullptr;
    double ratio_ = 1.0;
    std::vector<std::int32_t> levels_;  // a row's CLASS level indices with stand-ins
};

// A row's work in a slice: its place in the batch (row_slices.h) and the
// row.
using FittedRowWork = std::function<void(std::int32_t slice, const FittedRow& row)>;

class StratumRowReader {
public:
    // The rows' fitted values at the estimates beta (p).
    StratumRowReader(ProcContext* ctx, const double* beta);
    // Positions at stratum s (its rows follow those of the strata before it)
    // and starts the programming statements afresh when the step runs them.
    void open(const StratumRecord* s, double position);
    // The next row of the open stratum; false when none is left.
    bool next(FittedRow& row);
    // The open stratum's rows in slices when each row's build is its own (no
    // programming statements, whose state runs from row to row; a plain
    // design, whose build touches nothing shared): work for each row of a
    // slice, the slices on the workers, each with a builder of its own; then
    // finish for each slice of a batch in row order on the calling thread.
    // False, with nothing read, when the rows must come through next() (or
    // some were read already).
    bool read_in_slices(const FittedRowWork& work, const SliceFinish& finish);
    std::int32_t parameters() const { return rows_.parameters(); }
    const builder::BuildPlan& plan() const { return rows_.plan(); }

private:
    ProcContext* ctx_;
    FittedRowBuilder rows_;
    const StratumRecord* stratum_ = nullptr;
    std::vector<double> chunk_;
    std::int64_t width_ = 0, left_ = 0, inChunk_ = 0, at_ = 0;
};

}  // namespace tavro
