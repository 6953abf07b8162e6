// A model record (ModelSpec) built by hand for the design-row tests: CLASS
// variables with their level counts, references and codings, continuous
// variables, and effects of continuous, crossed and nesting components, with
// the column blocks and (below full rank) the level tables that the design
// set-up would give them, filled from the observed level combinations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro::testing {

// Builds a ModelSpec, and the LevelBlock that points to it, in memory from lists of variable and
// effect names. The constructor records the variables, add() only stores definitions, and finish()
// turns each definition into a ModelEffect and gives it its place among the model's columns.
// Constructed effects must be set before finish(), which reads their column counts. The records
// point into the vectors and members of the HandModel that built them, so that object must stay in
// place, uncopied, for as long as they are used.
struct EffectDef {
    // A name given twice counts twice: {x, x} gives two continuous components but still a single
    // column.
    std::vector<std::string> cont{};
    std::vector<std::string> crossed{};
    std::vector<std::string> nested{};
    std::vector<std::int32_t> constructed{};  // positions among the model's constructed effects
};

struct ClassDef {
    std::string name;
    std::int32_t levels;
    std::int32_t reference;  // level position
    ClassCoding coding;
};

class HandModel {
public:
    HandModel(const std::vector<ClassDef>& classes, const std::vector<std::string>& conts, bool fullRank)
        : classNames_(), contNames_(conts) {
        for (const ClassDef& c : classes) {
            ClassVarRecord r{};
            r.levelCount = c.levels;
            r.reference = static_cast<ReferenceLevel>(c.reference);
            r.coding = c.coding;
            classVars_.push_back(r);
            classNames_.push_back(c.name);
        }
        variables_.assign(conts.size(), ClassVarRecord{});
        // This flag decides in build_effect() whether columns are counted from the level counts or
        // from the observed combinations.
        spec_.flags = fullRank ? kSpecFullRank : 0;
    }

    // The constructed effects that effects may name (their columnCount and
    // columnBuffer set by the caller).
    void set_constructed(ConstructedEffect* effects, std::int32_t count) {
        // Only the pointer is kept, so the caller's array must outlive the model.
        spec_.constructedEffects = effects;
        spec_.constructedCount = count;
    }

    // Adds an effect; its column counts come with finish().
    void add(const EffectDef& def) { defs_.push_back(def); }

    // Builds the effects: below full rank their level tables hold the
    // combinations of the given observations' levels (one level index per
    // CLASS variable each), sorted by the nesting levels first.
    void finish(const std::vector<std::vector<std::int32_t>>& observed = {}) {
        spec_.classVarCount = static_cast<std::int32_t>(classVars_.size());
        spec_.classVars = classVars_.data();
        spec_.variableCount = static_cast<std::int32_t>(variables_.size());
        spec_.variables = variables_.data();
        // All effects are allocated before any is built, so the addresses handed to build_effect()
        // and stored in the spec stay valid.
        effects_.assign(defs_.size(), ModelEffect{});
        states_.assign(defs_.size(), EffectState{});
        // Running column position, with no column set aside for an intercept: effects of 2 and 1
        // columns start at 0 and 2, and the model's columnCount becomes 3.
        std::int32_t next = 0;
        // Starting from 1 leaves the scratch buffer one element even when there are no CLASS
        // variables.
        std::int32_t maxLevels = 1;
        for (const ClassVarRecord& v : classVars_) maxLevels = std::max(maxLevels, v.levelCount);
        for (std::size_t e = 0; e < defs_.size(); ++e) {
            build_effect(defs_[e], &effects_[e], observed);
            effects_[e].firstColumn = next;
            next += effects_[e].columnCount;
        }
        spec_.effectCount = static_cast<std::int32_t>(effects_.size());
        spec_.effects = effects_.data();
        spec_.effectState = states_.data();
        spec_.columnCount = next;
        // The extra element keeps the buffer from being empty in a model without continuous
        // variables; the level indices below do the same for CLASS variables.
        contValues_.assign(variables_.size() + 1, 0.0);
        levelIndices_.assign(classVars_.size() + 1, 0);
        scratch_.assign(static_cast<std::size_t>(maxLevels), 0.0);
        block_.modelSpec = &spec_;
        block_.contValues = contValues_.data();
        block_.levelIndices = levelIndices_.data();
        block_.levelScratch = scratch_.data();
        block_.maxLevels = maxLevels;
    }

    std::int32_t class_position(const std::string& name) const { return position(classNames_, name); }
    std::int32_t cont_position(const std::string& name) const { return position(contNames_, name); }

