// The constructed effects of the EFFECT statements (MULTIMEMBER, COLLECTION,
// SPLINE, POLYNOMIAL, LAG): one record per effect, or per part of a split
// spline or separate polynomial term, in the ModelSpec's array. The EFFECT
// processing fills the statement's part; the per-group set-up fills knots,
// levels, scalings and column buffers; the design rows evaluate them.
#pragma once

#include <cstdint>

#include "common/codes.h"

namespace tavro {

struct TreeRecord;
struct SubjectNode;

// The options of one SPLINE effect, or of one part of an effect given in
// parts. The EFFECT processing fills the options; the fields marked set-up
// are filled per BY group by the knot placement and the basis code.
struct SplineSpec {
    std::uint8_t naturalCubic;
    std::uint8_t separate;  // given in parts: SEPARATE, SPLIT or the multiscale method
    KnotMethod knotMethod;
    SplineBasis basis;
    TruncatedPowers powerTerms;
    std::uint8_t dataBoundary;
    std::uint8_t split;
    std::int32_t startScale;  // multiscale: the first and last scale
    std::int32_t endScale;
    std::int32_t knotCount;  // as given: the list's length, or the EQUAL or PERCENTILES count
    std::int32_t totalKnots;  // set-up
    std::int32_t* knotCounts;  // set-up; one entry per part, or per variable when not in parts
    std::int32_t* scaleCell;  // a multiscale part's scale
    std::int32_t degree;
    std::int32_t columnsPerVariable;  // set-up
    void* basisWork;  // set-up
    double knotMin;  // KNOTMIN= and KNOTMAX=; missing when not given
    double knotMax;
    double* knotList;  // LIST, RANGEFRACTIONS, LISTWITHBOUNDARY: increasing
    void* deBoorWork;  // set-up
    double** knotArrays;  // set-up; one per entry of knotCounts
    PercentileForm percentileForm;
    double* percentiles;  // PERCENTILELIST: increasing
};

// The terms of one POLYNOMIAL effect: every monomial of its variables up to
// the degree, each variable at most monomialDegree times in a term, degree by
// degree in increasing lexicographic order of the terms' variable indices.
struct PolynomialSpec {
    std::uint8_t noSeparate;
    PolyStandardize standardize;
    std::uint8_t expand;       // labels repeat a variable (x*x) instead of an exponent (x^2)
    std::uint8_t includeName;  // names of separate terms begin with the effect's name
    PolyScaleMethod method;
    std::int32_t varCount;
    std::int32_t degree;
    std::int32_t monomialDegree;
    std::int32_t termCount;
    std::int32_t* termsPerDegree;  // degree entries: terms of degree 1, 2, ...
    std::int32_t* termsUpTo;  // degree + 1 entries: terms of that degree or less
    std::int32_t* terms;  // a term of degree d: d positions in the ModelSpec's variables
    // Rows 1 .. degree - 1 of varCount entries: the first term of degree d
    // that variable v extends to a term of degree d + 1 (termsUpTo[d] when
    // none); v times every term from there to the end of degree d gives
    // the terms of degree d + 1 that begin with v.
    std::int32_t* extendStart;
    double* centres;  // set-up
    double* scales;   // set-up
    double* standardized;  // the standardized variables at the current observation
    const char* prefix;
    std::int32_t prefixLength;
    const char* exponent;
    std::int32_t exponentLength;
    const char* productSymbol;
    std::int32_t productSymbolLength;
};

// The subjects of a LAG effect: per subject and period the lagged
// variable's level + 1 (0 none), subject-major; the tree of WITHIN level
// combinations when there is one.
struct SubjectSet {
    std::int32_t subjectCount;
    std::int32_t* design;
    TreeRecord* subjectTree;
};

// One LAG effect. Positions are in the ModelSpec's classVars, except
// roleVar, which is in its variables.
struct LagSpec {
    std::int32_t lagCount;  // NLAG=
    std::int32_t withinCount;
    std::int32_t* withinVars;
    std::int32_t lagVar;
    std::int32_t periodVar;
    std::int32_t periodCount;  // set-up
    std::int32_t roleVar;  // DESIGNROLE=, -1 without
    std::int32_t currentLevel;  // design rows
    std::uint8_t detailsLevels;  // DETAILS(LEVELS)
    // The lag set-up's subjects.
    SubjectNode* keyNode;
    SubjectSet subjects;
    SubjectSet* controlSubjects;  // DESIGNROLE=: the observations with role 0
    SubjectSet* sharedSubjects;
};

// The type of a constructed effect, as the EFFECT statement stores it.
enum class ConstructedType : std::int32_t {
    Unset = 0,
    Multimember = 1,
    Collection = 2,
    Spline = 3,
    Polynomial = 4,
    Lag = 5,
};

struct ConstructedEffect {
    const char* name;  // the statement's name, or the part's; not NUL-terminated
    std::int32_t nameLength;
    const char* groupName;  // the statement's name
    std::int32_t groupNameLength;
    ConstructedType effectType;
    std::int32_t contCount;  // continuous variables (MULTIMEMBER: the WEIGHT= variables)
    std::int32_t* contPositions;  // in the ModelSpec's variables
    std::int32_t classCount;
    std::int32_t* classPositions;  // in the ModelSpec's classVars
    std::int32_t columnCount;
    std::int32_t bufferLength;  // of columnBuffer
    std::int32_t statementVarCount;  // SPLINE and POLYNOMIAL: the statement's variables
    void** levelMaps;  // MULTIMEMBER: one per CLASS variable
    // The inverse level maps (effect information): MULTIMEMBER, classCount
    // rows of columnCount entries, the level of the row's variable behind
    // each union level; COLLECTION, classCount rows over the CLASS columns,
    // the level of the row's variable behind each of its own columns; -1
    // where none.
    std::int32_t* memberInverse;
    std::int32_t* collectionInverse;
    std::int32_t labelWidth;
    std::int32_t* labelLengths;
    std::int32_t recordTotal;  // parts of a split spline or separate terms: records of the statement
    std::int32_t groupIndex;   // those parts: the first record of their group
    std::int32_t statementRecordCount;  // on the statement's first record: its records
    std::uint8_t splitPart;
    std::uint8_t laterPart;
    std::uint8_t firstOfStatement;
    std::uint8_t details;
    std::uint8_t noEffect;  // MULTIMEMBER NOEFFECT
    std::uint8_t stdize;    // MULTIMEMBER STDIZE or ROWSTD
    char** labels;
    double* columnBuffer;  // the effect's columns at the current observation
    char delimiter;        // of the DETAILS tables, blank by default
    SplineSpec* splineSpec;
    PolynomialSpec* polySpec;
    LagSpec* lagSpec;

    // Design rows: the state of the current observation.
    double memberWeightSum;  // MULTIMEMBER: the present members' weights
    std::uint8_t computed;   // the group's shared buffer holds this row
    std::uint8_t emptyForObservation;  // NOEFFECT with no member present
};

// One EFFECT statement's records: the first and how many.
struct EffectStatementRange {
    std::int32_t first;
    std::int32_t count;
};

// Sums for the MOMENTS and WMOMENTS standardization of polynomial effects:
// per analysis variable, and the positions of the variables that any
// constructed effect uses, in increasing order.
struct MomentBlock {
    double* sums;
    double* sumSquares;
    double freqTotal;
    double obsTotal;
    double weightTotal;
    std::int32_t momentVarCount;
    std::int32_t* momentVars;
};

}  // namespace tavro
