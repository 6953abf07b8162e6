// Data sets over CSV files: BY walks, variable lists and bindings, writers,
// blocks of observations and the memory of released groups.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <charconv>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/missing.h"
#include "host/services.h"
#include "platform/decimal_field.h"
#include "platform/large_buffer.h"
#include "platform/table.h"
#include "support/current_folder.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using platform::Table;
using platform::TableError;
using testing_support::ModuleTest;

using testing_support::temp_dir;
using testing_support::write_file;

class DataSetServicesTest : public ModuleTest {
protected:
    DataSetServicesTest() {
        testing_support::current_folder = &dataDir();
        host.dataSets.setDataDir(temp_dir());
    }
    ~DataSetServicesTest() override { testing_support::current_folder = nullptr; }

    DataSet* open(const std::string& name, const std::vector<std::string>& by = {}, bool notSorted = false) {
        std::string error;
        platform::DataSetObject* ds = host.dataSets.openInput(name, false, &error);
        EXPECT_NE(ds, nullptr) << error;
        if (ds != nullptr && !by.empty()) {
            EXPECT_TRUE(host.dataSets.setBy(ds, by, {}, notSorted, &error)) << error;
        }
        return ds;
    }

    // Reads the current group's observations, each as the value of column 2.
    std::vector<double> group(DataSet* ds, VariableList* list, double* cell) {
        std::vector<double> out;
        for (;;) {
            ObservationRequest r{};
            r.dataSet = ds;
            r.functionCode = 11;
            EXPECT_EQ(xybyget(&r), 0);
            if (r.result == 0) break;
            EXPECT_EQ(xyvget(list, nullptr), 0);
            out.push_back(*cell);
        }
        return out;
    }
};

TEST_F(DataSetServicesTest, ByWalkWithBothRewinds) {
    write_file("grouped.csv", "g,v\n1,10\n1,11\n2,20\n3,30\n3,31\n3,32\n");
    fs::remove(temp_dir() / "grouped.schema.json");
    DataSet* ds = open("Grouped", {"g"});
    VariableList* list = nullptr;
    double cell = 0;
    ASSERT_EQ(xvgeti(ds, 1, &list), 0);
    ASSERT_EQ(xvgetd(list, 2, kTargetAddress, reinterpret_cast<std::intptr_t>(&cell), 8, kBindRaw), 0);
    ASSERT_EQ(xvgete(list), 0);

    ASSERT_EQ(xbyrwnd(ds, kRewindData), 0);
    std::vector<std::vector<double>> groups;
    while (xbynext(ds) >= 1) {
        groups.push_back(group(ds, list, &cell));
        // Rewinding to the group's start reads it again.
        ASSERT_EQ(xbyrwnd(ds, kRewindGroup), 0);
        EXPECT_EQ(group(ds, list, &cell), groups.back());
    }
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0], (std::vector<double>{10, 11}));
    EXPECT_EQ(groups[2], (std::vector<double>{30, 31, 32}));
    // Rewinding to the data's start walks the groups again.
    ASSERT_EQ(xbyrwnd(ds, kRewindData), 0);
    EXPECT_EQ(xbynext(ds), 1);
    EXPECT_EQ(group(ds, list, &cell), (std::vector<double>{10, 11}));
    EXPECT_EQ(xonote(ds), 2);

    // Reading across the groups sees every observation.
    ObservationRequest r{};
    r.dataSet = ds;
    r.functionCode = 1;
    int seen = 0;
    for (xoget(&r); r.result != 0; xoget(&r)) {
        r.functionCode = 11;
        ++seen;
    }
    EXPECT_EQ(seen, 6);
    EXPECT_EQ(xvgett(list), 0);
}

TEST_F(DataSetServicesTest, UnsortedByGroupsAreAnErrorUnlessNotSorted) {
    write_file("unsorted.csv", "g,v\n1,1\n2,2\n1,3\n");
    DataSet* ds = open("unsorted", {"g"});
    xbyrwnd(ds, kRewindData);
    EXPECT_EQ(xbynext(ds), 1);
    const std::string logged = logOf([&] { EXPECT_EQ(xbynext(ds), 0); });
    EXPECT_NE(logged.find("observation 3 is out of order"), std::string::npos) << logged;

    DataSet* loose = open("unsorted", {"g"}, true);
    xbyrwnd(loose, kRewindData);
    int groups = 0;
    while (xbynext(loose) >= 1) ++groups;
    EXPECT_EQ(groups, 3);

    // Without BY variables the data set is one group, an empty one too (its
    // step's data pass then reports that no observation was read); with BY
    // variables an empty data set has no group.
    write_file("empty.csv", "g,v\n");
    DataSet* empty = open("empty");
    xbyrwnd(empty, kRewindData);
    EXPECT_EQ(xbynext(empty), 1);
    EXPECT_EQ(xbynext(empty), 0);
    xbyrwnd(empty, kRewindData);
    EXPECT_EQ(xbynext(empty), 1);
    DataSet* emptyBy = open("empty", {"g"});
    xbyrwnd(emptyBy, kRewindData);
    EXPECT_EQ(xbynext(emptyBy), 0);
}

TEST_F(DataSetServicesTest, BindingsRawAndFormattedAndVariableLookup) {
    write_file("vars.csv", "num,txt\n3.14159,abc\n,de\n");
    write_file("vars.schema.json",
               R"({"type":"EST","variables":[{"name":"num","type":"numeric","format":"8.2","label":"Number"},)"
               R"({"name":"txt","type":"character","length":5}]})");
    DataSet* ds = open("vars");
    std::int32_t number = -1;
    EXPECT_EQ(xvfind(ds, "TXT", 3, &number), 0);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(static_cast<std::uint32_t>(xvfind(ds, "nope", 4, &number)), kStatusNoVariable);
    EXPECT_EQ(number, 0);
    // A name that cannot be a variable's finds the column its header text
    // was read as under VALIDVARNAME=V7; a valid one only itself.
    write_file("levels.csv", "12,grade 2,_3\n1,2,3\n");
    DataSet* levels = open("levels");
    for (const auto& [name, column] : {std::pair<std::string, std::int32_t>{"12", 1}, {"grade 2", 2}, {"_12", 1}}) {
        EXPECT_EQ(xvfind(levels, name.c_str(), static_cast<std::int32_t>(name.size()), &number), 0) << name;
        EXPECT_EQ(number, column) << name;
    }
    EXPECT_EQ(static_cast<std::uint32_t>(xvfind(levels, "x3", 2, &number)), kStatusNoVariable);
    const VariableDescriptor* d = nullptr;
    ASSERT_EQ(xvname(ds, 1, &d), 0);
    EXPECT_EQ(std::string(d->name, static_cast<std::size_t>(d->nameLength)), "num");
    EXPECT_EQ(d->type, kVariableNumeric);
    EXPECT_STREQ(d->format, "8.2");
    EXPECT_STREQ(d->label, "Number");

    struct Row {
        double raw;
        char text[5];
        char formatted[8];
        char formattedText[3];
    } row{};
    VariableList* list = nullptr;
    xvgeti(ds, 4, &list);
    xvgetd(list, 1, kTargetOffset, offsetof(Row, raw), 8, kBindRaw);
    xvgetd(list, 2, kTargetOffset, offsetof(Row, text), 5, kBindRaw);
    xvgetd(list, 1, kTargetOffset, offsetof(Row, formatted), 8, kBindFormatted);
    xvgetd(list, 2, kTargetOffset, offsetof(Row, formattedText), 3, kBindFormatted);
    xvgete(list);
    xbyrwnd(ds, kRewindData);
    ASSERT_EQ(xbynext(ds), 1);
    ObservationRequest r{};
    r.dataSet = ds;
    r.functionCode = 11;
    ds->ops->next(&r);
    ASSERT_EQ(r.result, 1);
    xyvget(list, &row);
    EXPECT_EQ(row.raw, 3.14159);
    EXPECT_EQ(std::string(row.text, 5), "abc  ");
    EXPECT_EQ(std::string(row.formatted, 8), "    3.14");
    EXPECT_EQ(std::string(row.formattedText, 3), "abc");
    ds->ops->next(&r);
    xyvget(list, &row);
    EXPECT_TRUE(is_missing(row.raw));
    EXPECT_EQ(std::string(row.formatted, 8), "       .");

    EXPECT_EQ(dataset_observation_count(ds), 2);
    EXPECT_EQ(dataset_variable_count(ds), 2);
    EXPECT_STREQ(dataset_type(ds), "EST");
    EXPECT_TRUE(dataset_readable(ds));
}

