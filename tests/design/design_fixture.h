// A hand-built model of CLASS and continuous effects over rows of numbers,
// with the data callbacks that the fit services read: each observation sets
// the effects' weights and levels as the design rows would.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "design/fit_services.h"
#include "support/module_fixture.h"
#include "support/test_paths.h"

namespace tavro::testing {

// A CSV file of tests/data/design: named columns of numbers.
struct NumberTable {
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;
    std::size_t column(const std::string& name) const {
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] == name) return k;
        throw std::runtime_error("no column " + name);
    }
};

// A CSV file of tests/data/design as rows of cells, without its header.
inline std::vector<std::vector<std::string>> read_cells(const std::string& file, std::vector<std::string>* header = nullptr) {
    std::ifstream in(std::string(TAVRO_TEST_DATA_DIR) + "/design/" + file);
    if (!in) throw std::runtime_error("missing " + file);
    std::vector<std::vector<std::string>> rows;
    std::string line, cell;
    for (bool first = true; std::getline(in, line); first = false) {
        std::vector<std::string> cells;
        for (std::stringstream ls(line); std::getline(ls, cell, ',');) cells.push_back(cell);
        if (first && header != nullptr) *header = cells;
        if (!first) rows.push_back(cells);
    }
    return rows;
}

inline NumberTable read_numbers(const std::string& file) {
    NumberTable t;
    for (const auto& cells : read_cells(file, &t.names)) {
        std::vector<double> row;
        for (const std::string& c : cells) row.push_back(std::stod(c));
        t.rows.push_back(row);
    }
    return t;
}

// One effect of the hand-built model: CLASS variables (positions) and
// continuous variables (positions).
struct EffectShape {
    std::vector<std::int32_t> classes;
    std::vector<std::int32_t> continuous;
};

// The model and its observations; the callbacks reach the harness that
// built its model last.
struct DesignHarness {
    LevelBlock lb{};
    DataSetHolder holder{};
    ModelSpec spec{};
    std::vector<ClassVarRecord> classVars;
    std::vector<ClassVarRecord> contVars;
    std::vector<ModelEffect> effects;
    std::vector<EffectState> states;
    std::vector<std::vector<std::int32_t>> comps;  // storage of the component lists
    std::vector<std::vector<std::int32_t>> levelTables;
    // Per observation: CLASS level indices (from 0), continuous values,
    // responses and weight.
    std::vector<std::vector<std::int32_t>> levels;
    std::vector<std::vector<double>> values;
    std::vector<std::vector<double>> responses;
    std::vector<double> weights;
    std::size_t cursor = 0;

    // The model: an intercept first unless noIntercept, then the effects,
    // crossed CLASS components only. Below full rank an effect has a column
    // per level; at full rank a CLASS variable gives its levels but the last
    // (reference coding), crossed variables multiply.
    void build(const std::vector<std::int32_t>& levelCounts, std::int32_t contCount,
               const std::vector<EffectShape>& shapes, bool intercept = true, bool fullRank = false) {
        levels.clear();
        values.clear();
        responses.clear();
        weights.clear();
        classVars.assign(levelCounts.size(), ClassVarRecord{});
        for (std::size_t v = 0; v < levelCounts.size(); ++v) {
            classVars[v].levelCount = levelCounts[v];
            classVars[v].coding = ClassCoding::Reference;
            classVars[v].reference = static_cast<ReferenceLevel>(levelCounts[v] - 1);
        }
        levelBuffer.assign(levelCounts.size() + 1, 0);
        valueBuffer.assign(static_cast<std::size_t>(contCount) + 1, 0.0);
        scratch.assign(64, 0.0);
        contVars.assign(static_cast<std::size_t>(contCount), ClassVarRecord{});
        std::vector<EffectShape> all;
        if (intercept) all.push_back({});
        all.insert(all.end(), shapes.begin(), shapes.end());
        effects.assign(all.size(), ModelEffect{});
        states.assign(all.size(), EffectState{1.0, 0});
        comps.clear();
        comps.reserve(2 * all.size());
        levelTables.assign(all.size(), {});
        std::int32_t column = 0;
        for (std::size_t e = 0; e < all.size(); ++e) {
            ModelEffect& m = effects[e];
            comps.push_back(all[e].classes);
            m.classComps = comps.back().data();
            m.classCompCount = static_cast<std::int32_t>(all[e].classes.size());
            m.crossedComps = m.classComps;
            m.crossedCount = m.classCompCount;
            comps.push_back(all[e].continuous);
            m.contComps = comps.back().data();
            m.contCompCount = static_cast<std::int32_t>(all[e].continuous.size());
            std::int32_t count = 1, coded = 1;
            for (std::int32_t v : all[e].classes) {
                count *= levelCounts[static_cast<std::size_t>(v)];
                coded *= levelCounts[static_cast<std::size_t>(v)] - 1;
            }
            // Level table: the combinations with the last CLASS variable fastest.
            for (std::int32_t l = 0; l < count; ++l) {
                std::int32_t rest = l;
                std::vector<std::int32_t> row(all[e].classes.size());
                for (std::size_t k = all[e].classes.size(); k-- > 0;) {
                    const std::int32_t n = levelCounts[static_cast<std::size_t>(all[e].classes[k])];
                    row[k] = rest % n;
                    rest /= n;
                }
                levelTables[e].insert(levelTables[e].end(), row.begin(), row.end());
            }
            m.levelTable = levelTables[e].data();
            m.levelCount = count;
            m.columnCount = fullRank ? coded : count;
            m.comboCount = m.columnCount;
            m.firstColumn = column;
            m.name = e == 0 && intercept ? "Intercept" : "effect";
            m.spec = &spec;
            column += m.columnCount;
        }
        spec.columnCount = column;
        spec.flags = static_cast<std::uint8_t>((intercept ? 0 : kSpecNoIntercept) | (fullRank ? kSpecFullRank : 0));
        spec.classVarCount = static_cast<std::int32_t>(classVars.size());
        spec.classVars = classVars.data();
        spec.variableCount = contCount;
        spec.variables = contVars.data();
        spec.effectCount = static_cast<std::int32_t>(effects.size());
        spec.effects = effects.data();
        spec.effectState = states.data();
        lb.modelSpec = &spec;
        lb.dataSet = &holder;
        lb.byInitCallback = &init;
        lb.byNextCallback = &next;
        lb.levelIndices = levelBuffer.data();
        lb.contValues = valueBuffer.data();
        lb.levelScratch = scratch.data();
        lb.maxLevels = 64;
        active() = this;
    }