    ModelSpec& spec() { return spec_; }
    LevelBlock* block() { return &block_; }
    ModelEffect& effect(std::size_t e) { return effects_[e]; }
    // Changes made here after finish() show through the spec, but the column counts and level
    // tables already derived from levelCount are not recomputed.
    ClassVarRecord& class_var(std::size_t j) { return classVars_[j]; }
    ClassVarRecord& cont_var(std::size_t i) { return variables_[i]; }

private:
    // A misspelt effect component therefore throws in finish(), not in add(), where names are not
    // yet looked up.
    static std::int32_t position(const std::vector<std::string>& names, const std::string& name) {
        const auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) throw std::runtime_error("no variable " + name);
        return static_cast<std::int32_t>(it - names.begin());
    }

    // Keeps a list alive for the effect that points to it, and returns null for an empty one.
    std::int32_t* ints(std::vector<std::int32_t> values) {
        store_.push_back(std::move(values));
        return store_.back().empty() ? nullptr : store_.back().data();
    }

    void build_effect(const EffectDef& def, ModelEffect* e, const std::vector<std::vector<std::int32_t>>& observed) {
        std::vector<std::int32_t> cont;
        for (const std::string& n : def.cont) cont.push_back(cont_position(n));
        std::vector<std::int32_t> classes;
        // Crossed variables go in before nesting ones; nestedComps and both loops over the level
        // counts rely on this order.
        for (const std::string& n : def.crossed) classes.push_back(class_position(n));
        for (const std::string& n : def.nested) classes.push_back(class_position(n));
        e->contCompCount = static_cast<std::int32_t>(cont.size());
        if (classes.empty() && cont.empty() && !def.constructed.empty()) {
            // Constructed components alone: no CLASS part.
            e->constructedCompCount = static_cast<std::int32_t>(def.constructed.size());
            e->constructedComps = ints(def.constructed);
            e->levelCount = 1;
            e->comboCount = 1;
            e->columnCount = 1;
            for (std::int32_t k : def.constructed) e->columnCount *= spec_.constructedEffects[k].columnCount;
            return;
        }
        e->contComps = ints(cont);
        e->crossedCount = static_cast<std::int32_t>(def.crossed.size());
        e->nestedCount = static_cast<std::int32_t>(def.nested.size());
        e->classCompCount = static_cast<std::int32_t>(classes.size());
        e->classComps = ints(classes);
        e->crossedComps = e->classComps;
        // Both component lists are views of one array: for a(b) it holds a then b, and nestedComps
        // points at b. The null test avoids offsetting a null pointer when there are no CLASS
        // components.
        e->nestedComps = e->classComps == nullptr ? nullptr : e->classComps + e->crossedCount;
        e->spec = &spec_;
        if ((spec_.flags & kSpecFullRank) != 0) {
            // A crossed variable contributes one column fewer than its levels, a nesting variable
            // all of them: a(b) with 3 levels of a and 2 of b gives (3 - 1) * 2 = 4. Without CLASS
            // components the product stays 1.
            std::int32_t c = 1;
            for (std::int32_t k = 0; k < e->crossedCount; ++k) c *= classVars_[static_cast<std::size_t>(classes[static_cast<std::size_t>(k)])].levelCount - 1;
            for (std::int32_t k = e->crossedCount; k < e->classCompCount; ++k) c *= classVars_[static_cast<std::size_t>(classes[static_cast<std::size_t>(k)])].levelCount;
            // At full rank a CLASS effect gets no level table, so its level count is 0 and the
            // observations are not used.
            e->levelCount = e->classCompCount == 0 ? 1 : 0;
            e->comboCount = c;
        } else {
            level_table(e, classes, observed);
            e->comboCount = e->levelCount;
        }
        e->constructedCompCount = static_cast<std::int32_t>(def.constructed.size());
        e->constructedComps = ints(def.constructed);
        e->columnCount = e->comboCount;
        // Each combination is repeated for every constructed column: 4 combinations with a
        // 3-column constructed effect give 12 columns.
        for (std::int32_t k : def.constructed) e->columnCount *= spec_.constructedEffects[k].columnCount;
    }

    // The observed combinations keyed by the nesting levels first; rows
    // store the crossed levels first.
    void level_table(ModelEffect* e, const std::vector<std::int32_t>& classes, const std::vector<std::vector<std::int32_t>>& observed) {
        // Handled apart because an effect without CLASS components has one level even when no
        // observations are given; the key set would then be empty and the effect would lose its
        // column.
        if (classes.empty()) {
            e->levelCount = 1;
            return;
        }
        // The set drops repeated combinations and sorts the rest by level index, first key element
        // first.
        std::set<std::vector<std::int32_t>> keys;
        for (const auto& obs : observed) {
            std::vector<std::int32_t> key;
            for (std::int32_t k = e->crossedCount; k < e->classCompCount; ++k) key.push_back(obs[static_cast<std::size_t>(classes[static_cast<std::size_t>(k)])]);
            for (std::int32_t k = 0; k < e->crossedCount; ++k) key.push_back(obs[static_cast<std::size_t>(classes[static_cast<std::size_t>(k)])]);
            keys.insert(key);
        }
        std::vector<std::int32_t> table;
        const std::size_t nested = static_cast<std::size_t>(e->nestedCount);
        for (const auto& key : keys) {
            // Puts each key back into component order, crossed levels first. For a(b) with
            // observed (a, b) pairs (1,0), (0,1), (0,0), (1,0), the sorted (b, a) keys are (0,0),
            // (0,1), (1,0), so the rows become (0,0), (1,0), (0,1) and levelCount is 3.
            table.insert(table.end(), key.begin() + static_cast<std::ptrdiff_t>(nested), key.end());
            table.insert(table.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(nested));
        }
        e->levelCount = static_cast<std::int32_t>(keys.size());
        e->levelTable = ints(table);
    }

    std::vector<std::string> classNames_;
    std::vector<std::string> contNames_;
    std::vector<ClassVarRecord> classVars_;
    std::vector<ClassVarRecord> variables_;
    std::vector<EffectDef> defs_;
    std::vector<ModelEffect> effects_;
    std::vector<EffectState> states_;
    // A deque, because appending to it leaves references to earlier elements valid, and effects
    // already built hold pointers into those lists.
    std::deque<std::vector<std::int32_t>> store_;
    std::vector<double> contValues_;
    std::vector<std::int32_t> levelIndices_;
    std::vector<double> scratch_;
    ModelSpec spec_{};
    LevelBlock block_{};
};

}  // namespace tavro::testing
