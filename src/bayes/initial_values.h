// Reading the INITIAL= data set of a BY group: its observations for the
// group and each one as a start vector of the group's parameters.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

struct ProcContext;
struct RandomStream;

// The number of INITIAL= observations of the current BY group; -1 when,
// under BY processing, the data set has no such group (message 630,
// returnCode at least 108).
std::int64_t initial_observations(ProcContext* ctx);

// Reads the k-th (from 0) observation of the group into target, the
// group's parameterTotal values (missing where the data set has no
// variable), and its _SEED_ into initialRow[0]: false when there is no such
// observation. The row is read whole into a buffer of the step's parameters
// and then mapped onto the group's.
bool read_initial_observation(ProcContext* ctx, std::int64_t k, double* target);

// The start of further chain k (from 1) of count Gelman-Rubin chains, in
// standard errors from the centre: -3, +3, -4, +4, ... up to 10 chains,
// else uniform within +-8 from one draw of the stream.
double chain_start_spread(std::int32_t k, std::int32_t count, RandomStream* stream);

// Prints the InitialValues table: one row per chain, each the chain's seed
// (missing after the first chain's) then its parameterTotal start values,
// row after row in rows.
void print_initial_values(ProcContext* ctx, const std::vector<double>& rows);

}  // namespace tavro