    // Response count r and the callbacks; zlevfx registers the services.
    void serve(std::int32_t r) {
        responseBuffer.assign(static_cast<std::size_t>(r) + 1, 0.0);
        FitServices& fs = lb.fitServices;
        fs.fitResponses = responseBuffer.data();
        fs.fitResponseCount = r;
        fs.fitGetY = &get_y;
        fs.fitGetW = &get_w;
        fs.weightFloor = 0.0;
        zlevfx(&fs);
    }

    void add(std::vector<std::int32_t> lv, std::vector<double> x, std::vector<double> y, double w = 1.0) {
        levels.push_back(std::move(lv));
        values.push_back(std::move(x));
        responses.push_back(std::move(y));
        weights.push_back(w);
    }

    std::vector<double> responseBuffer;
    std::vector<std::int32_t> levelBuffer;  // the design block's current levels and values
    std::vector<double> valueBuffer;
    std::vector<double> scratch;

    static DesignHarness*& active() {
        static DesignHarness* harness = nullptr;
        return harness;
    }
    static DesignHarness* of(LevelBlock*) { return active(); }
    static std::int32_t init(LevelBlock* lb) {
        of(lb)->cursor = 0;
        return 0;
    }
    // The effects' weights (product of the continuous values) and levels
    // (the level-table row of the CLASS levels).
    static std::int32_t next(LevelBlock* lb) {
        DesignHarness* h = of(lb);
        if (h->cursor >= h->levels.size()) return 0;
        const auto& lv = h->levels[h->cursor];
        const auto& x = h->values[h->cursor];
        for (std::size_t e = 0; e < h->effects.size(); ++e) {
            const ModelEffect& m = h->effects[e];
            double w = 1.0;
            for (std::int32_t k = 0; k < m.contCompCount; ++k) w *= x[static_cast<std::size_t>(m.contComps[k])];
            std::int64_t level = 0;
            for (std::int32_t k = 0; k < m.classCompCount; ++k)
                level = level * h->classVars[static_cast<std::size_t>(m.classComps[k])].levelCount +
                        lv[static_cast<std::size_t>(m.classComps[k])];
            h->states[e] = EffectState{w, level};
        }
        std::copy(lv.begin(), lv.end(), h->levelBuffer.begin());
        std::copy(x.begin(), x.end(), h->valueBuffer.begin());
        ++h->cursor;
        return 1;
    }
    static std::int32_t get_y(LevelBlock* lb, double* y) {
        DesignHarness* h = of(lb);
        const auto& r = h->responses[h->cursor - 1];
        std::copy(r.begin(), r.end(), y);
        return 1;
    }
    static std::int32_t get_w(LevelBlock* lb, double* w) {
        DesignHarness* h = of(lb);
        *w = h->weights[h->cursor - 1];
        return 1;
    }
};

}  // namespace tavro::testing
