// A design block with a model of its own for the constructed-effect tests:
// continuous variables with their ranges, CLASS variables with their level
// texts, constructed records built by the test, and the reference tables of
// tests/data/design.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/constructed_effect.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "design/constructed_columns.h"
#include "design/constructed_setup.h"
#include "host/missing.h"
#include "support/module_fixture.h"
#include "support/reference_csv.h"
#include "support/test_paths.h"

namespace tavro::testing_support {

// One row of a CSV table of tests/data/design, by column name; "." is a
// missing value.
class DesignTable {
public:
    // Reads the whole table at once: the first line names the columns, and empty lines are
    // skipped. A file that cannot be opened throws, so a test cannot pass on an empty table.
    explicit DesignTable(const std::string& file) {
        std::ifstream in(std::string(TAVRO_TEST_DATA_DIR) + "/design/" + file);
        if (!in) throw std::runtime_error("missing reference table " + file);
        std::string line;
        std::getline(in, line);
        header_ = testing_support::split_csv_line(line);
        while (std::getline(in, line)) {
            if (!line.empty()) rows_.push_back(testing_support::split_csv_line(line));
        }
    }
    std::size_t size() const { return rows_.size(); }
    // Both lookups are checked: a row number out of range, or a row shorter than the header,
    // throws `std::out_of_range`.
    const std::string& text(std::size_t row, const std::string& column) const { return rows_.at(row).at(index(column)); }
    double number(std::size_t row, const std::string& column) const {
        const std::string& cell = text(row, column);
        return cell == "." ? missing_value() : std::strtod(cell.c_str(), nullptr);
    }

private:
    // Turns a column name into its position by a linear search of the header; an unknown name
    // throws.
    std::size_t index(const std::string& column) const {
        const auto it = std::find(header_.begin(), header_.end(), column);
        if (it == header_.end()) throw std::runtime_error("no column " + column);
        return static_cast<std::size_t>(it - header_.begin());
    }
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

// The model, its variables and the design block; records and their specs
// live as long as the fixture.
class ConstructedTest : public ModuleTest {
protected:
    void SetUp() override {
        openStep();
        // The pool comes from the host's anchor, which is read after `openStep()`.
        holder.pool = host.anchor()->taskPool;
        // `addRecord` returns references into this vector, and tests hold several at a time. Up to
        // 64 records can be added before the storage moves and those references dangle.
        records.reserve(64);
        lb.dataSet = &holder;
        lb.modelSpec = &model;
        // The callbacks do nothing and return 0, so the block can be used without a real data
        // source.
        lb.byInitCallback = [](LevelBlock*) { return 0; };
        lb.byNextCallback = [](LevelBlock*) { return 0; };
    }

    // A continuous variable with the range [min, max]; its position.
    std::int32_t addVariable(const std::string& name, double min, double max) {
        // The descriptor keeps a pointer to the characters of the name. A deque does not move its
        // elements when it grows at the end; a vector would, and a short string's characters move
        // with it.
        names.push_back(name);
        VariableDescriptor& d = descriptors.emplace_back();
        d.type = 1;
        d.name = names.back().c_str();
        d.nameLength = static_cast<std::int16_t>(name.size());
        ClassVarRecord r{};
        r.variable = &d;
        // Status 2 marks a variable that really varies and 1 a constant one. The range [0, 4]
        // gives status 2, centre 2 and half-range 2; [1, 1] gives status 1 and half-range 0.
        r.status = max > min ? 2 : 1;
        r.centre = (max + min) / 2;
        r.halfRange = (max - min) / 2;
        variables.push_back(r);
        refresh();
        return static_cast<std::int32_t>(variables.size() - 1);
    }

    // A CLASS variable whose levels are the given texts, blank-padded to
    // width; its position.
    std::int32_t addClass(const std::vector<std::string>& levels, std::int32_t width) {
        auto& texts = levelTexts.emplace_back();
        auto& pointers = levelPointers.emplace_back();
        for (const std::string& l : levels) {
            std::string padded = l;
            // Pads a short text with blanks, but also cuts one longer than `width`.
            padded.resize(static_cast<std::size_t>(width), ' ');
            texts.push_back(padded);
        }
        // The pointers are taken only after the last text is stored, since growth of `texts` could
        // move the strings and leave earlier pointers dangling.
        for (std::string& t : texts) pointers.push_back(t.data());
        ClassVarRecord r{};
        r.levelNameWidth = width;
        r.levelCount = static_cast<std::int32_t>(levels.size());
        r.levels = pointers.data();
        r.coding = ClassCoding::Reference;
        // The last level is the reference: with 3 levels it is index 2, whose row has zeros in the
        // reference-coded columns.
        r.reference = static_cast<ReferenceLevel>(r.levelCount - 1);
        classes.push_back(r);
        refresh();
        return static_cast<std::int32_t>(classes.size() - 1);
    }

