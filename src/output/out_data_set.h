// Writing the OUTPUT statement's OUT= data set for one BY group: every
// observation of the group, in input order, with all its variables and its
// statistics.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct ObservationStatistics;

// The group's statistics (tvgtres) paired with its observations: the k-th
// observation of the group takes row k - 1.
void tvgopst(ProcContext* ctx, const ObservationStatistics& statistics);

// Every observation of the group with every statistic missing: a group that
// data reading refused.
void tvgoutod(ProcContext* ctx);

// The OUTPUT stage of a BY group after its fit (fitStatus the fit's result,
// negative when data reading refused the group): the statistics, then OUT=.
void run_output_stage(ProcContext* ctx, std::int32_t fitStatus);

}  // namespace tavro