// A read by observation number gives what the walk of the group gives,
// with address targets moved into the caller's memory; the group's numbers
// follow the BY walk; an address outside every shift, or a number outside
// the data set, reads nothing.
TEST_F(DataSetServicesTest, ReadAtMovesAddressTargetsAndFollowsTheGroup) {
    write_file("at.csv", "g,v,t\n1,10,ab\n1,11,cd\n2,20,ef\n2,21,gh\n2,22,ij\n");
    DataSet* ds = open("at", {"g"});
    struct Row {
        double v;
        char t[2];
    } row{}, moved{};
    char key[2] = {};
    VariableList* list = nullptr;
    xvgeti(ds, 2, &list);
    xvgetd(list, 2, kTargetAddress, reinterpret_cast<std::intptr_t>(&row.v), 8, kBindRaw);
    xvgetd(list, 3, kTargetOffset, 0, 2, kBindRaw);
    xvgete(list);
    xbyrwnd(ds, kRewindData);
    ASSERT_EQ(xbynext(ds), 1);
    ASSERT_EQ(xbynext(ds), 2);
    std::int64_t first = -1;
    ASSERT_EQ(group_observations(ds, &first), 3);
    EXPECT_EQ(first, 2);
    const AddressShift shift{&row, sizeof row, &moved};
    ASSERT_EQ(read_observation_at(list, first + 1, key, &shift, 1), 0);
    EXPECT_EQ(moved.v, 21.0);
    EXPECT_EQ(std::string(key, 2), "gh");
    EXPECT_EQ(row.v, 0.0);  // the bound memory itself stays as it was
    EXPECT_NE(read_observation_at(list, 5, key, &shift, 1), 0);
    moved.v = 0.0;
    const AddressShift elsewhere{&moved, sizeof moved, &row};
    EXPECT_NE(read_observation_at(list, first, key, &elsewhere, 1), 0);
    EXPECT_EQ(row.v, 0.0);
    EXPECT_EQ(std::string(key, 2), "gh");
    EXPECT_EQ(xvgett(list), 0);
}

