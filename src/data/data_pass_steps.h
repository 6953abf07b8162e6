// The shared state of the two halves of the data pass (data_pass.cpp reads
// and gathers the rows, data_pass_risk.cpp builds the risk sets).
#pragma once

#include <cstdint>
#include <vector>

#include "data/event_checks.h"
#include "util/balanced_tree.h"

namespace tavro {

struct ProcContext;
struct StratumRecord;

namespace datapass {

// A node of the strata tree: the tree's header, the stratum, the index of
// its row positions among the pass's notes, then the key area (the stratum
// codes, then the raw STRATA values).
struct StratumNode {
    TreeRecord tree;
    StratumRecord* stratum;
    std::int64_t noteList;
};

inline char* node_key(StratumNode* node) { return reinterpret_cast<char*>(node + 1); }

struct PassState {
    bool withStrata = false;
    bool missingCheck = false;  // a missing STRATA value drops the observation
    std::int32_t keyBytes = 0;
    StratumNode* candidate = nullptr;
    TreeRecord* root = nullptr;
    double freqSum = 0.0;
    std::int64_t missingStrata = 0;
    CensorValuesSeen censorValues;  // of the observations that reach the builders
    std::vector<StratumNode*> order;  // the strata in key order
    // Per stratum in order of creation, the byte positions of its rows on
    // the unsorted row file.
    std::vector<std::vector<double>> notes;
};

// The start values of the group into inestValues: with BY variables the
// INEST= observations of the group with the same BY values, matched to the
// group's parameters by name; without, every observation. The last
// observation read wins. Returns false (message 393 or 395, returnCode at
// least 108) when there is no such group or a value is missing. Without
// INEST=, the MODEL INITIAL= values of the group's parameters, by name.
bool read_initial_values(ProcContext* ctx);

// The risk sets of every stratum, the reports of the rows and events left
// out, and the work arrays of the likelihood passes. Returns 0, 1 when a
// builder failed, 108 when no stratum has a usable row.
std::int32_t build_risk_sets(ProcContext* ctx, PassState& st);

}  // namespace datapass
}  // namespace tavro
