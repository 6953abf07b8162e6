// The estimation arrays of a BY group, the per-stratum mean vectors and the
// CLASS level lookup of an observation row.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct StratumRecord;
struct ModelSpec;

// Allocates the likelihoods' work from groupPool (the fit record's arrays
// are allocate_cox_fit's), for p = parameterCount and P = p(p+1)/2:
// paramStatus and paramSelect (2p + 2 bytes), freeMeanVector and meanVector (p + 1), riskSetSums (P + p + 1),
// tiedEventSums (P + 2p + 1), informationDerivative (P + p + 1),
// firthBlock (a DerivativeBlock) and firthStatus (p + 1), centredRow (one
// risk-set row). Every array comes zeroed; exactTolerance is 1e-6 and the
// selection counter 0.
void allocate_estimation_arrays(ProcContext* ctx);

// The SIMPLE option's arrays from groupPool (null without SIMPLE):
// stdDevs, maxima and minima (p doubles each, plus the offset's), and with
// CLASS variables classLevelTotal and the level counts levelFrequencies and
// levelWeights (classLevelTotal doubles each, the levels of the CLASS
// variables end to end).
void allocate_simple_arrays(ProcContext* ctx);

// The tie work once the builders have set maxTiedEvents = D: for
// TIES=EXACT subsetSums (D K doubles, K = (p+1)(p+2)/2, 3 when p = 0),
// integralWork (6 (D+1)(D+2)/2), tiedEventFreq and tiedEventLogRatios (D
// each); for TIES=DISCRETE the subset sums below; nothing for the other
// TIES= methods.
void allocate_tie_work(ProcContext* ctx);

// The in-memory stratum buffer for largestRows risk-set rows of rowBytes:
// asked for softly, within the step's memory budget that the utility files
// share; stratumInMemory tells whether it was had. PROC option
// NOTINCORE (notInCore) keeps the rows on file.
void allocate_stratum_buffer(ProcContext* ctx, std::int64_t largestRows, std::int64_t rowBytes);

// Instead of the stratum buffer, once the risk-set file is written for the
// last time in the group: the passes read the rows where the file holds
// them in memory, and the file stays in memory (keep_in_memory) until it is
// emptied. False, with neither buffer nor rows in place, when the file is
// on disk or NOTINCORE keeps the rows on file.
bool serve_rows_in_place(ProcContext* ctx);

// TIES=DISCRETE, once the builders have set maxTiedEvents (n): subsetSums,
// n (1 + p + P) doubles, zeroed, from groupPool; null when n is 0.
void allocate_subset_sums(ProcContext* ctx);

// The stratum's mean vectors, zeroed: means (p, plus the offset's) and
// variableMeans (one per model variable, plus the offset's); null when the
// count is 0.
void memsummary(ProcContext* ctx, StratumRecord* stratum);

// For each CLASS variable of spec, in order: indices[i] = the index of its
// formatted value among the variable's levels (-1 when it is none); values
// holds the formatted values end to end, each as long as its variable's
// formatted length (they are aligned in place).
void tvgrtg(const ModelSpec* spec, char* values, std::int32_t* indices);

}  // namespace tavro