// A block read gives each observation what readAt gives it, for raw and
// formatted, numeric and character bindings, offset and address targets,
// each at its own stride; a block that runs past the data set, reaches a
// released group or binds an address outside every shift writes nothing.
TEST_F(DataSetServicesTest, ABlockReadEqualsReadingEachObservationAt) {
    std::string text = "g,v,t\n";
    for (int i = 0; i < 40; ++i) text += std::to_string(1 + i / 30) + "," + (i % 7 == 3 ? "" : std::to_string(i * 0.25 - 3)) + ",t" + std::to_string(i) + "\n";
    write_file("blk.csv", text);
    host.beginStep("TAVRO", {});
    DataSet* ds = open("blk", {"g"});
    struct Row {
        double v;
        char t[4];
        char shown[6];
    } bound{};
    VariableList* list = nullptr;
    xvgeti(ds, 4, &list);
    xvgetd(list, 2, kTargetAddress, reinterpret_cast<std::intptr_t>(&bound.v), 8, kBindRaw);
    xvgetd(list, 3, kTargetAddress, reinterpret_cast<std::intptr_t>(&bound.t), 4, kBindRaw);
    xvgetd(list, 2, kTargetOffset, 0, 6, kBindFormatted);
    xvgetd(list, 1, kTargetOffset, 6, 8, kBindRaw);
    xvgete(list);
    constexpr std::int64_t kKey = 14;
    struct Case {
        std::int64_t first, count, rowStride, keyStride;
        bool reads;
    };
    const Case cases[] = {{0, 40, sizeof(Row), kKey, true}, {5, 3, sizeof(Row) + 3, kKey + 5, true}, {39, 1, sizeof(Row), kKey, true},
                          {10, 0, sizeof(Row), kKey, true}, {38, 3, sizeof(Row), kKey, false}, {-1, 2, sizeof(Row), kKey, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const auto n = static_cast<std::size_t>(std::max<std::int64_t>(c.count, 1));
        std::vector<char> rows(n * static_cast<std::size_t>(c.rowStride), 'x'), keys(n * static_cast<std::size_t>(c.keyStride), 'x');
        const AddressShift shift{&bound, sizeof bound, rows.data()};
        const std::int32_t status = read_observations_at(list, c.first, c.count, keys.data(), c.keyStride, &shift, &c.rowStride, 1);
        ASSERT_EQ(status == 0, c.reads);
        for (std::int64_t i = 0; i < c.count; ++i) {
            std::vector<char> row(sizeof(Row), 'x'), key(kKey, 'x');
            const AddressShift one{&bound, sizeof bound, row.data()};
            if (c.reads) {
                ASSERT_EQ(read_observation_at(list, c.first + i, key.data(), &one, 1), 0);
            }
            EXPECT_EQ(std::string(rows.data() + i * c.rowStride, sizeof(Row)), std::string(row.data(), sizeof(Row))) << i;
            EXPECT_EQ(std::string(keys.data() + i * c.keyStride, kKey), std::string(key.data(), kKey)) << i;
        }
    }
    std::vector<char> rows(sizeof(Row), 'x'), keys(kKey, 'x');
    const std::int64_t stride = sizeof(Row);
    const AddressShift elsewhere{rows.data(), 8, &bound};
    EXPECT_NE(read_observations_at(list, 0, 1, keys.data(), kKey, &elsewhere, &stride, 1), 0);
    EXPECT_EQ(std::string(keys.data(), kKey), std::string(kKey, 'x'));
    // The first group given back: a block reaching into it reads nothing.
    xbyrwnd(ds, kRewindData);
    ASSERT_EQ(xbynext(ds), 1);
    ASSERT_TRUE(release_group_observations(ds));
    std::vector<char> two(2 * sizeof(Row), 'x');
    const AddressShift shift{&bound, sizeof bound, two.data()};
    EXPECT_NE(read_observations_at(list, 29, 2, keys.data(), 0, &shift, &stride, 1), 0);
    EXPECT_EQ(std::string(two.data(), two.size()), std::string(two.size(), 'x'));
    EXPECT_EQ(read_observations_at(list, 30, 1, keys.data(), 0, &shift, &stride, 1), 0);
    EXPECT_EQ(xvgett(list), 0);
    host.endStep(false);
}

TEST_F(DataSetServicesTest, ByListAndBySync) {
    write_file("main.csv", "g,h,v\n1,1,5\n2,1,6\n");
    write_file("aux_all.csv", "h,g,w\n1,2,60\n1,2,61\n1,1,50\n");
    write_file("aux_some.csv", "g,w\n1,1\n");
    write_file("aux_none.csv", "w\n1\n");
    DataSet* mainSet = open("main", {"g", "h"});
    DataSet* all = open("aux_all");
    EXPECT_EQ(xbylist(all, mainSet), 0);
    EXPECT_EQ(xbylist(open("aux_some"), mainSet), 1);
    EXPECT_EQ(xbylist(open("aux_none"), mainSet), 2);

    double w = 0;
    VariableList* list = nullptr;
    xvgeti(all, 1, &list);
    xvgetd(list, 3, kTargetAddress, reinterpret_cast<std::intptr_t>(&w), 8, kBindRaw);
    xvgete(list);
    xbyrwnd(mainSet, kRewindData);
    ASSERT_EQ(xbynext(mainSet), 1);
    ASSERT_EQ(xbysync(mainSet, all), 0);
    EXPECT_EQ(group(all, list, &w), (std::vector<double>{50}));
    ASSERT_EQ(xbynext(mainSet), 2);
    ASSERT_EQ(xbysync(mainSet, all), 0);
    EXPECT_EQ(group(all, list, &w), (std::vector<double>{60, 61}));
    EXPECT_NE(xbysync(mainSet, open("aux_none")), 0);
}

TEST_F(DataSetServicesTest, WriterDefinesRenamesDuplicatesAndWritesWholeAtTheEnd) {
    for (const char* f : {"written.csv", "written.schema.json", "failed.csv"}) fs::remove(temp_dir() / f);
    std::string error;
    host.beginStep("TAVRO", {});
    platform::DataSetObject* out = host.dataSets.openOutput("written", false, &error);
    ASSERT_NE(out, nullptr) << error;
    struct Row {
        double a;
        char s[4];
        double b;
    } row{};
    VariableList* list = nullptr;
    ASSERT_EQ(xvputi(out, 3, 32, &list), 0);
    VariableDescriptor d;
    xvnamei(&d);
    d.name = "Beta";
    d.nameLength = 4;
    d.label = "Estimate";
    std::strcpy(d.format, "10.4");
    std::int32_t renamed = -1;
    ASSERT_EQ(xvputd(list, &d, kTargetOffset, offsetof(Row, a), &renamed), 0);
    EXPECT_EQ(renamed, 0);
    xvnamei(&d);
    d.name = "Group";
    d.nameLength = 5;
    d.type = kVariableCharacter;
    d.length = 4;
    ASSERT_EQ(xvputd(list, &d, kTargetOffset, offsetof(Row, s), &renamed), 0);
    xvnamei(&d);
    d.name = "beta";
    d.nameLength = 4;
    ASSERT_EQ(xvputd(list, &d, kTargetOffset, offsetof(Row, b), &renamed), 0);
    EXPECT_EQ(renamed, 3);  // defined as beta1
    ASSERT_EQ(xvpute(list), 0);
    for (int i = 0; i < 3; ++i) {
        row.a = i + 0.5;
        std::memcpy(row.s, i == 1 ? "b,c " : "xy  ", 4);
        row.b = i == 2 ? missing_value('B') : -i;
        ASSERT_EQ(xyvput(list, &row), 0);
        ObservationRequest r{};
        r.dataSet = out;
        ASSERT_EQ(out->ops->add(&r), 0);
    }
    EXPECT_FALSE(fs::exists(temp_dir() / "written.csv"));  // nothing until the data set is whole
    host.endStep(true);

    Table back;
    TableError e;
    ASSERT_TRUE(platform::read_table(temp_dir() / "written.csv", &back, &e)) << e.message();
    ASSERT_EQ(back.columns.size(), 3u);
    EXPECT_EQ(back.columns[2].name, "beta1");
    EXPECT_EQ(back.columns[0].label, "Estimate");
    EXPECT_EQ(back.columns[0].format.name(), "10.4");
    EXPECT_EQ(back.columns[1].textAt(1), "b,c ");
    EXPECT_EQ(missing_code(back.columns[2].numbers[2]), 'B');

    // A failed step leaves no file behind.
    host.beginStep("TAVRO", {});
    ASSERT_NE(host.dataSets.openOutput("failed", false, &error), nullptr);
    host.endStep(false);
    EXPECT_FALSE(fs::exists(temp_dir() / "failed.csv"));

    // Nor does one that gives a data set no observation, defined or not: the
    // files there before stay as they were.
    write_file("earlier.csv", "keep,me\n1,2\n");
    write_file("earlier.schema.json", "{}\n");
    // "earlier" opened in a new step with one variable x.
    const auto earlier = [&]() -> platform::DataSetObject* {
        host.beginStep("TAVRO", {});
        platform::DataSetObject* ds = host.dataSets.openOutput("earlier", false, &error);
        if (ds == nullptr || xvputi(ds, 1, 32, &list) != 0) return nullptr;
        xvnamei(&d);
        d.name = "x";
        d.nameLength = 1;
        return xvputd(list, &d, kTargetOffset, 0, &renamed) == 0 && xvpute(list) == 0 ? ds : nullptr;
    };
    ASSERT_NE(earlier(), nullptr) << error;
    ASSERT_NE(host.dataSets.openOutput("undefined", false, &error), nullptr);
    host.endStep(true);
    const auto bytes = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytes(temp_dir() / "earlier.csv"), "keep,me\n1,2\n");
    EXPECT_EQ(bytes(temp_dir() / "earlier.schema.json"), "{}\n");
    EXPECT_FALSE(fs::exists(temp_dir() / "undefined.csv"));

    // One whose statement ran (marked produced) is written with no
    // observation, its variables alone, in place of both files, and the
    // step is told; marked in a step that failed, it is not written.
    for (const bool succeeded : {false, true}) {
        platform::DataSetObject* ran = earlier();
        ASSERT_NE(ran, nullptr) << error;
        ASSERT_EQ(mark_produced(ran), 0);
        EXPECT_EQ(host.endStep(succeeded).empty, succeeded);
        EXPECT_EQ(bytes(temp_dir() / "earlier.csv"), succeeded ? "x\n" : "keep,me\n1,2\n");
        EXPECT_EQ(bytes(temp_dir() / "earlier.schema.json").find("\"name\": \"x\"") != std::string::npos, succeeded);
    }
    EXPECT_NE(mark_produced(nullptr), 0);
}

TEST_F(DataSetServicesTest, OutputsNeverReplaceTheStepsInputsOrTheFilesOfTheRun) {
    write_file("kept.csv", "a\n1\n");
    write_file("prog.tav", "proc tavro;");
    host.dataSets.protect(temp_dir() / "prog.tav", "the program file");
    host.beginStep("TAVRO", {});
    std::string error;
    ASSERT_NE(open("kept"), nullptr);
    EXPECT_EQ(host.dataSets.openOutput("KEPT", false, &error), nullptr);
    EXPECT_NE(error.find("would replace the step's input data set"), std::string::npos) << error;
    EXPECT_EQ(host.dataSets.openOutput((temp_dir() / "prog.tav").string(), true, &error), nullptr);
    EXPECT_NE(error.find("would replace the program file"), std::string::npos) << error;
    ASSERT_NE(host.dataSets.openOutput("fresh", false, &error), nullptr);
    EXPECT_EQ(host.dataSets.openOutput("work.fresh", false, &error), nullptr);
    EXPECT_NE(error.find("another output data set"), std::string::npos) << error;
    EXPECT_EQ(host.dataSets.openInput("fresh", false, &error), nullptr);
    EXPECT_NE(error.find("is also an output data set of the step"), std::string::npos) << error;
    host.endStep(false);
}

