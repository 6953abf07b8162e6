// A host with a step and an in-memory data set, and the level collection run
// over it serially or with workers.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/proc_context.h"
#include "effects/level_lists.h"
#include "effects/level_threads.h"
#include "effects/level_work.h"
#include "host/services.h"
#include "platform/data_sets.h"
#include "platform/pools.h"
#include "platform/table.h"
#include "support/module_fixture.h"
#include "support/reference_csv.h"
#include "support/test_paths.h"

namespace tavro::testing {

// One CSV file of tests/data/<folder> as rows of cells named by the header.
inline std::vector<std::map<std::string, std::string>> read_csv_rows(const std::string& folder, const std::string& file) {
    return testing_support::read_reference_csv(folder, file);
}

// One CSV file of tests/data/effects as rows of cells.
inline std::vector<std::map<std::string, std::string>> read_reference(const std::string& file) {
    return read_csv_rows("effects", file);
}

// Without a format the column keeps the default numeric one of width 8 and formatGiven is not set
// here. With one, such as "3.", the parsed format replaces the default and formatGiven is set.
inline platform::Column number_column(const std::string& name, std::vector<double> values, const char* format = nullptr) {
    platform::Column c;
    c.name = name;
    c.numbers.assign(values.begin(), values.end());
    c.format = platform::default_format(false, 8);
    if (format != nullptr) {
        platform::parse_format(format, &c.format);
        c.formatGiven = true;
    }
    return c;
}

// Cells lie back to back in one buffer, each exactly length characters, so {"a", "b"} with length
// 3 becomes "a  b  ". The length must be positive, because table_of divides by it.
inline platform::Column text_column(const std::string& name, const std::vector<std::string>& values, std::int32_t length) {
    platform::Column c;
    c.name = name;
    c.character = true;
    c.length = length;
    c.format = platform::default_format(true, length);
    for (std::string v : values) {
        // Pads a short value with blanks and cuts a long one: "abcdX" at length 4 would be stored
        // as "abcd".
        v.resize(static_cast<std::size_t>(length), ' ');
        c.text.insert(c.text.end(), v.begin(), v.end());
    }
    return c;
}

// A table of equally long columns.
inline platform::Table table_of(std::vector<platform::Column> columns) {
    platform::Table t;
    t.name = "LEVELS";
    if (!columns.empty()) {
        const platform::Column& c = columns[0];
        // The first column alone sets the row count: 15 characters of text at length 3 make 5
        // rows. This has to come before the move below, since c refers into columns.
        t.rows = static_cast<std::int64_t>(c.character ? c.text.size() / static_cast<std::size_t>(c.length) : c.numbers.size());
    }
    t.columns = std::move(columns);
    return t;
}

// Tests call open, then model, then change settings on spec_ or its records, then collect, and
// read the result with levels. After another open, model has to run again, because its variable
// descriptors come from the data set open at that time.
class LevelTest : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
    // Opens a table as the step's data set.
    DataSet* open(platform::Table table) {
        ds_ = host.dataSets.openTable(std::move(table));
        xbynext(ds_);
        return ds_;
    }

    DataSet* open_reference(const std::string& set) {
        platform::Table t;
        platform::TableError error;
        if (!platform::read_table(std::string(TAVRO_TEST_DATA_DIR) + "/effects/data_" + set + ".csv", &t, &error))
            throw std::runtime_error(error.message());
        t.name = set;
        // A negative position means the set has no months column, and the table is then opened as
        // read.
        const int months = t.find("months");
        if (months >= 0) {
            platform::parse_format("4.", &t.columns[static_cast<std::size_t>(months)].format);
            t.columns[static_cast<std::size_t>(months)].formatGiven = true;
        }
        return open(std::move(t));
    }

