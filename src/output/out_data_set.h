// Writing the OUTPUT statement's OUT= data set for one BY group: every
// observation of the group, in input order, with all its variables and its
// statistics.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct CoxFit;

// The OUTPUT stage of a BY group after its fit (fitStatus the fit's result,
// negative when data reading refused the group: every statistic missing):
// the group's observations appended to OUT=, then their statistics.
void run_output_stage(ProcContext* ctx, const CoxFit& fit, std::int32_t fitStatus);

}  // namespace tavro