TEST_F(DataSetServicesTest, ANameFindsItsFileAndSchemaWhateverTheirCase) {
    // The schema, in a case of its own, makes id a text: found with the file.
    write_file("Mixed_Case.csv", "id,x\n007,1\n");
    write_file("MIXED_case.Schema.JSON", R"({"variables": [{"name": "id", "type": "character", "length": 3}]})");
    write_file("Result.CSV", "a\n1\n");
    host.beginStep("TAVRO", {});
    std::string error;
    for (const char* name : {"mixed_case", "MIXED_CASE", "work.Mixed_Case"}) {
        platform::DataSetObject* ds = host.dataSets.openInput(name, false, &error);
        ASSERT_NE(ds, nullptr) << name << ": " << error;
        EXPECT_EQ(ds->path.filename(), "Mixed_Case.csv") << name;
        ASSERT_TRUE(ds->table.columns[0].character) << name;
        EXPECT_EQ(ds->table.columns[0].textAt(0), "007") << name;
    }
    // An output data set replaces the file of its name whatever its case,
    // and is otherwise written in lower case.
    platform::DataSetObject* out = host.dataSets.openOutput("result", false, &error);
    ASSERT_NE(out, nullptr) << error;
    EXPECT_EQ(out->path, temp_dir() / "Result.CSV");
    EXPECT_EQ(out->table.name, "RESULT");
    out = host.dataSets.openOutput("New_One", false, &error);
    ASSERT_NE(out, nullptr) << error;
    EXPECT_EQ(out->path, temp_dir() / "new_one.csv");
    host.endStep(false);

    // Two files, or two schemas, whose names differ only in case are an
    // error that names both.
    write_file("mixed_case.csv", "id,x\n8,2\n");
    write_file("Two.csv", "a\n1\n");
    write_file("two.schema.json", "{}");
    write_file("TWO.schema.json", "{}");
    host.beginStep("TAVRO", {});
    const std::string both = (temp_dir() / "Mixed_Case.csv").string() + " and " + (temp_dir() / "mixed_case.csv").string() +
                             " differ only in the case of their names";
    EXPECT_EQ(host.dataSets.openInput("Mixed_Case", false, &error), nullptr);
    EXPECT_NE(error.find(both), std::string::npos) << error;
    EXPECT_EQ(host.dataSets.openOutput("mixed_case", false, &error), nullptr);
    EXPECT_NE(error.find(both), std::string::npos) << error;
    EXPECT_EQ(host.dataSets.openInput("two", false, &error), nullptr);
    EXPECT_NE(error.find((temp_dir() / "TWO.schema.json").string() + " and " + (temp_dir() / "two.schema.json").string() +
                         " differ only in the case of their names"),
              std::string::npos)
        << error;
    host.endStep(false);
}

TEST_F(DataSetServicesTest, AConfinedRunReachesNoDataSetOutsideItsFolder) {
    const fs::path dir = temp_dir() / "confined";
    fs::create_directories(dir);
    std::ofstream(dir / "inside.csv") << "a\n1\n";
    fs::remove(dir / "out");
    fs::create_directory_symlink("/tmp", dir / "out");
    host.dataSets.setDataDir(dir);
    host.dataSets.confine(dir);
    host.beginStep("TAVRO", {});
    std::string error;
    EXPECT_NE(host.dataSets.openInput("inside", false, &error), nullptr) << error;
    EXPECT_NE(host.dataSets.openOutput((dir / "new.csv").string(), true, &error), nullptr) << error;
    for (const fs::path& p : {fs::path("/etc/tavro_fuzz.csv"), dir / ".." / "up.csv", dir / "out" / "x.csv", dir}) {
        EXPECT_EQ(host.dataSets.openOutput(p.string(), true, &error), nullptr) << p;
        EXPECT_NE(error.find("lies outside the folder"), std::string::npos) << error;
        EXPECT_EQ(host.dataSets.openInput(p.string(), true, &error), nullptr) << p;
    }
    // An empty name in quotes names no file: refused, where finding its
    // absolute path threw out of the confinement check.
    EXPECT_EQ(host.dataSets.openInput("", true, &error), nullptr);
    EXPECT_EQ(error, "the data set name is empty");
    EXPECT_EQ(host.dataSets.openOutput("", true, &error), nullptr);
    EXPECT_EQ(error, "the data set name is empty");
    host.endStep(false);
}

TEST_F(DataSetServicesTest, DefinitionsCopiedFromAnotherDataSet) {
    write_file("source.csv", "id,name,score\n1,ab,2.5\n");
    write_file("source.schema.json",
               R"({"variables":[{"name":"id","type":"numeric"},{"name":"name","type":"character","length":6,"label":"Who"},)"
               R"({"name":"score","type":"numeric","format":"6.2"}]})");
    fs::remove(temp_dir() / "copied.csv");
    host.beginStep("TAVRO", {});
    std::string error;
    DataSet* source = open("source");
    platform::DataSetObject* out = host.dataSets.openOutput("copied", false, &error);
    ASSERT_NE(out, nullptr) << error;
    VariableList* list = nullptr;
    ASSERT_EQ(xvputi(out, 4, 32, &list), 0);
    const std::int32_t some[] = {-3, 2};
    ASSERT_EQ(zvputcv(list, source, some, 2, nullptr), 0);
    ASSERT_EQ(zvputcv(list, source, nullptr, 0, nullptr), 0);  // all, again: renamed
    ASSERT_EQ(xvpute(list), 0);
    ObservationRequest r{};
    r.dataSet = out;
    ASSERT_EQ(out->ops->add(&r), 0);
    host.endStep(true);
    Table back;
    TableError e;
    ASSERT_TRUE(platform::read_table(temp_dir() / "copied.csv", &back, &e)) << e.message();
    ASSERT_EQ(back.columns.size(), 5u);
    EXPECT_EQ(back.columns[0].name, "score");
    EXPECT_EQ(back.columns[0].format.name(), "6.2");
    EXPECT_EQ(back.columns[1].name, "name");
    EXPECT_EQ(back.columns[1].length, 6);
    EXPECT_EQ(back.columns[1].label, "Who");
    EXPECT_EQ(back.columns[2].name, "id");
    EXPECT_EQ(back.columns[3].name, "name1");
}

