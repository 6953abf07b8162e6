// Design rows of 10^6 observations: two CLASS variables a and b of 5 levels
// each (reference coding, last level the reference), their interaction, and
// a continuous variable x, written row by row into one 10^6 x p matrix
// allocated beforehand. The data are those of bench/peers/model_matrix.R:
// for i = 0 .. 10^6 - 1 the level indices a = i mod 5 and b = (i div 5)
// mod 5, and x = (7919 i mod 10000) / 100.
//
// Two models: a + b + a*b + x (25 columns; the peer's model.matrix(~ a * b
// + x)), and a + b + a*b + a cubic B-spline of x on 5 interior knots at the
// sextiles of x's range (4 + 4 + 16 + 9 columns: the spline keeps all its
// basis functions; the peer's model.matrix(~ a * b + bs(x, knots)) drops
// one of them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/constructed_effect.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "design/design_row.h"

namespace {

constexpr std::int64_t kRows = 1000000;
constexpr std::int32_t kLevels = 5;

std::int32_t level_a(std::int64_t i) { return static_cast<std::int32_t>(i % kLevels); }
std::int32_t level_b(std::int64_t i) { return static_cast<std::int32_t>((i / kLevels) % kLevels); }
double value_x(std::int64_t i) { return static_cast<double>((7919 * i) % 10000) / 100.0; }

constexpr std::int32_t kDegree = 3;
constexpr std::int32_t kInteriorKnots = 5;
// The knots as the spline set-up lays them out: each boundary knot d times,
// the interior knots between.
constexpr std::int32_t kKnots = 2 * kDegree + kInteriorKnots;
constexpr std::int32_t kSplineColumns = kKnots - kDegree + 1;

// The model a, b, a*b and x, or a spline of x, under full rank, with its
// design block.
struct BenchModel {
    tavro::ClassVarRecord classVars[2]{};
    tavro::ClassVarRecord variables[1]{};
    tavro::ModelEffect effects[4]{};
    tavro::EffectState states[4]{};
    std::int32_t comps[2] = {0, 1};  // a, b and a*b as CLASS positions; x as variable 0
    tavro::ModelSpec spec{};
    tavro::LevelBlock block{};
    double contValues[1]{};
    std::int32_t levelIndices[2]{};
    double scratch[kLevels]{};
    // The spline of x.
    tavro::ConstructedEffect spline{};
    tavro::SplineSpec splineSpec{};
    double knots[kKnots]{};
    double* knotArrays[1] = {knots};
    std::int32_t knotCounts[1] = {kKnots};
    std::int32_t splineComponent = 0;
    double splineColumns[kSplineColumns]{};
    double basisWork[kDegree + 1]{};
    double deBoorWork[2 * kDegree]{};

    explicit BenchModel(bool withSpline) {
        for (tavro::ClassVarRecord& v : classVars) {
            v.levelCount = kLevels;
            v.coding = tavro::ClassCoding::Reference;
            v.reference = static_cast<tavro::ReferenceLevel>(kLevels - 1);
        }
        crossed(effects[0], comps, 1, kLevels - 1);
        crossed(effects[1], comps + 1, 1, kLevels - 1);
        crossed(effects[2], comps, 2, (kLevels - 1) * (kLevels - 1));
        effects[3].levelCount = effects[3].comboCount = effects[3].columnCount = 1;
        if (withSpline) {
            set_up_spline();
            effects[3].constructedCompCount = 1;
            effects[3].constructedComps = &splineComponent;
            effects[3].columnCount = kSplineColumns;
        } else {
            effects[3].contCompCount = 1;
            effects[3].contComps = comps;
        }
        std::int32_t next = 0;
        for (tavro::ModelEffect& e : effects) {
            e.firstColumn = next;
            next += e.columnCount;
        }
        spec.flags = tavro::kSpecFullRank;
        spec.classVarCount = 2;
        spec.classVars = classVars;
        spec.variableCount = 1;
        spec.variables = variables;
        spec.effectCount = 4;
        spec.effects = effects;
        spec.effectState = states;
        spec.columnCount = next;
        block.modelSpec = &spec;
        block.contValues = contValues;
        block.levelIndices = levelIndices;
        block.levelScratch = scratch;
        block.maxLevels = kLevels;
    }

    // Boundary knots 0 and 100, interior knots at the sextiles of [0, 100].
    void set_up_spline() {
        for (std::int32_t k = 0; k < kKnots; ++k) {
            const std::int32_t interior = std::min(std::max(k - kDegree + 1, 0), kInteriorKnots + 1);
            knots[k] = 100.0 * interior / (kInteriorKnots + 1);
        }
        splineSpec.basis = tavro::SplineBasis::BSpline;
        splineSpec.degree = kDegree;
        splineSpec.knotCounts = knotCounts;
        splineSpec.knotArrays = knotArrays;
        splineSpec.columnsPerVariable = kSplineColumns;
        splineSpec.basisWork = basisWork;
        splineSpec.deBoorWork = deBoorWork;
        spline.effectType = tavro::ConstructedType::Spline;
        spline.contCount = 1;
        spline.contPositions = comps;
        spline.columnCount = spline.bufferLength = kSplineColumns;
        spline.columnBuffer = splineColumns;
        spline.splineSpec = &splineSpec;
        spec.constructedCount = 1;
        spec.constructedEffects = &spline;
    }

    static void crossed(tavro::ModelEffect& e, std::int32_t* comps, std::int32_t n, std::int32_t columns) {
        e.crossedCount = e.classCompCount = n;
        e.crossedComps = e.classComps = comps;
        e.comboCount = e.columnCount = columns;
    }
};

void design_rows(benchmark::State& state, bool withSpline) {
    BenchModel model(withSpline);
    const std::int32_t p = model.spec.columnCount;
    std::vector<double> matrix(static_cast<std::size_t>(kRows) * static_cast<std::size_t>(p));
    std::vector<std::int32_t> levels(static_cast<std::size_t>(2 * kRows));
    std::vector<double> x(static_cast<std::size_t>(kRows));
    for (std::int64_t i = 0; i < kRows; ++i) {
        levels[static_cast<std::size_t>(2 * i)] = level_a(i);
        levels[static_cast<std::size_t>(2 * i + 1)] = level_b(i);
        x[static_cast<std::size_t>(i)] = value_x(i);
    }
    for (auto _ : state) {
        double* row = matrix.data();
        for (std::int64_t i = 0; i < kRows; ++i, row += p) {
            tavro::tvgrgx(&model.block, &x[static_cast<std::size_t>(i)], &levels[static_cast<std::size_t>(2 * i)], row);
        }
        benchmark::DoNotOptimize(matrix.data());
        benchmark::ClobberMemory();
    }
    state.counters["columns"] = p;
    // A B-spline basis sums to 1 inside its knots: a check that the rows
    // hold what the benchmark claims.
    if (withSpline) {
        const double* last = matrix.data() + static_cast<std::size_t>(kRows - 1) * static_cast<std::size_t>(p);
        double sum = 0;
        for (std::int32_t j = p - kSplineColumns; j < p; ++j) sum += last[j];
        if (std::abs(sum - 1.0) > 1e-12) state.SkipWithError("the spline columns do not sum to 1");
    }
}

}  // namespace

BENCHMARK_CAPTURE(design_rows, class_and_x, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(design_rows, class_and_spline, true)->Unit(benchmark::kMillisecond)->Iterations(5);
