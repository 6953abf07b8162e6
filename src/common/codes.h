// Coded option values of the procedure's records. Each enumeration keeps the
// numbers that the statement grammar stores for it (the option readers cast
// the stored number), so a record read or written elsewhere sees the same
// values; the underlying type is the width of the record's field.
#pragma once

#include <cstdint>
#include <type_traits>

namespace tavro {

// The enumeration of a number stored by the grammar.
template <class E>
constexpr E code_of(double stored) {
    return static_cast<E>(static_cast<std::underlying_type_t<E>>(stored));
}

// The stored number of a code, for records, tables and messages.
template <class E>
constexpr auto code_value(E code) {
    return static_cast<std::underlying_type_t<E>>(code);
}

// Bit sets: an enum class whose enumerators are bits opts in through
// BitSetEnum; its values then combine and test as sets without leaving the
// type.
template <class E>
struct BitSetEnum : std::false_type {};
template <class E>
concept BitSet = BitSetEnum<E>::value;

template <BitSet E>
constexpr E operator|(E a, E b) {
    return static_cast<E>(code_value(a) | code_value(b));
}
template <BitSet E>
constexpr E operator&(E a, E b) {
    return static_cast<E>(code_value(a) & code_value(b));
}
template <BitSet E>
constexpr E operator~(E a) {
    return static_cast<E>(~code_value(a));
}
template <BitSet E>
constexpr E& operator|=(E& a, E b) {
    return a = a | b;
}
template <BitSet E>
constexpr E& operator&=(E& a, E b) {
    return a = a & b;
}
// Whether the set holds any of bits.
template <BitSet E>
constexpr bool has_any(E set, E bits) {
    return code_value(set & bits) != 0;
}
// Whether the set holds every one of bits.
template <BitSet E>
constexpr bool has_all(E set, E bits) {
    return (set & bits) == bits;
}
// Whether the set is empty.
template <BitSet E>
constexpr bool is_empty(E set) {
    return code_value(set) == 0;
}

// MODEL TIES=.
enum class Ties : std::int32_t { Unset = 0, Breslow = 1, Efron = 2, Discrete = 3, Exact = 4 };

// MODEL SELECTION=.
enum class Selection : std::int32_t { None = 0, Score = 1, Forward = 2, Backward = 3, Stepwise = 4 };

// The methods that add or remove effects one step at a time.
constexpr bool selects_by_steps(Selection method) {
    return method == Selection::Forward || method == Selection::Backward || method == Selection::Stepwise;
}

// MODEL HIERARCHY=.
enum class Hierarchy : std::int32_t { None = 0, Single = 1, SingleClass = 2, Multiple = 3, MultipleClass = 4 };

// The form of the MODEL response: a failure time, (start, stop] times of
// the counting process, or a failure time with ENTRYTIME=.
enum class ResponseForm : std::uint8_t { Time = 0, CountingProcess = 1, EntryTime = 2 };

// How the programming statements run (the program binding's
// programStatements): not at all, once per observation, or again at every
// event time, either from rows stored once (MULTIPASS) or into risk sets
// written per event time.
enum class StatementRuns : std::uint8_t { None = 0, Once = 1, RerunStored = 2, RerunExpanded = 3 };

// The ties methods that need more than the Breslow sums.
constexpr bool ties_beyond_breslow(Ties ties) {
    return ties == Ties::Efron || ties == Ties::Discrete || ties == Ties::Exact;
}

// PARAM= of a CLASS variable. GLM is read as EFFECT without full rank; a
// record that no option has coded yet reads as EFFECT.
enum class ClassCoding : std::int32_t {
    Effect = 0,
    OrthEffect = 1,
    Reference = 2,
    OrthReference = 3,
    Polynomial = 4,
    OrthPolynomial = 5,
    Glm = 6,
    Ordinal = 7,
    OrthOrdinal = 8,
    Bathtub = 9,
    OrthBathtub = 10,
};

// ORDER= of a CLASS variable, by its letter.
// The compound orders sort by frequency first, then by the formatted value,
// the data order or the internal order; they are set directly, never by the
// statement grammar.
enum class LevelOrder : std::int32_t {
    Unset = 'U',
    Formatted = 'M',
    Data = 'D',
    Freq = 'F',
    Internal = 'I',
    FreqFormatted = 'X',
    FreqData = 'Y',
    FreqInternal = 'Z',
};

// REF= of a CLASS variable: the first or last level in order, or the level
// given as quoted text.
enum class ReferenceLevel : std::int32_t { Unset = 0, First = -1, Last = -2, Quoted = -3 };

// METHOD= of OUTPUT and BASELINE: the product-limit estimate, the Breslow
// (Nelson-Aalen type) estimate, or Fleming-Harrington.
enum class CurveMethod : std::int32_t { Unset = 0, ProductLimit = 1, Breslow = 2, Fleming = 3 };

// CLTYPE= of BASELINE: the transformation the survival limits are built on.
enum class LimitTransform : std::int32_t { Linear = 0, Log = 1, LogLog = 2 };

// How the rows of the baseline plot data are identified.
enum class BaselineIdKind : std::int32_t { None = 0, Variable = 1, OnlyCovariate = 2, ObservationNumber = 3 };

// The data summary level of the PROC statement.
enum class SummaryLevel : std::int32_t { None = 0, Brief = 1, Full = 2 };

// Whether graphs are drawn: asked on, asked off, or not asked.
enum class GraphicsState : std::int32_t { Off = -1, NotAsked = 0, On = 1 };

// The optimizer sibling module's state in the step.
enum class OptimizerState : std::int32_t { Loaded = -1, Unused = 0, ProblemSet = 1 };

// The censoring-distribution estimate of the Fine-Gray model.
enum class CensorCurve : std::int16_t { ProductLimit = 0, Breslow = 1 };

// ZPH TRANSFORM= and FIT=. FIT= is NotPlotted with NOPLOT.
enum class ZphTransform : std::int32_t { Unset = 0, Identity = 1, Rank = 2, KaplanMeier = 3, Log = 4 };
enum class ZphFit : std::int32_t { NotPlotted = 0, Loess = 1, Spline = 2, None = 3 };

// How a STRATA variable's values become its stratum code.
enum class StrataCodeKind : std::int16_t { CutPoints = 0, RawNumber = 1, Formatted = 2 };

// BAYES priors and sampler.
enum class HazardPriorKind : std::int32_t {
    Improper = 0,
    Gamma = 1,
    GammaRelativeShape = 2,
    GammaInput = 3,
    Uniform = 4,
    ArGammaInput = 5,
    ArGamma = 6,
};
// The baseline prior once completed for the BY group: 0 to 6 on hazards,
// 10 to 15 on log hazards.
enum class BaselinePriorKind : std::int32_t {
    Improper = 0,           // density 1 / lambda
    Gamma = 1,              // shape scalar1, inverse scale scalar2
    RelativeGamma = 2,      // shapes vector1 = c mle, inverse scale scalar1 = c
    GammaInput = 3,         // shapes vector1, inverse scales vector2
    Uniform = 4,
    ArGammaInput = 5,       // autoregressive: vector1, vector2
    ArGamma = 6,            // autoregressive: scalar1, scalar2
    LogUniform = 10,
    LogCommonPrecision = 11,  // mean 0, precision scalar2
    LogPrecisions = 12,       // mean 0, precisions vector2
    LogCovariance = 13,       // mean 0, covariance matrix
    LogCovarianceMeans = 14,  // means vector1, covariance matrix
    LogPrecisionsMeans = 15,  // means vector1, precisions vector2
};
enum class LogHazardPriorKind : std::int32_t { Unset = 0, NormalVariance = 1, NormalRelativeVariance = 2, NormalInput = 3 };
enum class CoeffPriorKind : std::int32_t { Unset = 0, Variance = 1, RelativeVariance = 2, Input = 3 };
enum class DispersionPriorKind : std::int32_t { Improper = 0, InverseGamma = 1, Gamma = 2 };
enum class Sampling : std::int32_t { Unset = 0, Arms = 1, RandomWalkMetropolis = 2 };
enum class MetropolisChoice : std::int32_t { NotGiven = 0, No = 1, Yes = 2 };

// RANDOM METHOD= and DIST=.
enum class FrailtyMethod : std::int32_t { Reml = 0, Ml = 1 };
enum class FrailtyDistribution : std::int32_t { LogNormal = 0, Gamma = 1 };

// Bits of the PLOTS= request (plotRequests). PlotsNone (PLOTS=NONE) stands
// alone; the set keeps the other bits only when it asks for a curve.
enum class PlotRequests : std::uint32_t {
    Empty = 0,
    PlotsNone = 0x1,
    Cl = 0x2,
    OverlayByGroup = 0x4,
    OverlayByRow = 0x8,
    OverlayByStratum = 0x10,
    OverlayIndividual = 0x20,
    Survival = 0x40,
    CumHaz = 0x80,
    Mcf = 0x100,
    Hpd = 0x200,
    Cif = 0x400,
    OverlayNotGiven = 0x800,
    OverlayNoValue = 0x1000,
    Curves = Survival | CumHaz | Mcf | Hpd | Cif,
};
template <>
struct BitSetEnum<PlotRequests> : std::true_type {};

// Whether PLOTS= asks for anything beyond PLOTS=NONE.
constexpr bool asks_for_plots(PlotRequests plots) { return has_any(plots, ~PlotRequests::PlotsNone); }

// The covariance options: the model-based covariance, the sandwich (COVS),
// aggregated by ID (AGGREGATE).
enum class CovarianceOptions : std::int32_t { Empty = 0, ModelBased = 0x01, Sandwich = 0x02, Aggregate = 0x04 };
template <>
struct BitSetEnum<CovarianceOptions> : std::true_type {};

// The Type 3 request (type3Tests): the likelihood-ratio, score and Wald
// tables, and the Wald table that is printed when none was asked for.
enum class Type3Tests : std::int32_t { Empty = 0, Lr = 0x1, Score = 0x2, Wald = 0x4, DefaultWald = 0x8 };
template <>
struct BitSetEnum<Type3Tests> : std::true_type {};

// RISKLIMITS= (riskLimits): Wald and profile-likelihood limits.
enum class RiskLimits : std::int32_t { Empty = 0, Wald = 0x1, Profile = 0x2 };
template <>
struct BitSetEnum<RiskLimits> : std::true_type {};

// The convergence criteria that were given (convergenceCriteria), and the
// one that ended a converged fit (convergenceReason).
enum class ConvergenceCriteria : std::int32_t { Empty = 0, AbsF = 0x1, G = 0x2, F = 0x4, X = 0x8 };
template <>
struct BitSetEnum<ConvergenceCriteria> : std::true_type {};

// MODEL RIDGING=.
enum class Ridging : std::int32_t { None = 0, Relative = 1, Absolute = 2 };

// PROC ESTIMATOR=: the cumulative incidence from the product-limit estimate,
// or from exp(-cumulative hazard).
enum class CifEstimator : std::int32_t { ProductLimit = 0, Breslow = 1 };

// How a Newton-Raphson fit ended.
enum class FitEnd : std::int32_t { Converged = 0, IterationLimit = 1, StepFailure = 2 };

// The option keywords of the codes that messages and tables name.
const char* ties_name(Ties ties);
const char* selection_name(Selection method);
const char* hierarchy_name(Hierarchy hierarchy);
const char* response_form_name(ResponseForm form);
const char* class_coding_name(ClassCoding coding);
const char* level_order_name(LevelOrder order);

// Constructed effects of the EFFECT statement. KNOTMETHOD= of a SPLINE
// effect (PERCENTILES(n) and PERCENTILELIST share one code).
enum class KnotMethod : std::uint8_t {
    Unset = 0,
    Equal = 1,
    Multiscale = 2,
    List = 3,
    RangeFractions = 4,
    Percentiles = 5,
    ListWithBoundary = 6,
};

// BASIS= of a SPLINE effect: B-splines or truncated power functions.
enum class SplineBasis : std::uint8_t { Unset = 0, BSpline = 1, TruncatedPower = 2 };

// The truncated power functions of a SPLINE effect's basis: none
// (NOPOWERS), the powers (NOINT), or the intercept and the powers.
enum class TruncatedPowers : std::uint8_t { None = 0, Powers = 1, InterceptAndPowers = 2 };

// The knots of KNOTMETHOD=PERCENTILES: from the list of percentiles, or at
// count equally spaced percentiles (PERCENTILES(n)).
enum class PercentileForm : std::int32_t { List = 0, Count = 2 };

// How parameter names and labels are made: the classic names, or labels
// with the level part aligned after the longest effect name, or right
// after the effect's name.
enum class LabelStyle : std::uint8_t { Classic = 0, Aligned = 1, AfterName = 2 };

// STANDARDIZE= of a POLYNOMIAL effect: what is subtracted and divided.
enum class PolyStandardize : std::uint8_t { None = 0, Center = 1, Scale = 2, CenterScale = 3 };

// STANDARDIZE(METHOD=) of a POLYNOMIAL effect: where the centres and scales
// come from.
enum class PolyScaleMethod : std::uint8_t { Unset = 0, Moments = 1, WeightedMoments = 2, Range = 3 };

}  // namespace tavro