// Blocks of observations: one per observation of the source's current BY
// group, the copied variables from those rows, the bound variables missing
// until the producer fills the storage handed back (character bindings get
// none); a list that copies nothing takes the count it is given.
TEST_F(DataSetServicesTest, BlocksOfObservationsFollowTheSourceGroups) {
    write_file("blocks.csv", "g,name,x\n1,ab,0.5\n1,cd,1.5\n2,ef,2.5\n2,gh,3.5\n2,ij,4.5\n");
    for (const char* f : {"blockout.csv", "blockout.schema.json", "plain.csv", "plain.schema.json"}) fs::remove(temp_dir() / f);
    host.beginStep("TAVRO", {});
    std::string error;
    DataSet* source = open("blocks", {"g"});
    platform::DataSetObject* out = host.dataSets.openOutput("blockout", false, &error);
    ASSERT_NE(out, nullptr) << error;
    EXPECT_NE(xyvroom(source, 5), 0);  // an input data set takes no hint
    EXPECT_EQ(xyvroom(out, 5), 0);
    VariableList* list = nullptr;
    ASSERT_EQ(xvputi(out, 5, 32, &list), 0);
    ASSERT_EQ(zvputcv(list, source, nullptr, 0, nullptr), 0);
    double cell = 0;
    char text[3] = {};
    VariableDescriptor d;
    xvnamei(&d);
    d.name = "stat";
    d.nameLength = 4;
    ASSERT_EQ(xvputd(list, &d, kTargetAddress, reinterpret_cast<std::intptr_t>(&cell), nullptr), 0);
    xvnamei(&d);
    d.name = "tag";
    d.nameLength = 3;
    d.type = kVariableCharacter;
    d.length = 3;
    ASSERT_EQ(xvputd(list, &d, kTargetAddress, reinterpret_cast<std::intptr_t>(text), nullptr), 0);
    ASSERT_EQ(xvpute(list), 0);
    for (std::int64_t groupRows : {2, 3}) {
        ASSERT_GT(xbynext(source), 0);
        double* columns[2] = {nullptr, nullptr};
        ASSERT_EQ(xyvputg(list, 99, columns), groupRows);
        ASSERT_NE(columns[0], nullptr);
        EXPECT_EQ(columns[1], nullptr);
        EXPECT_TRUE(is_missing(columns[0][groupRows - 1]));
        columns[0][0] = 10.0 * static_cast<double>(groupRows);  // the group's first row only
    }
    EXPECT_EQ(dataset_observation_count(out), 5);

    platform::DataSetObject* plain = host.dataSets.openOutput("plain", false, &error);
    VariableList* alone = nullptr;
    ASSERT_EQ(xvputi(plain, 1, 32, &alone), 0);
    xvnamei(&d);
    d.name = "v";
    d.nameLength = 1;
    ASSERT_EQ(xvputd(alone, &d, kTargetAddress, reinterpret_cast<std::intptr_t>(&cell), nullptr), 0);
    ASSERT_EQ(xvpute(alone), 0);
    double* column = nullptr;
    ASSERT_EQ(xyvputg(alone, 2, &column), 2);
    column[1] = 7.0;
    EXPECT_EQ(xyvputg(alone, -1, &column), -1);
    host.endStep(true);

    Table back;
    TableError e;
    ASSERT_TRUE(platform::read_table(temp_dir() / "blockout.csv", &back, &e)) << e.message();
    ASSERT_EQ(back.columns.size(), 5u);
    ASSERT_EQ(back.rows, 5);
    EXPECT_EQ(back.columns[0].numbers, (platform::Column::Numbers{1, 1, 2, 2, 2}));
    EXPECT_EQ(back.columns[1].textAt(2), "ef");
    EXPECT_EQ(back.columns[2].numbers, (platform::Column::Numbers{0.5, 1.5, 2.5, 3.5, 4.5}));
    const auto& stat = back.columns[3].numbers;
    EXPECT_EQ(stat[0], 20.0);
    EXPECT_EQ(stat[2], 30.0);
    for (std::size_t r : {1u, 3u, 4u}) EXPECT_TRUE(is_missing(stat[r])) << r;
    ASSERT_TRUE(platform::read_table(temp_dir() / "plain.csv", &back, &e)) << e.message();
    ASSERT_EQ(back.rows, 2);
    EXPECT_TRUE(is_missing(back.columns[0].numbers[0]));
    EXPECT_EQ(back.columns[0].numbers[1], 7.0);
    for (const char* f : {"blockout.csv", "blockout.schema.json", "plain.csv", "plain.schema.json"}) fs::remove(temp_dir() / f);
}

// An output data set written while the step runs: BY groups of thousands
// of rows (several slices each, but for the one appended whole), the statistic of each slice filled
// on three threads that finish their slices out of order, a group between
// them appended whole (its rows held and written in turn) and a character
// binding left blank. The file is the one that appending every group whole
// gives, byte for byte; a step that fails leaves the file that was there
// before, and nothing beside it.
TEST_F(DataSetServicesTest, AStreamedBlockIsTheFileThatAppendingItWholeGives) {
    std::string text = "g,name,x\n";
    const std::int64_t groups[] = {20000, 700, 29000};
    for (std::size_t g = 0; g < 3; ++g)
        for (std::int64_t r = 0; r < groups[g]; ++r)
            text += std::to_string(g + 1) + (r % 3 == 0 ? ",\"a,b\"," : ",cd,") + std::to_string(r % 11 == 0 ? 0.1 * r : 1e-7 * r) + "\n";
    write_file("streamsrc.csv", text);
    // The statistic of the group's row r.
    const auto stat = [](std::int64_t g, std::int64_t r) { return r % 5 == 0 ? missing_value() : 1.0 / (3.0 + g + r); };
    // Writes the groups to name, streaming those that stream says; the
    // step ends as succeeded says.
    const auto write = [&](const char* name, const std::vector<bool>& stream, bool succeeded) {
        host.beginStep("TAVRO", {});
        std::string error;
        DataSet* source = open("streamsrc", {"g"});
        platform::DataSetObject* out = host.dataSets.openOutput(name, false, &error);
        EXPECT_NE(out, nullptr) << error;
        VariableList* list = nullptr;
        EXPECT_EQ(xvputi(out, 5, 32, &list), 0);
        EXPECT_EQ(zvputcv(list, source, nullptr, 0, nullptr), 0);
        double cell = 0;
        char tag[4] = {};
        VariableDescriptor d;
        xvnamei(&d);
        d.name = "stat";
        d.nameLength = 4;
        EXPECT_EQ(xvputd(list, &d, kTargetAddress, reinterpret_cast<std::intptr_t>(&cell), nullptr), 0);
        xvnamei(&d);
        d.name = "tag";
        d.nameLength = 3;
        d.type = kVariableCharacter;
        d.length = 4;
        EXPECT_EQ(xvputd(list, &d, kTargetAddress, reinterpret_cast<std::intptr_t>(tag), nullptr), 0);
        EXPECT_EQ(xvpute(list), 0);
        for (std::size_t g = 0; g < 3; ++g) {
            EXPECT_GT(xbynext(source), 0);
            if (!stream[g]) {
                double* columns[2] = {nullptr, nullptr};
                EXPECT_EQ(xyvputg(list, 0, columns), groups[g]);
                for (std::int64_t r = 0; r < groups[g]; ++r) columns[0][r] = stat(g, r);
                continue;
            }
            std::int64_t rows = 0, sliceRows = 0;
            OutputStream* s = xyvsopen(list, &rows, &sliceRows);
            EXPECT_NE(s, nullptr);
            if (s == nullptr) return;
            EXPECT_EQ(rows, groups[g]);
            if (g != 1) {
                EXPECT_LT(2 * sliceRows, rows);
            }
            const std::int64_t slices = (rows + sliceRows - 1) / sliceRows;
            std::atomic<std::int64_t> next{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 3; ++t)
                threads.emplace_back([&, t] {
                    for (std::int64_t k; (k = next.fetch_add(1)) < slices;) {
                        double* columns[2] = {nullptr, nullptr};
                        EXPECT_EQ(xyvswin(s, k, columns), 0);
                        EXPECT_EQ(columns[1], nullptr);
                        for (std::int64_t r = k * sliceRows; r < std::min(rows, (k + 1) * sliceRows); ++r) {
                            EXPECT_TRUE(is_missing(columns[0][r - k * sliceRows]));
                            columns[0][r - k * sliceRows] = stat(g, r);
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds((t + k) % 3));
                        EXPECT_EQ(xyvsput(s, k), 0);
                    }
                });
            for (std::thread& t : threads) t.join();
            EXPECT_EQ(xyvsclose(s), 0);
        }
        EXPECT_EQ(dataset_observation_count(out), 49700);
        host.endStep(succeeded);
    };
    const auto bytes = [&](const char* name) {
        std::ifstream in(temp_dir() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    write("whole", {false, false, false}, true);
    const std::string whole = bytes("whole.csv");
    ASSERT_NE(whole.find("\n3,\"a,b\",3.3,"), std::string::npos);
    for (const std::vector<bool>& stream : {std::vector<bool>{true, false, true}, std::vector<bool>{false, true, false}}) {
        write("streamed", stream, true);
        EXPECT_EQ(bytes("streamed.csv"), whole);
        std::string schema = bytes("whole.schema.json");
        schema.replace(schema.find("WHOLE"), 5, "STREAMED");
        EXPECT_EQ(bytes("streamed.schema.json"), schema);
    }
    // OUT= of copied variables only: a stream with no cells to lend.
    for (const bool stream : {false, true}) {
        host.beginStep("TAVRO", {});
        std::string error;
        DataSet* source = open("streamsrc", {"g"});
        platform::DataSetObject* out = host.dataSets.openOutput(stream ? "copies" : "copieswhole", false, &error);
        ASSERT_NE(out, nullptr) << error;
        VariableList* list = nullptr;
        ASSERT_EQ(xvputi(out, 5, 32, &list), 0);
        ASSERT_EQ(zvputcv(list, source, nullptr, 0, nullptr), 0);
        ASSERT_EQ(xvpute(list), 0);
        for (std::int64_t rows : groups) {
            ASSERT_GT(xbynext(source), 0);
            if (!stream) {
                ASSERT_EQ(xyvputg(list, 0, nullptr), rows);
                continue;
            }
            std::int64_t count = 0, sliceRows = 0;
            OutputStream* s = xyvsopen(list, &count, &sliceRows);
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(count, rows);
            for (std::int64_t k = 0; k * sliceRows < rows; ++k) {
                ASSERT_EQ(xyvswin(s, k, nullptr), 0);
                ASSERT_EQ(xyvsput(s, k), 0);
            }
            ASSERT_EQ(xyvsclose(s), 0);
        }
        host.endStep(true);
    }
    EXPECT_EQ(bytes("copies.csv"), bytes("copieswhole.csv"));
    for (const char* f : {"copies.csv", "copies.schema.json", "copieswhole.csv", "copieswhole.schema.json"}) fs::remove(temp_dir() / f);

    write("streamed", {true, true, true}, false);
    EXPECT_EQ(bytes("streamed.csv"), whole);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(temp_dir()))
        if (e.path().filename().string().find("streamed") != std::string::npos) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"streamed.csv", "streamed.schema.json"}));
}

