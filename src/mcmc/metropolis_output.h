// The output objects of the random-walk Metropolis sampler: its own output
// manager when the caller has none, and the tuning, burn-in and sampling
// history tables. The kept draws carry their table's labels
// (mcmc/posterior_draws.h); the posterior output shows them.
#pragma once

#include <cstdint>

#include "mcmc/metropolis.h"

namespace tavro {

// The sampler's own manager under a new output root: 0, or 1012 when the
// root cannot be made.
std::int32_t open_sampler_manager(MetropolisRequest* request);

// Which history table.
enum class HistoryKind { Tuning, BurnIn, Sampling };

// The history table of the kind, made ready for rows (object, columns,
// table from its template).
void open_history(MetropolisRequest* request, HistoryKind kind);
// One row of the history from the cells' current values.
void add_history_row(MetropolisRequest* request, HistoryKind kind);
// Ends the rows and closes the table.
void close_history(MetropolisRequest* request, HistoryKind kind);

}  // namespace tavro