    // A model with the named CLASS and continuous variables of the data set.
    ModelSpec& model(const std::vector<std::string>& classNames, const std::vector<std::string>& contNames = {}) {
        // Starts from a blank specification, so whatever a test set earlier is lost and its own
        // settings must follow this call.
        spec_ = ModelSpec{};
        classVars_.assign(classNames.size(), ClassVarRecord{});
        variables_.assign(contNames.size(), ClassVarRecord{});
        for (std::size_t i = 0; i < classNames.size(); ++i) classVars_[i].variable = describe(classNames[i]);
        for (std::size_t i = 0; i < contNames.size(); ++i) variables_[i].variable = describe(contNames[i]);
        for (ClassVarRecord& v : classVars_) {
            v.orderCode = LevelOrder::Formatted;
            v.reference = ReferenceLevel::Last;
        }
        spec_.classVarCount = static_cast<std::int32_t>(classVars_.size());
        // spec_ only points into the vectors, so they must not be resized while it is in use.
        spec_.classVars = classVars_.data();
        spec_.variableCount = static_cast<std::int32_t>(variables_.size());
        spec_.variables = variables_.data();
        spec_.orderCode = LevelOrder::Formatted;
        spec_.flags = kSpecFullRank;
        return spec_;
    }

    const VariableDescriptor* describe(const std::string& name) {
        std::int32_t number = 0;
        // An unknown name fails the test and prints the name, but the test runs on.
        EXPECT_EQ(xvfind(ds_, name.c_str(), static_cast<std::int32_t>(name.size()), &number), 0) << name;
        const VariableDescriptor* d = nullptr;
        xvname(ds_, number, &d);
        return d;
    }

    // Collects the levels and builds the level lists; with workers when
    // threads is set (CPUCOUNT workers, twice as many started). Returns
    // whether workers ran.
    bool collect(bool threads, int cpus = 2, double ranges[][2] = nullptr) {
        // The work record comes first because the workers, the reading of the data and the level
        // lists all need it.
        LevelWork* work = zlevini(ds_, &spec_);
        EXPECT_NE(work, nullptr);
        bool ran = false;
        if (threads) {
            std::string error;
            host.options.set("CPUCOUNT", std::to_string(cpus), &error);
            block_.modelSpec = &spec_;
            block_.useThreads = 1;
            // Workers have to be set up before zlevadd goes through the data.
            ran = zlevrinit(&block_, work) == 1;
        }
        zlevadd(ds_, work, &spec_);
        // Checked again after the data is read, and before the work pool that is destroyed below.
        if (threads) ran = ran && work->threads != nullptr && work->threads->workerCount > 0;
        // Made once and kept by later collections, apart from the work pool, so the lists can
        // still be read after this method returns.
        if (pool_ == nullptr) pool_ = xmpoolc(0, 1024, 2);
        for (std::int32_t j = 0; j < spec_.classVarCount; ++j) spec_.classVars[j].levelCount = zlevlls(pool_, work, &spec_, j, nullptr);
        // When given, ranges needs one pair for each continuous variable.
        for (std::int32_t i = 0; ranges != nullptr && i < spec_.variableCount; ++i) zlevllm(nullptr, work, nullptr, i, ranges[i]);
        // The size must be read before the pool is destroyed.
        workBytes_ = static_cast<const platform::Pool*>(work->pool)->bytes;
        xmpoold(work->pool);
        return ran;
    }

    // The level texts of variable j without trailing blanks.
    std::vector<std::string> levels(std::int32_t j) const {
        std::vector<std::string> out;
        const ClassVarRecord& v = spec_.classVars[j];
        for (std::int32_t k = 0; k < v.levelCount; ++k) {
            // Names are stored at a fixed width without a terminator to rely on, so the width
            // bounds the copy. A blank level ends up as an empty string.
            std::string s(v.levels[k], static_cast<std::size_t>(v.levelNameWidth));
            while (!s.empty() && s.back() == ' ') s.pop_back();
            out.push_back(s);
        }
        return out;
    }

    ~LevelTest() override {
        // A serial test may never have set this pointer. The members outlive the destructor's
        // body, so spec_ is still valid during the release.
        block_.modelSpec = &spec_;
        release_level_threads(&block_);
    }

    DataSet* ds_ = nullptr;
    ModelSpec spec_{};
    std::vector<ClassVarRecord> classVars_;
    std::vector<ClassVarRecord> variables_;
    LevelBlock block_{};
    HostPool* pool_ = nullptr;
    std::int64_t workBytes_ = 0;  // the last collection's work pool, at its end
};

}  // namespace tavro::testing