// A block large enough to be extended a column a job on the workers, and a
// small one after it on the calling thread: each copied column (numbers,
// texts of the same and of a shorter width) holds the source group's rows,
// each statistic column missing values, on one thread and on four.
TEST_F(DataSetServicesTest, LargeBlocksAreExtendedOnTheWorkers) {
    constexpr std::int64_t kLarge = 700000, kSmall = 5;
    Table source;
    source.name = "BIG";
    source.columns.resize(3);
    source.columns[0].name = "g";
    source.columns[1].name = "name";
    source.columns[1].character = true;
    source.columns[1].length = 6;
    source.columns[2].name = "x";
    for (std::int64_t r = 0; r < kLarge + kSmall; ++r) {
        source.columns[0].numbers.push_back(r < kLarge ? 1.0 : 2.0);
        const std::string text = std::to_string(r % 1000000);
        source.columns[1].text.insert(source.columns[1].text.end(), text.begin(), text.end());
        source.columns[1].text.resize(static_cast<std::size_t>((r + 1) * 6), ' ');
        source.columns[2].numbers.push_back(0.25 * static_cast<double>(r));
    }
    source.rows = kLarge + kSmall;
    ASSERT_TRUE(host.options.set("CPUCOUNT", "4", nullptr));
    for (const char* threads : {"0", "1"}) {
        ASSERT_TRUE(host.options.set("THREADS", threads, nullptr));
        host.beginStep("TAVRO", {});
        std::string error;
        platform::DataSetObject* in = host.dataSets.openTable(source);
        ASSERT_TRUE(host.dataSets.setBy(in, {"g"}, {}, false, &error)) << error;
        platform::DataSetObject* out = host.dataSets.openOutput("bigout", false, &error);
        ASSERT_NE(out, nullptr) << error;
        VariableList* list = nullptr;
        ASSERT_EQ(xvputi(out, 5, 32, &list), 0);
        ASSERT_EQ(zvputcv(list, in, nullptr, 0, nullptr), 0);
        VariableDescriptor d;
        double cell = 0;
        for (const char* name : {"s1", "s2"}) {
            xvnamei(&d);
            d.name = name;
            d.nameLength = 2;
            ASSERT_EQ(xvputd(list, &d, kTargetAddress, reinterpret_cast<std::intptr_t>(&cell), nullptr), 0);
        }
        ASSERT_EQ(xvpute(list), 0);
        // The copied text narrowed: copied a row at a time.
        out->table.columns[1].length = 4;
        for (std::int64_t rows : {kLarge, kSmall}) {
            ASSERT_GT(xbynext(in), 0);
            double* columns[2] = {nullptr, nullptr};
            ASSERT_EQ(xyvputg(list, 0, columns), rows);
        }
        const Table& t = out->table;
        ASSERT_EQ(t.rows, kLarge + kSmall);
        EXPECT_EQ(t.columns[0].numbers, source.columns[0].numbers) << threads;
        EXPECT_EQ(t.columns[2].numbers, source.columns[2].numbers) << threads;
        std::int64_t wrongText = 0, present = 0;
        for (std::int64_t r = 0; r < t.rows; ++r) {
            wrongText += t.columns[1].textAt(r) != source.columns[1].textAt(r).substr(0, 4) ? 1 : 0;
            for (int k : {3, 4}) present += is_missing(t.columns[static_cast<std::size_t>(k)].numbers[static_cast<std::size_t>(r)]) ? 0 : 1;
        }
        EXPECT_EQ(wrongText, 0) << threads;
        EXPECT_EQ(present, 0) << threads;
        host.endStep(false);
    }
}

// Pages of [data, data + bytes) that are resident, counting only whole pages.
int resident_pages(const void* data, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    std::vector<unsigned char> in((end - begin) / page);
    if (in.empty() || ::mincore(reinterpret_cast<void*>(begin), end - begin, in.data()) != 0) return -1;
    return static_cast<int>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
}

// A read list of the first two variables, raw, into g and v.
VariableList* read_list_of_two(DataSet* ds, double* g, double* v) {
    VariableList* list = nullptr;
    xvgeti(ds, 2, &list);
    xvgetd(list, 1, kTargetAddress, reinterpret_cast<std::intptr_t>(g), 8, kBindRaw);
    xvgetd(list, 2, kTargetAddress, reinterpret_cast<std::intptr_t>(v), 8, kBindRaw);
    xvgete(list);
    return list;
}

TEST_F(DataSetServicesTest, AReleasedGroupGivesBackItsMemoryAndRefusesEveryLaterRead) {
    constexpr int kFirstRows = 6000;
    std::string text = "g,v,t\n";
    for (int i = 0; i < kFirstRows; ++i) text += "1," + std::to_string(i) + ",ab\n";
    text += "2,20,cd\n2,21,ef\n";
    write_file("gone.csv", text);
    for (const char* f : {"goneout.csv", "goneout.schema.json"}) fs::remove(temp_dir() / f);
    host.beginStep("TAVRO", {});
    std::string error;
    auto* ds = static_cast<platform::DataSetObject*>(open("gone", {"g"}));
    double g = 0, v = 0;
    VariableList* list = read_list_of_two(ds, &g, &v);
    VariableList* byOnly = nullptr;
    xvgeti(ds, 1, &byOnly);
    xvgetd(byOnly, 1, kTargetAddress, reinterpret_cast<std::intptr_t>(&g), 8, kBindRaw);
    xvgete(byOnly);
    const auto& values = ds->table.columns[1].numbers;
    xbyrwnd(ds, kRewindData);
    ASSERT_EQ(xbynext(ds), 1);
    EXPECT_GT(resident_pages(values.data(), kFirstRows * sizeof(double)), 0);
    ASSERT_TRUE(release_group_observations(ds));
    // The group's values are gone from memory, not only from view.
    EXPECT_EQ(resident_pages(values.data(), kFirstRows * sizeof(double)), 0);

    // Every read of a value that went fails; the BY values stay.
    ASSERT_EQ(xbyrwnd(ds, kRewindGroup), 0);
    ASSERT_NE(next_group_observation(ds), 0);
    EXPECT_NE(xyvget(list, nullptr), 0);
    EXPECT_EQ(xyvget(byOnly, nullptr), 0);
    EXPECT_EQ(g, 1.0);
    EXPECT_NE(read_observation_at(list, 1, nullptr, nullptr, 0), 0);
    platform::DataSetObject* out = host.dataSets.openOutput("goneout", false, &error);
    ASSERT_NE(out, nullptr) << error;
    EXPECT_NE(release_group_observations(out), true);
    VariableList* copies = nullptr;
    ASSERT_EQ(xvputi(out, 3, 32, &copies), 0);
    ASSERT_EQ(zvputcv(copies, ds, nullptr, 0, nullptr), 0);
    ASSERT_EQ(xvpute(copies), 0);
    EXPECT_EQ(xyvputg(copies, 0, nullptr), -1);
    EXPECT_NE(xyvput(copies, nullptr), 0);

    // The next group, found by the BY values past the released ones, reads
    // whole, and so does its copy.
    ASSERT_EQ(xbynext(ds), 2);
    std::vector<double> seen;
    while (next_group_observation(ds) != 0) {
        ASSERT_EQ(xyvget(list, nullptr), 0);
        seen.push_back(v);
    }
    EXPECT_EQ(seen, (std::vector<double>{20, 21}));
    EXPECT_EQ(xyvputg(copies, 0, nullptr), 2);
    EXPECT_EQ(xvgett(list), 0);
    EXPECT_EQ(xvgett(byOnly), 0);
    host.endStep(false);
}

