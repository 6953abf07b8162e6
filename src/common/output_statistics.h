// The OUTPUT statement's statistics, one row each: the option that asks for
// a statistic, whether it is one variable or one per parameter, where its
// values sit in the statistics block of an output row, which work of the
// OUTPUT pass computes it and under which fit, and its variables' label.
// The statement's reader, the OUT= data set's definition, the statistics
// block's layout and the pass that fills it all take what they need from
// this table: a new statistic is a row here, beside its option in the
// grammar, its label in the messages and the code that computes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "common/codes.h"
#include "generated/grammar_slots.h"
#include "host/messages.h"

namespace tavro {

// The statistics by name, in the order of the table: the order in which
// their variables follow the input variables in OUT=, whatever the order of
// the options.
enum class OutputStatistic : std::uint8_t {
    Xbeta, StdXbeta, AtRisk, Survival, LogSurv, LogLogs, Cif,
    ResMart, ResDev, ResSch, ResSco, WtResSch, Dfbeta, Ld, Lmax, Count
};

// The work of the OUTPUT pass that forms a statistic: asking for any
// statistic of a family turns that work on. The linear predictor is always
// formed.
enum class StatisticFamily : std::uint8_t {
    LinearPredictor,     // XBETA
    StdXbeta,            // x'Vx for each row
    AtRisk,              // the numbers at risk
    Survival,            // the survival curves at each row's time
    Residuals,           // martingale and deviance residuals
    Scores,              // the residual run: score and Schoenfeld residuals
    WeightedSchoenfeld,  // V times the scaled Schoenfeld residuals
    Influence,           // DFBETA, LD and LMAX from the score residuals
    CumulativeIncidence  // the Fine-Gray fit's predicted incidence
};

// The fits whose OUTPUT statistics include a statistic: the Cox fit's pass,
// the Fine-Gray (EVENTCODE=) statistics, or both. Under EVENTCODE= an option
// of the Cox pass alone is dropped with a note; an option of the Fine-Gray
// statistics alone is passed over without one otherwise.
enum class StatisticFits : std::uint8_t { Both, CoxOnly, FineGrayOnly };

// A statistic's first cell in the statistics block of a step of P
// parameters: perParameter * P + offset.
struct CellRule {
    std::int32_t perParameter;
    std::int32_t offset;
    constexpr std::int32_t at(std::int32_t P) const { return perParameter * P + offset; }
};

// One row of the table. allPrefix: the prefix of the names that _ALL_
// gives a per-parameter statistic (the parameter's name follows it); null
// for a statistic of one variable. written: formed only when OUT= has a
// variable for it (the logarithms of the survival). label: the variables'
// label, with the parameter's name for a per-parameter statistic.
// startStop: formed for (start, stop] input too (the deviance residual, LD
// and LMAX are not: their variables stay missing there, with a note).
struct OutputStatisticRow {
    OutputStatistic statistic;
    std::int32_t code;   // the option's slot in the OUTPUT statement
    const char* option;  // the option as messages name it
    const char* allPrefix;
    CellRule cell;
    StatisticFamily family;
    StatisticFits fits;
    bool written;
    Message label;
    bool startStop;

