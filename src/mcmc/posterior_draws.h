// The kept draws of one posterior sample, as every sampler leaves them and
// every reader of the sample takes them: one row of doubles a draw
// (Iteration, the K sampled parameters, LogLike, LogPost, then the further
// values a sampler keeps a draw), the rows of the first chain first and then
// those of each further chain kept, with the row count at each chain's end.
// A draw costs its row and nothing more (8 bytes a value, in memory); the
// Chain column of a sample that keeps every chain is made from the chain
// ends when the sample is shown as a table, never stored.
//
// Beside the rows, what the readers of a sample need and no sampler's
// layout: the Gelman-Rubin sums of every chain run, the inputs of the
// deviance information criterion, the parameters that no draw moves, and
// the names of the values a sampler keeps after LogPost. The readers
// (summaries, diagnostics, OUTPOST=, hazard ratios, survival curves,
// graphs) take the draws as const and never ask which sampler ran.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/output_object.h"

namespace tavro {

// The labels of the sample's table, which travel with the draws from the
// sampler that made them: the table's label (empty: the system's own), its
// template, whether each parameter's column is labelled by its name, and
// the labels of LogLike and LogPost (empty: none).
struct DrawLabels {
    std::string tableLabel;
    std::string templatePath = "Stat.Tavro.PosteriorSample";
    bool parameterLabels = false;
    std::string logLikeLabel;
    std::string logPostLabel;
};

struct PosteriorDraws {
    std::int32_t parameterCount = 0;      // K
    std::int32_t width = 0;               // doubles a row: K + 3 and the further values
    std::vector<double> values;           // the rows, one after another
    std::vector<std::int64_t> chainEnds;  // the row count at the end of each ended chain
    // The Gelman-Rubin sums: per chain run, 2K doubles (the K parameters'
    // sums, then their sums of squares) over gelmanLength draws a chain.
    std::vector<double> chainSums;
    std::int64_t gelmanLength = 0;
    // The deviance information criterion's inputs: the mean log likelihood
    // over the first chain's kept draws and the log likelihood at their mean.
    double meanLogLik = 0.0;
    double logLikAtMean = 0.0;
    // Per parameter, 1 when the sampler leaves it where it is (a column the
    // fit could not estimate): the summaries and graphs pass it by. Empty:
    // none is.
    std::vector<std::uint8_t> leftOut;
    // The names of the values a row keeps after LogPost (the sampler's own
    // statistics).
    std::vector<std::string> statisticNames;
    // The draws a chain keeps by the sampler's plan (the summaries' N); a
    // sample that ended early holds fewer rows, and the readers take those
    // it holds.
    std::int64_t keptCount = 0;
    // Whether the sample's table shows a Chain column: the rows of every
    // chain run are kept.
    bool chainColumn = false;
    // How the sample's table labels itself and its columns.
    DrawLabels labels;
};

// Where a row's values sit.
inline constexpr std::int32_t kDrawIteration = 0;
// The width of a row of K parameters without further values: Iteration,
// the K values, LogLike and LogPost; a sampler's own statistics follow.
inline std::int32_t draw_row_width(std::int32_t K) { return K + 3; }
inline std::int32_t draw_parameter(std::int32_t u) { return 1 + u; }
inline std::int32_t draw_log_like(const PosteriorDraws& d) { return d.parameterCount + 1; }
inline std::int32_t draw_log_post(const PosteriorDraws& d) { return d.parameterCount + 2; }

// Empties the draws (and what they hold beside the rows) for rows of K
// parameters and width doubles, with room
// taken for `rows` rows (the memory is used as the rows are written, and a
// sample of that many rows never moves).
void start_draws(PosteriorDraws& d, std::int32_t K, std::int32_t width, std::int64_t rows);

// A new row at the end of the draws, for the caller to fill (width doubles).
double* new_draw(PosteriorDraws& d);

// Ends the chain whose rows were added last (a chain without rows is not
// ended).
void end_chain(PosteriorDraws& d);

inline std::int64_t draw_count(const PosteriorDraws& d) {
    return d.width > 0 ? static_cast<std::int64_t>(d.values.size()) / d.width : 0;
}
inline const double* draw_row(const PosteriorDraws& d, std::int64_t i) { return d.values.data() + i * d.width; }

// The chains whose Gelman-Rubin sums the draws hold, and chain c's sums
// (K values) and sums of squares (K values after them).
inline std::int32_t gelman_chain_count(const PosteriorDraws& d) {
    return d.parameterCount > 0 ? static_cast<std::int32_t>(d.chainSums.size() / (2 * static_cast<std::size_t>(d.parameterCount))) : 0;
}
inline const double* gelman_chain_sums(const PosteriorDraws& d, std::int32_t c) {
    return d.chainSums.data() + 2 * static_cast<std::int64_t>(c) * d.parameterCount;
}

// Whether parameter u is one that no draw moves.
inline bool draw_left_out(const PosteriorDraws& d, std::int32_t u) {
    return u >= 0 && static_cast<std::size_t>(u) < d.leftOut.size() && d.leftOut[static_cast<std::size_t>(u)] != 0;
}

// The rows of the first chain: keptCount rows at most (the readers' count
// of draws), fewer when the sample holds fewer.
std::int64_t first_chain_rows(const PosteriorDraws& d);

// The bytes that `rows` kept rows of `width` values take in the draws.
inline double draws_bytes(std::int64_t rows, std::int32_t width) {
    return static_cast<double>(rows) * static_cast<double>(width) * static_cast<double>(sizeof(double));
}

// Shows the draws as the table of a data object whose columns are the
// row's values in order, after a leading Chain column (the row's chain
// number, from 1) when `chainColumn`: the table is made against the
// template (its handle into `handle` when given), its rows handed over by
// columns, and emitted to the data sets only (OUTPOST= takes them through
// its route). When no reader takes the rows (no document is read and no
// data set is routed the table's name), it is emitted without rows.
// Returns the table.
OutputObject* emit_draws_table(OutputObject* manager, OutputObject* data, const char* templatePath, OutputObject** handle,
                               const PosteriorDraws& d, bool chainColumn);

}  // namespace tavro