// Observations given back in ranges while the group is read: every read of
// them is refused at once; a page goes once every row on it has gone, and a
// 2 MiB unit inside the column's storage (where a huge page can lie) only
// whole.
TEST_F(DataSetServicesTest, RangesOfObservationsGiveBackTheirPagesOnceEveryRowOnThemHasGone) {
    constexpr std::int64_t kFirstRows = 600000;  // a column of 4.8 MB: a whole 2 MiB unit inside it
    std::string text = "g,v\n";
    for (std::int64_t i = 0; i < kFirstRows; ++i) text += "1," + std::to_string(i) + "\n";
    text += "2,20\n";
    write_file("ranges.csv", text);
    host.beginStep("TAVRO", {});
    auto* ds = static_cast<platform::DataSetObject*>(open("ranges", {"g"}));
    double g = 0, v = 0;
    VariableList* list = read_list_of_two(ds, &g, &v);
    const double* values = ds->table.columns[1].numbers.data();
    xbyrwnd(ds, kRewindData);
    ASSERT_EQ(xbynext(ds), 1);
    // Ranges past the group, reversed, or of an output data set are refused.
    for (auto [first, end] : {std::pair<std::int64_t, std::int64_t>{5000, kFirstRows + 1}, {-1, 10}, {20, 10}})
        EXPECT_FALSE(release_observations(ds, first, end)) << first << ' ' << end;
    std::string error;
    platform::DataSetObject* out = host.dataSets.openOutput("rangesout", false, &error);
    ASSERT_NE(out, nullptr) << error;
    EXPECT_FALSE(release_observations(out, 0, 1));

    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto page_of_row = [&](std::int64_t row) {
        return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(values + row) & ~(page - 1));
    };
    const auto reads = [&](std::int64_t row) {
        return xopnt(ds, row + 1) == 0 && xyvget(list, nullptr) == 0 && v == static_cast<double>(row);
    };
    // A range that ends inside a page: the pages wholly inside go, the page
    // it shares with rows still read stays, and so do those rows.
    ASSERT_TRUE(release_observations(ds, 1001, 2999));
    EXPECT_EQ(resident_pages(values + 1001, (2999 - 1001) * sizeof(double)), 0);
    EXPECT_EQ(resident_pages(page_of_row(2999), page), 1);
    // The neighbouring range: now the shared page has only released rows.
    ASSERT_TRUE(release_observations(ds, 2999, 4500));
    EXPECT_EQ(resident_pages(values + 1001, (4500 - 1001) * sizeof(double)), 0);
    for (std::int64_t row : {1001, 2998, 2999, 4499}) EXPECT_FALSE(reads(row)) << row;
    for (std::int64_t row : {std::int64_t{0}, std::int64_t{1000}, std::int64_t{4500}, kFirstRows - 1}) EXPECT_TRUE(reads(row)) << row;

    // The first 2 MiB unit inside the storage: its rows all but one released
    // leave it whole; the last row takes it.
    constexpr std::uintptr_t kUnit = std::uintptr_t{2} << 20;
    const auto base = reinterpret_cast<std::uintptr_t>(values);
    const std::uintptr_t unit = (base + 4500 * sizeof(double) + kUnit - 1) & ~(kUnit - 1);
    const auto unitEnd = static_cast<std::int64_t>((unit + kUnit - base) / sizeof(double));
    ASSERT_LT(unitEnd, kFirstRows);
    ASSERT_TRUE(release_observations(ds, 4500, unitEnd - 1));
    EXPECT_EQ(resident_pages(values + 4500, unit - base - 4500 * sizeof(double)), 0);
    EXPECT_EQ(resident_pages(reinterpret_cast<const void*>(unit), kUnit), static_cast<int>(kUnit / page));
    EXPECT_TRUE(reads(unitEnd - 1));
    ASSERT_TRUE(release_observations(ds, unitEnd - 1, unitEnd));
    EXPECT_EQ(resident_pages(reinterpret_cast<const void*>(unit), kUnit), 0);
    EXPECT_FALSE(reads(unitEnd - 1));

    // The rest of the group, to its end: the last page, which it shares with
    // the next group's first row, stays.
    ASSERT_TRUE(release_observations(ds, unitEnd, kFirstRows));
    EXPECT_EQ(resident_pages(page_of_row(kFirstRows), page), 1);

    // The BY values stay, the next group's values too.
    EXPECT_EQ(ds->table.columns[0].numbers[2000], 1.0);
    EXPECT_EQ(values[kFirstRows], 20.0);
    // Once the group is released every read of it is refused.
    ASSERT_TRUE(release_group_observations(ds));
    for (std::int64_t row : {std::int64_t{0}, std::int64_t{2000}, kFirstRows - 1}) EXPECT_FALSE(reads(row)) << row;
    EXPECT_EQ(xvgett(list), 0);
    host.endStep(false);
    fs::remove(temp_dir() / "rangesout.csv");
}

// One range given back over several columns: each column's pages go (they
// are given back together, in one request where the system takes one).
TEST_F(DataSetServicesTest, ARangeGivesBackThePagesOfEveryColumn) {
    constexpr std::int64_t kRows = 20000;
    std::string text = "g,a,b,c\n";
    for (std::int64_t i = 0; i < kRows; ++i) text += "1," + std::to_string(i) + "," + std::to_string(2 * i) + ",3\n";
    write_file("columns.csv", text);
    host.beginStep("TAVRO", {});
    auto* ds = static_cast<platform::DataSetObject*>(open("columns", {"g"}));
    xbyrwnd(ds, kRewindData);
    ASSERT_EQ(xbynext(ds), 1);
    for (int k = 1; k <= 3; ++k)
        EXPECT_GT(resident_pages(ds->table.columns[static_cast<std::size_t>(k)].numbers.data() + 1000, 8000 * sizeof(double)), 0) << k;
    ASSERT_TRUE(release_observations(ds, 1000, 9000));
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(resident_pages(ds->table.columns[static_cast<std::size_t>(k)].numbers.data() + 1000, 8000 * sizeof(double)), 0) << k;
    EXPECT_EQ(ds->table.columns[2].numbers[9000], 18000.0);
    host.endStep(false);
}

