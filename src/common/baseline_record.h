// What the BASELINE stage needs beyond the statement's options: made once
// per step by the set-up of BASELINE OUT= and its covariate sets, read by
// the stage in every BY group.
#pragma once

#include <cstdint>

namespace tavro {

struct VariableList;

// The room of a covariate set's label in the graphs: a longer label ends
// in "...".
inline constexpr std::int32_t kSetLabelWidth = 256;

struct BaselineRecord {
    // The families of statistics asked for.
    bool survival;  // SURVIVAL=, STDERR=, LOWER=, UPPER=, LOGSURV=, LOGLOGS=
    bool cumHaz;    // CUMHAZ=, STDCUMHAZ=, LOWERCUMHAZ=, UPPERCUMHAZ=
    bool mcf;       // MCF=, STDMCF=, LOWERMCF=, UPPERMCF= (COVS(AGGREGATE) with ID)
    bool cifVariance;  // EVENTCODE=: STDCIF=, LOWERCIF=, UPPERCIF=
    // The current stratum's STRATA key (codes and raw values, as the
    // stratum keeps it); OUT='s STRATA variables are bound into it.
    char* strataKey;
    // The reference setting without COVARIATES=: per continuous model
    // variable its value, then the offset's; per CLASS variable its
    // reference level's number or text (the text buffers as long as the
    // variable). OUT='s covariate variables are bound to them.
    double* referenceNumbers;
    double* referenceClassNumbers;
    char** referenceClassTexts;
    // COVARIATES=: the CLASS variables' formatted values (each at its
    // level-name width, in the model's order; a variable that COVARIATES=
    // lacks keeps blanks), bound by covariatesReader.
    char* classValues;
    std::int32_t classValueBytes;
    // BASELINE OUTSAMPLE= under BAYES: one draw's row (kSampleCells cells),
    // null without it.
    double* sampleRow;
};

// The cells of an OUTSAMPLE= row.
inline constexpr std::int32_t kSampleStratum = 0;     // the stratum's number among those written, from 1
inline constexpr std::int32_t kSampleSetCounter = 1;  // the covariate set's place in COVARIATES=
inline constexpr std::int32_t kSampleSetNumber = 2;   // its number (_Vector_)
inline constexpr std::int32_t kSampleCumHaz = 3;
inline constexpr std::int32_t kSampleSurvival = 4;
inline constexpr std::int32_t kSampleIteration = 5;
inline constexpr std::int32_t kSampleCells = 6;

}  // namespace tavro