    // A record of the given type over the continuous and CLASS positions.
    ConstructedEffect& addRecord(ConstructedType type, std::vector<std::int32_t> cont, std::vector<std::int32_t> cls) {
        // `c` remains valid through the second `emplace_back` because `positions` is a deque. The
        // record points into both lists, so they must outlive it.
        auto& c = positions.emplace_back(std::move(cont));
        auto& k = positions.emplace_back(std::move(cls));
        ConstructedEffect r{};
        r.name = "eff";
        r.nameLength = 3;
        r.groupName = "eff";
        r.groupNameLength = 3;
        r.effectType = type;
        r.contCount = static_cast<std::int32_t>(c.size());
        r.contPositions = c.data();
        r.classCount = static_cast<std::int32_t>(k.size());
        r.classPositions = k.data();
        r.statementVarCount = r.contCount;
        r.firstOfStatement = 1;
        // One null slot more than there are CLASS variables, so that the array is not empty even
        // for a record without any.
        maps.emplace_back(k.size() + 1, nullptr);
        r.levelMaps = maps.back().data();
        records.push_back(r);
        // Needed before returning, since the model's record count and pointer must include the new
        // record.
        refresh();
        return records.back();
    }

    // A spline spec with one knot entry per variable of the record.
    SplineSpec& splineOf(ConstructedEffect& r, SplineBasis basis, std::int32_t degree, KnotMethod method,
                         std::int32_t knots) {
        SplineSpec& s = splines.emplace_back();
        s.basis = basis;
        s.degree = degree;
        s.knotMethod = method;
        s.knotCount = knots;
        s.powerTerms = TruncatedPowers::InterceptAndPowers;
        // Missing bounds stand for bounds that were not given. A test that wants others changes
        // the returned spec before `zlevefti` runs.
        s.knotMin = missing_value();
        s.knotMax = missing_value();
        s.percentileForm = PercentileForm::Count;
        // At least one cell is made, so the pointers stored below refer to real storage even for a
        // record without continuous variables.
        auto& counts = ints.emplace_back(static_cast<std::size_t>(std::max(r.contCount, 1)), 0);
        auto& arrays = arrayCells.emplace_back(static_cast<std::size_t>(std::max(r.contCount, 1)), nullptr);
        s.knotCounts = counts.data();
        s.knotArrays = arrays.data();
        r.splineSpec = &s;
        return s;
    }

    // Moves the values into the fixture, so the pointer stays good until the test ends and can be
    // stored in a spec such as `knotList`.
    double* list(std::vector<double> values) { return doubles.emplace_back(std::move(values)).data(); }

    // Sets the current values and evaluates one record.
    void evaluate(ConstructedEffect& r, std::vector<double> cont, std::vector<std::int32_t> levels = {}) {
        // The values are copied over the current ones by position, so there must be no more of
        // them than variables added. Entries not given keep their former value: without `levels`
        // the level indices stay as they were, -1 at first. The record needs its column buffer by
        // now, from `zlevefti` or from the test itself.
        std::copy(cont.begin(), cont.end(), contValues.begin());
        std::copy(levels.begin(), levels.end(), levelIndices.begin());
        zlevGetEftVarCols(&lb, &r);
    }
    std::vector<double> columns(const ConstructedEffect& r) const {
        // Copies the buffer, so the result survives the next evaluation and two results can be
        // compared.
        return std::vector<double>(r.columnBuffer, r.columnBuffer + r.bufferLength);
    }

    // Points the model and the block at the vectors again. This must follow an addition, because a
    // growing vector may move its storage and leave the old pointers dangling.
    void refresh() {
        model.variableCount = static_cast<std::int32_t>(variables.size());
        model.variables = variables.data();
        model.classVarCount = static_cast<std::int32_t>(classes.size());
        model.classVars = classes.data();
        model.constructedCount = static_cast<std::int32_t>(records.size());
        model.constructedEffects = records.data();
        // At least one element is kept, so the pointer is usable with no variables. A new value
        // starts at 0.
        contValues.resize(std::max<std::size_t>(variables.size(), 1));
        // Only new entries are filled with -1, the missing level; levels already set are kept.
        levelIndices.resize(std::max<std::size_t>(classes.size(), 1), -1);
        lb.contValues = contValues.data();
        lb.levelIndices = levelIndices.data();
    }

    ModelSpec model{};
    LevelBlock lb{};
    DataSetHolder holder{};
    // The deques hold what records and descriptors point to, since their elements stay in place as
    // more are added at the end. The vectors hold what the model needs as contiguous arrays, which
    // is why `refresh` has to follow their growth.
    std::deque<std::string> names;
    std::deque<VariableDescriptor> descriptors;
    std::vector<ClassVarRecord> variables;
    std::vector<ClassVarRecord> classes;
    std::vector<ConstructedEffect> records;
    std::deque<std::vector<std::int32_t>> positions;
    std::deque<std::vector<std::string>> levelTexts;
    std::deque<std::vector<char*>> levelPointers;
    std::deque<std::vector<void*>> maps;
    std::deque<SplineSpec> splines;
    std::deque<std::vector<std::int32_t>> ints;
    std::deque<std::vector<double*>> arrayCells;
    std::deque<std::vector<double>> doubles;
    std::vector<double> contValues;
    std::vector<std::int32_t> levelIndices;
};

}  // namespace tavro::testing_support
