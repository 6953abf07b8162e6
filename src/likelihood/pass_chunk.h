// One chunk of a pass over a stratum split into chunks (likelihood/chunked_pass.h,
// likelihood/chunked_sweep.h): its own work arrays, outputs and state.
#pragma once

#include <cstdint>
#include <vector>

#include "likelihood/risk_set_pass.h"

namespace tavro {

// One chunk: its rows, its own spec (work arrays and outputs), its state
// after its pass, its prefix, and the totals (S1, S0) of its own rows.
struct Chunk {
    std::int64_t first = 0, end = 0;
    PassSpec spec;
    PassState state;
    double logLik = 0.0;
    std::vector<double> risk, tied, mean, gathered, prefixed, score, information, positive;
    std::vector<double> prefix, totals;
    CloseRecord closes;
    double totalsAnchor = 0.0;
    double startAnchor = 0.0;  // the anchor of its prefix
    std::vector<double> centred;  // a row centred as it is read (rows that keep their times)
    // Each row's eta and risk weight e as the totals formed them, which the
    // chunk's pass then takes (PassState knownEta); rowsKnown when they
    // hold the chunk's rows.
    std::vector<double> rowEta, rowRisk;
    bool rowsKnown = false;
};

// The chunk's work arrays and outputs, cleared, in a copy of spec; a
// centred row when the rows keep their times.
void make_chunk(Chunk& c, const PassSpec& spec, std::int64_t first, std::int64_t end);

// into (at anchor *intoAnchor, empty when !*set) += from (at fromAnchor),
// the two brought to the larger anchor.
void add_at_anchor(double* into, double* intoAnchor, bool* set, const double* from, double fromAnchor,
                   std::int64_t length);

}  // namespace tavro
