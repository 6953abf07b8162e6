// Reading the INITIAL= data set of a BY group: its observations for the
// group and each one as a start vector of the group's parameters.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

struct BayesRun;
struct ProcContext;
struct RandomStream;
struct ExtraChains;

// The analysis's random stream (BayesSetup::stream, one for the step's BY
// groups), made on first use from SEED=; without SEED= (or SEED=0) from a
// default seed, which the log names so that the draws can be repeated.
RandomStream* bayes_stream(ProcContext* ctx);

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

// Reads the k-th (from 0) observation of the group as the reader binds it
// into raw (the caller's row, set to missing beforehand, long enough for
// every bound variable): false when there is no such observation.
bool read_initial_row(ProcContext* ctx, std::int64_t k, double* raw);

// Reads the k-th start of the group into target (n values): false when
// there is no such observation.
using InitialStartReader = bool (*)(ProcContext* ctx, std::int64_t k, double* target);

// The INITIAL= starts of the group, each read by read: first (n values)
// from the first observation; with chains (the Gelman-Rubin diagnostic)
// every observation as a chain's start (chainCount and chainStarts, group
// pool). false, returnCode raised, when the data set has no such BY group
// (message 630, 108); when a start holds a missing value (message 540:
// 1012 for the first start unless already 112 or more, 112 with chains) or,
// on the hazard scale, a hazard below kLeastHazard (the error that names
// it, 112), the first observation checked first; or when chains are wanted
// and there are fewer than two observations (an error that says so, 112).
bool read_initial_starts(ProcContext* ctx, std::int32_t n, InitialStartReader read, double* first, ExtraChains* chains);

// The start of further chain k (from 1) of count Gelman-Rubin chains, in
// standard errors from the centre: -3, +3, -4, +4, ... up to 10 chains,
// else uniform within +-8 from one draw of the stream.
double chain_start_spread(std::int32_t k, std::int32_t count, RandomStream* stream);

// A start with a missing value: logged, and the return code set to 1012
// unless a refused start (112 or more) already set it.
void refuse_missing_start(ProcContext* ctx);

// Prints the InitialValues table: one row per chain, each the chain's seed
// (missing after the first chain's) then its parameterTotal start values,
// row after row in rows.
void print_initial_values(ProcContext* ctx, BayesRun& run, const std::vector<double>& rows);

}  // namespace tavro