// While an area about to be filled takes them, the whole huge pages that
// observations give back move into it, old bytes and all, at most one per
// unit of the area and each unit only on its first fill; once the area is
// full, or the hand-over has ended, they go back to the system. The area's
// buffer still grows with its contents after taking moved pages.
TEST_F(DataSetServicesTest, GivenBackHugePagesMoveIntoTheAreaBeingFilled) {
    constexpr std::int64_t kRows = 1400000;  // a column of 11.2 MB: at least four whole 2 MiB units inside its rows
    constexpr std::size_t kUnit = std::size_t{2} << 20;
    std::string text = "g,v\n";
    for (std::int64_t i = 0; i < kRows; ++i) text += "1," + std::to_string(i) + "\n";
    write_file("recycled.csv", text);
    host.beginStep("TAVRO", {});
    auto* ds = static_cast<platform::DataSetObject*>(open("recycled", {"g"}));
    double g = 0, v = 0;
    read_list_of_two(ds, &g, &v);
    const double* values = ds->table.columns[1].numbers.data();
    xbyrwnd(ds, kRewindData);
    ASSERT_EQ(xbynext(ds), 1);
    const auto base = reinterpret_cast<std::uintptr_t>(values);
    const auto unit_rows = [&](int k) {  // the rows of the column's k-th whole unit
        const std::uintptr_t u = ((base + kUnit - 1) & ~(kUnit - 1)) + k * kUnit;
        return std::pair<std::int64_t, std::int64_t>{static_cast<std::int64_t>((u - base) / 8),
                                                     static_cast<std::int64_t>((u + kUnit - base) / 8)};
    };
    // An area of one whole unit and a bit, fresh.
    platform::LargeBuffer area;
    ASSERT_TRUE(area.reserveExactly(2 * kUnit));
    char* unit = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(area.data()) + kUnit - 1) & ~(kUnit - 1));
    ASSERT_EQ(resident_pages(unit, kUnit), 0);
    ASSERT_TRUE(recycle_pages_into(unit - 8, kUnit + 16));
    EXPECT_FALSE(recycle_pages_into(area.data(), 8 * kUnit)) << "one area at a time";

    // The column's first unit moves into the store, its values with it.
    const auto [a0, a1] = unit_rows(0);
    ASSERT_TRUE(release_observations(ds, 0, a1));
    EXPECT_EQ(resident_pages(values + a0, kUnit), 0);
    // The second finds the area's one unit spoken for and goes back.
    const auto [b0, b1] = unit_rows(1);
    ASSERT_TRUE(release_observations(ds, a1, b1));
    EXPECT_EQ(resident_pages(values + b0, kUnit), 0);
    // A fill that only touches the unit moves the held unit in, whole.
    fill_recycled_pages(unit + kUnit - 1, 1);
    EXPECT_EQ(resident_pages(unit, kUnit), static_cast<int>(kUnit / 4096));
    const auto* moved = reinterpret_cast<const double*>(unit);
    EXPECT_EQ(moved[0], static_cast<double>(a0));
    EXPECT_EQ(moved[kUnit / 8 - 1], static_cast<double>(a1 - 1));
    // Filled once: the next given-back unit is not taken.
    fill_recycled_pages(unit, kUnit);
    const auto [c0, c1] = unit_rows(2);
    ASSERT_TRUE(release_observations(ds, b1, c1));
    EXPECT_EQ(resident_pages(values + c0, kUnit), 0);
    EXPECT_EQ(moved[1], static_cast<double>(a0 + 1));
    end_page_recycling();
    // After the hand-over a unit goes back to the system as before.
    const auto [d0, d1] = unit_rows(3);
    ASSERT_LE(d1, kRows);
    ASSERT_TRUE(release_observations(ds, c1, d1));
    EXPECT_EQ(resident_pages(values + d0, kUnit), 0);

    // The area's buffer, several mappings now, grows with its contents.
    const std::size_t offset = static_cast<std::size_t>(unit - area.data());
    ASSERT_TRUE(area.reserveExactly(8 * kUnit));
    EXPECT_EQ(reinterpret_cast<const double*>(area.data() + offset)[5], static_cast<double>(a0 + 5));
    ASSERT_TRUE(release_group_observations(ds));
    host.endStep(false);
}

// Each BY group that xbynext reads labels the items emitted in it: the BY
// values as their formats show them (missing values, special missing
// values, texts, several variables, one group), and the raw values.
TEST_F(DataSetServicesTest, ByGroupsLabelTheItemsEmittedInThem) {
    struct Case {
        const char* name;
        const char* csv;
        const char* schema;  // empty: none
        std::vector<std::string> by;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"bynum", "g,v\n.,1\n.A,2\n1,3\n1,4\n2.5,5\n", R"({"variables":[{"name":"g","format":"5.1"}]})", {"g"},
         {"g=.", "g=.A", "g=1.0", "g=2.5"}},
        {"bydate", "d,v\n0,1\n14610,2\n", R"({"variables":[{"name":"d","format":"DATE9."}]})", {"d"},
         {"d=01JAN1960", "d=01JAN2000"}},
        {"bytext", "c,v\n,1\na,2\nbb,3\nbb,4\n", "", {"c"}, {"c=", "c=a", "c=bb"}},
        {"bytwo", "sex,inst,v\n1,3,1\n1,12,2\n2,3,3\n", "", {"sex", "inst"}, {"sex=1 inst=3", "sex=1 inst=12", "sex=2 inst=3"}},
        {"byone", "g,v\n4,1\n4,2\n", "", {"g"}, {"g=4"}},
    };
    auto emitted = [&] {
        platform::RenderedItem note;
        note.kind = platform::RenderedItem::Kind::Note;
        return host.output.document().items[host.output.emit(std::move(note))];
    };
    for (const Case& c : cases) {
        write_file(std::string(c.name) + ".csv", c.csv);
        const fs::path schema = temp_dir() / (std::string(c.name) + ".schema.json");
        if (*c.schema != '\0') write_file(schema.filename().string(), c.schema);
        else fs::remove(schema);
        DataSet* ds = open(c.name, c.by);
        ASSERT_EQ(xbyrwnd(ds, kRewindData), 0);
        std::vector<std::string> labels;
        for (std::int32_t number; (number = xbynext(ds)) >= 1;) {
            const platform::RenderedItem item = emitted();
            EXPECT_EQ(item.byGroup.number, number) << c.name;
            EXPECT_EQ(item.groupPath, std::vector<std::string>{"ByGroup" + std::to_string(number)}) << c.name;
            EXPECT_EQ(item.groupLabels, std::vector<std::string>{item.byGroup.label()}) << c.name;
            labels.push_back(item.byGroup.label());
        }
        EXPECT_EQ(labels, c.labels) << c.name;
        // After the last group, items belong to none.
        EXPECT_EQ(emitted().byGroup.number, 0) << c.name;
        EXPECT_TRUE(emitted().groupPath.empty()) << c.name;
    }

    // The raw values: missing numbers as missing cells, texts without their
    // blanks, numbers as numbers.
    DataSet* ds = open("bynum", {"g"});
    xbyrwnd(ds, kRewindData);
    using Kind = platform::Cell::Kind;
    for (const auto& [kind, number] : {std::pair{Kind::Missing, 0.0}, {Kind::Missing, 0.0}, {Kind::Number, 1.0}, {Kind::Number, 2.5}}) {
        ASSERT_GE(xbynext(ds), 1);
        const platform::ByValue v = emitted().byGroup.values.at(0);
        EXPECT_EQ(v.name, "g");
        EXPECT_EQ(v.value.kind, kind) << v.formatted;
        EXPECT_EQ(v.value.number, number) << v.formatted;
    }
    DataSet* text = open("bytext", {"c"});
    xbyrwnd(text, kRewindData);
    for (const char* want : {"", "a", "bb"}) {
        ASSERT_GE(xbynext(text), 1);
        const platform::Cell value = emitted().byGroup.values.at(0).value;
        EXPECT_EQ(value.kind, Kind::Text);
        EXPECT_EQ(value.text, want);
    }

    // A data set without BY variables is one group that labels nothing.
    DataSet* whole = open("byone");
    xbyrwnd(whole, kRewindData);
    ASSERT_EQ(xbynext(whole), 1);
    EXPECT_EQ(emitted().byGroup.number, 0);
}

}  // namespace
}  // namespace tavro