    constexpr bool perParameter() const { return allPrefix != nullptr; }
    // Cells of the block the statistic takes for a step of P parameters.
    constexpr std::int32_t cells(std::int32_t P) const { return perParameter() ? P : 1; }
};

namespace output_statistics_detail {

namespace os = slot::output;
using S = OutputStatistic;
using F = StatisticFamily;
using W = StatisticFits;

// CIF= shares SURVIVAL='s cell: the two never come together (SURVIVAL= is
// dropped under EVENTCODE=, CIF= passed over without it).
inline constexpr OutputStatisticRow kRows[] = {
    {S::Xbeta, os::kXbeta, "XBETA=", nullptr, {0, 0}, F::LinearPredictor, W::Both, false, msg::kXbetaLabel, true},
    {S::StdXbeta, os::kStdxbeta, "STDXBETA=", nullptr, {0, 1}, F::StdXbeta, W::Both, false, msg::kStdXbetaLabel, true},
    {S::AtRisk, os::kAtrisk, "ATRISK=", nullptr, {4, 9}, F::AtRisk, W::CoxOnly, false, msg::kAtRiskLabel, true},
    {S::Survival, os::kSurvival, "SURVIVAL=", nullptr, {4, 6}, F::Survival, W::CoxOnly, false, msg::kSurvivalLabel, true},
    {S::LogSurv, os::kLogsurv, "LOGSURV=", nullptr, {4, 7}, F::Survival, W::CoxOnly, true, msg::kLogSurvLabel, true},
    {S::LogLogs, os::kLoglogs, "LOGLOGS=", nullptr, {4, 8}, F::Survival, W::CoxOnly, true, msg::kLogLogsLabel, true},
    {S::Cif, os::kCif, "CIF=", nullptr, {4, 6}, F::CumulativeIncidence, W::FineGrayOnly, false, msg::kCifLabel, true},
    {S::ResMart, os::kResmart, "RESMART=", nullptr, {2, 2}, F::Residuals, W::CoxOnly, false, msg::kResMartLabel, true},
    {S::ResDev, os::kResdev, "RESDEV=", nullptr, {2, 3}, F::Residuals, W::CoxOnly, false, msg::kResDevLabel, false},
    {S::ResSch, os::kRessch, "RESSCH=", "RESSCH_", {0, 2}, F::Scores, W::Both, false, msg::kResSchLabel, true},
    {S::ResSco, os::kRessco, "RESSCO=", "RESSCO_", {1, 2}, F::Scores, W::Both, false, msg::kResScoLabel, true},
    {S::WtResSch, os::kWtressch, "WTRESSCH=", "WTSCHOEN_", {2, 4}, F::WeightedSchoenfeld, W::CoxOnly, false, msg::kWtResSchLabel, true},
    {S::Dfbeta, os::kDfbeta, "DFBETA=", "DFBETA_", {3, 4}, F::Influence, W::CoxOnly, false, msg::kDfbetaLabel, true},
    {S::Ld, os::kLd, "LD=", nullptr, {4, 4}, F::Influence, W::CoxOnly, false, msg::kLdLabel, false},
    {S::Lmax, os::kLmax, "LMAX=", nullptr, {4, 5}, F::Influence, W::CoxOnly, false, msg::kLmaxLabel, false},
};

}  // namespace output_statistics_detail

inline constexpr const auto& kOutputStatistics = output_statistics_detail::kRows;
inline constexpr std::size_t kOutputStatisticCount = static_cast<std::size_t>(OutputStatistic::Count);

// The row of statistic s.
constexpr const OutputStatisticRow& output_statistic(OutputStatistic s) {
    return kOutputStatistics[static_cast<std::size_t>(s)];
}

// Whether statistic s is formed for input of the given response form.
constexpr bool formed_for(OutputStatistic s, ResponseForm form) {
    return form != ResponseForm::CountingProcess || output_statistic(s).startStop;
}

// The row of the OUTPUT option slot code; null when no statistic has it.
constexpr const OutputStatisticRow* output_statistic_of_code(std::int32_t code) {
    for (const OutputStatisticRow& row : kOutputStatistics)
        if (row.code == code) return &row;
    return nullptr;
}

// The cells of the block that the OUTPUT statistics take for a step of P
// parameters: the end of the last.
constexpr std::int32_t output_statistic_cells(std::int32_t P) {
    std::int32_t used = 0;
    for (const OutputStatisticRow& row : kOutputStatistics) used = std::max(used, row.cell.at(P) + row.cells(P));
    return used;
}

// The doubles of an output row's statistics block, which also holds a
// BASELINE row: never fewer than kStatisticBlockMinimum.
inline constexpr std::int32_t kStatisticBlockMinimum = 25;

constexpr std::int32_t statistic_block_width(std::int32_t P) {
    return std::max(output_statistic_cells(P), kStatisticBlockMinimum);
}

namespace output_statistics_detail {

// Each row at its statistic's place, each code once.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < std::size(kOutputStatistics); ++i) {
        if (static_cast<std::size_t>(kOutputStatistics[i].statistic) != i) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (kOutputStatistics[j].code == kOutputStatistics[i].code) return false;
    }
    return std::size(kOutputStatistics) == kOutputStatisticCount;
}

// For a step of P parameters, every cell below the end is taken by exactly
// one statistic of the Cox pass, and the Fine-Gray statistics' cells by
// exactly one of theirs (two statistics share a cell only when no fit
// computes both).
constexpr bool cells_tile(std::int32_t P, StatisticFits without) {
    const std::int32_t end = output_statistic_cells(P);
    for (std::int32_t cell = 0; cell < end; ++cell) {
        std::int32_t owners = 0;
        for (const OutputStatisticRow& row : kOutputStatistics) {
            if (row.fits == without) continue;
            if (cell >= row.cell.at(P) && cell < row.cell.at(P) + row.cells(P)) ++owners;
        }
        if (owners > 1 || (without == StatisticFits::FineGrayOnly && owners != 1)) return false;
    }
    return true;
}

constexpr bool cells_tile_for(std::int32_t P) {
    return cells_tile(P, StatisticFits::FineGrayOnly) && cells_tile(P, StatisticFits::CoxOnly);
}

static_assert(rows_in_order());
static_assert(cells_tile_for(0) && cells_tile_for(1) && cells_tile_for(3) && cells_tile_for(40));
static_assert(output_statistic_cells(3) == 22 && statistic_block_width(3) == 25 && statistic_block_width(5) == 30);

}  // namespace output_statistics_detail

}  // namespace tavro
