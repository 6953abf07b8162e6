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
};

}  // namespace tavro
