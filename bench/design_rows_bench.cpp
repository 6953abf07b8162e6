// Design rows of 10^6 observations: two CLASS variables a and b of 5 levels
// each (reference coding, last level the reference), their interaction, and
// a continuous variable x, written row by row into one 10^6 x p matrix
// allocated beforehand. The data are those of bench/peers/model_matrix.R:
// for i = 0 .. 10^6 - 1 the level indices a = i mod 5 and b = (i div 5)
// mod 5, and x = (7919 i mod 10000) / 100.
//
// The model here is a + b + a*b + x (25 columns); the peer times
// model.matrix(~ a * b + x) for the same columns, and also the model with a
// B-spline of x on 5 interior knots.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "design/design_row.h"

namespace {

constexpr std::int64_t kRows = 1000000;
constexpr std::int32_t kLevels = 5;

std::int32_t level_a(std::int64_t i) { return static_cast<std::int32_t>(i % kLevels); }
std::int32_t level_b(std::int64_t i) { return static_cast<std::int32_t>((i / kLevels) % kLevels); }
double value_x(std::int64_t i) { return static_cast<double>((7919 * i) % 10000) / 100.0; }

// The model a, b, a*b, x under full rank, with its design block.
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

    BenchModel() {
        for (tavro::ClassVarRecord& v : classVars) {
            v.levelCount = kLevels;
            v.coding = tavro::ClassCoding::Reference;
            v.reference = static_cast<tavro::ReferenceLevel>(kLevels - 1);
        }
        crossed(effects[0], comps, 1, kLevels - 1);
        crossed(effects[1], comps + 1, 1, kLevels - 1);
        crossed(effects[2], comps, 2, (kLevels - 1) * (kLevels - 1));
        effects[3].contCompCount = 1;
        effects[3].contComps = comps;
        effects[3].levelCount = effects[3].comboCount = effects[3].columnCount = 1;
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

    static void crossed(tavro::ModelEffect& e, std::int32_t* comps, std::int32_t n, std::int32_t columns) {
        e.crossedCount = e.classCompCount = n;
        e.crossedComps = e.classComps = comps;
        e.comboCount = e.columnCount = columns;
    }
};

void design_rows_class_part(benchmark::State& state) {
    BenchModel model;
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
}

}  // namespace

BENCHMARK(design_rows_class_part)->Unit(benchmark::kMillisecond)->Iterations(5);
