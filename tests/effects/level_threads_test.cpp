// Threaded level collection against the serial one on randomized data, the
// fallback after a worker failure, and the thread decisions.
#include <algorithm>
#include <cstring>
#include <random>

#include "effects/level_fixture.h"
#include "host/missing.h"
#include "platform/kernel_objects.h"
#include "platform/step_exit.h"

namespace tavro::testing {
namespace {

// 10^6 rows: a number under a format that rounds (values merge), a text, a
// number of 10^4 levels, a number with missing values that form a level, a
// frequency with fractions and missing values, and a continuous variable.
platform::Table random_table(std::int64_t rows) {
    std::mt19937_64 rng(20261213);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> a, c, d, f, x;
    std::vector<std::string> b;
    const char* const words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa",
                                 "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon"};
    for (std::int64_t r = 0; r < rows; ++r) {
        a.push_back(std::floor(unit(rng) * 10000) / 100);
        b.push_back(words[static_cast<int>(unit(rng) * 20)]);
        c.push_back(std::floor(unit(rng) * 10000));
        d.push_back(unit(rng) < 0.05 ? missing_value() : std::floor(unit(rng) * 6));
        const double u = unit(rng);
        f.push_back(u < 0.02 ? missing_value() : (u < 0.05 ? 0.5 : std::floor(u * 4)));
        x.push_back(unit(rng) * 50 - 10);
    }
    return table_of({number_column("a", a, "4."), text_column("b", b, 8), number_column("c", c),
                     number_column("d", d), number_column("f", f), number_column("x", x)});
}

struct Collected {
    std::vector<std::vector<std::string>> levels;
    std::vector<std::vector<double>> numbers;
    std::vector<std::vector<std::string>> texts;
};

class LevelThreadsTest : public LevelTest {
protected:
    // The model over the random table with one ORDER= per variable.
    void random_model(const std::vector<LevelOrder>& orders) {
        model({"a", "b", "c", "d"}, {"x"});
        for (std::size_t i = 0; i < orders.size(); ++i) classVars_[i].orderCode = orders[i];
        classVars_[3].missingLevels = 1;
        freq_ = ClassVarRecord{};
        freq_.variable = describe("f");
        spec_.freqVarCopy = &freq_;
    }

    Collected snapshot() const {
        Collected out;
        for (std::int32_t j = 0; j < spec_.classVarCount; ++j) {
            out.levels.push_back(levels(j));
            const ClassVarRecord& v = spec_.classVars[j];
            std::vector<double> numbers;
            std::vector<std::string> texts;
            for (std::int32_t k = 0; k < v.levelCount; ++k) {
                numbers.push_back(v.representatives[k].number);
                if (v.representatives[k].text != nullptr) texts.emplace_back(v.representatives[k].text, static_cast<std::size_t>(v.representatives[k].length));
            }
            out.numbers.push_back(numbers);
            out.texts.push_back(texts);
        }
        return out;
    }

    static void expect_same(const Collected& a, const Collected& b) {
        ASSERT_EQ(a.levels.size(), b.levels.size());
        for (std::size_t j = 0; j < a.levels.size(); ++j) {
            EXPECT_EQ(a.levels[j], b.levels[j]) << "variable " << j;
            EXPECT_EQ(a.texts[j], b.texts[j]) << "variable " << j;
            ASSERT_EQ(a.numbers[j].size(), b.numbers[j].size());
            for (std::size_t k = 0; k < a.numbers[j].size(); ++k) {
                const double x = a.numbers[j][k], y = b.numbers[j][k];
                EXPECT_TRUE(x == y || (is_missing(x) && is_missing(y))) << "variable " << j << " level " << k;
            }
        }
    }

    ClassVarRecord freq_{};
};

// Every ORDER= on 10^6 rows: the threaded levels, their order and their
// representatives equal the serial ones (frequencies by stored value may
// differ under the orders that do not sort by frequency, which the order
// cannot show).
TEST_F(LevelThreadsTest, ThreadedEqualsSerialOnRandomData) {
    const std::vector<std::vector<LevelOrder>> orderSets = {
        {LevelOrder::Freq, LevelOrder::Data, LevelOrder::Internal, LevelOrder::Formatted},
        {LevelOrder::FreqFormatted, LevelOrder::FreqData, LevelOrder::FreqInternal, LevelOrder::Freq}};
    for (const auto& orders : orderSets) {
        open(random_table(1000000));
        random_model(orders);
        double serialRange[1][2] = {};
        EXPECT_FALSE(collect(false, 2, serialRange));
        const Collected serial = snapshot();
        EXPECT_EQ(serial.levels[2].size(), 10000u);
        EXPECT_EQ(std::count(serial.levels[3].begin(), serial.levels[3].end(), "."), 1);

        open(random_table(1000000));
        random_model(orders);
        double threadRange[1][2] = {};
        EXPECT_TRUE(collect(true, 4, threadRange));
        EXPECT_EQ(block_.threads->status, 0);
        expect_same(serial, snapshot());
        EXPECT_EQ(serialRange[0][0], threadRange[0][0]);
        EXPECT_EQ(serialRange[0][1], threadRange[0][1]);
        EXPECT_EQ(spec_.specReturnCode, 0);
    }
}

// A worker that cannot get node memory ends in error: the levels are
// collected again serially, with the messages and return code 1012.
TEST_F(LevelThreadsTest, WorkerOutOfMemoryFallsBackToSerial) {
    host.log.capture(true);
    open(random_table(200000));
    random_model({LevelOrder::Internal, LevelOrder::Data, LevelOrder::Freq, LevelOrder::Formatted});
    collect(false);
    const Collected serial = snapshot();

    open(random_table(200000));
    random_model({LevelOrder::Internal, LevelOrder::Data, LevelOrder::Freq, LevelOrder::Formatted});
    // The first blocks of every worker's trees (4 workers, 4 variables, two
    // trees) are given; blocks needed while counting are refused.
    platform::fail_unnamed_pool_blocks_after(4 * 4 * 2 + 4);
    const bool ran = collect(true, 2);
    platform::fail_unnamed_pool_blocks_after(-1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(block_.threads->status, 56);
    EXPECT_GE(spec_.specReturnCode, 1012);
    expect_same(serial, snapshot());
    EXPECT_NE(host.log.captured().find("ended in error"), std::string::npos);
    EXPECT_NE(host.log.captured().find("ran out of memory"), std::string::npos);
}

// A CLASS variable of 10^5 levels is collected on both paths.
TEST_F(LevelThreadsTest, HundredThousandLevels) {
    std::vector<double> v;
    for (std::int64_t r = 0; r < 300000; ++r) v.push_back(static_cast<double>((r * 7919) % 100000));
    for (bool threads : {false, true}) {
        open(table_of({number_column("v", v)}));
        model({"v"});
        classVars_[0].orderCode = LevelOrder::Internal;
        EXPECT_EQ(collect(threads), threads);
        ASSERT_EQ(classVars_[0].levelCount, 100000);
        EXPECT_EQ(classVars_[0].representatives[0].number, 0);
        EXPECT_EQ(classVars_[0].representatives[99999].number, 99999);
        char text[17] = "12345           ";
        EXPECT_EQ(zlevlwh(nullptr, &classVars_[0], text), 12345);
    }
}

// Distinct values that share a level are counted on both paths, as R's
// factor() counts them apart: 13-digit codes whose 12-character formatted
// values are equal (3 values, 2 levels), texts that differ only in leading
// blanks (4 values, 2 levels, a and b), 0 and -0 (one value); a format of
// the variable's own groups its values uncounted.
TEST_F(LevelThreadsTest, ValuesThatShareALevelAreCounted) {
    const double codes[] = {1234567890123.0, 1234567890777.0, 9876543210123.0};
    const char* const texts[] = {"a", " a", "b", " b"};
    std::vector<double> code, zero, rounded;
    std::vector<std::string> text;
    for (int r = 0; r < 300; ++r) {
        code.push_back(codes[(r / 7) % 3]);
        text.push_back(texts[(r / 5) % 4]);
        zero.push_back(r % 2 == 0 ? 0.0 : -0.0);
        rounded.push_back(static_cast<double>(r % 10) / 10);
    }
    for (bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "threaded" : "serial");
        open(table_of({number_column("code", code), text_column("g", text, 3), number_column("z", zero),
                       number_column("r", rounded, "2.")}));
        model({"code", "g", "z", "r"});
        // The widths the CLASS statement gives: 12 for a number without a
        // format, the length of a text, the width of a format.
        spec_.truncateLength = -1;
        const std::int32_t widths[] = {12, 3, 12, -1};
        for (std::size_t k = 0; k < 4; ++k) classVars_[k].levelNameWidth = widths[k];
        EXPECT_EQ(collect(threads), threads);
        EXPECT_EQ(levels(0), (std::vector<std::string>{"1.2345679E12", "9.8765432E12"}));
        EXPECT_EQ(classVars_[0].pooledValues, 1);
        EXPECT_EQ(levels(1), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(classVars_[1].pooledValues, 2);
        std::string a = " a ";
        a.resize(static_cast<std::size_t>(classVars_[1].levelNameWidth), ' ');
        EXPECT_EQ(zlevlwh(nullptr, &classVars_[1], a.data()), 0);
        EXPECT_EQ(classVars_[2].levelCount, 1);
        EXPECT_EQ(classVars_[2].pooledValues, 0);
        EXPECT_EQ(classVars_[3].levelCount, 2);
        EXPECT_EQ(classVars_[3].pooledValues, 0);
    }
}

// The serial path keeps one node per distinct value of a level, not one
// per observation: 20000 rows of two long texts cut to one level take the
// work memory of 20000 rows of one text, give or take a few nodes.
TEST_F(LevelThreadsTest, PooledValuesTakeMemoryPerValue) {
    const std::string a(400, 'a');
    const std::string b = a.substr(1) + "b";
    std::int64_t bytes[2] = {0, 0};
    for (int pooled : {0, 1}) {
        std::vector<std::string> text;
        for (int r = 0; r < 20000; ++r) text.push_back(pooled != 0 && r % 2 == 1 ? b : a);
        open(table_of({text_column("g", text, 400)}));
        model({"g"});
        classVars_[0].levelNameWidth = 3;
        collect(false);
        EXPECT_EQ(classVars_[0].levelCount, 1);
        EXPECT_EQ(classVars_[0].pooledValues, pooled);
        bytes[pooled] = workBytes_;
    }
    EXPECT_LT(bytes[1] - bytes[0], 8 * 1024);
}

void set_macro(const char* name, const char* value) {
    xjsympc(xalanch(), name, static_cast<std::int32_t>(std::strlen(name)), value,
            static_cast<std::int32_t>(std::strlen(value)), 0, 0);
}

TEST_F(LevelThreadsTest, TestThreadMacroVariables) {
    set_macro("_testthread", ".");
    set_macro("_testthreadzlev", ".");
    EXPECT_EQ(ztestthread("zlev", 4), -1);
    set_macro("_testthread", "0");
    EXPECT_EQ(ztestthread("zlev", 4), 0);
    set_macro("_testthreadzlev", "1");
    EXPECT_EQ(ztestthread("zlev", 4), 1);
    set_macro("_testthread", ".");
    set_macro("_testthreadzlev", ".");
}

// THREADS off, a variable outside the data set, and the worker count and
// buffer size of small inputs.
TEST_F(LevelThreadsTest, ThreadDecisions) {
    std::vector<double> v(100);
    for (int r = 0; r < 100; ++r) v[static_cast<std::size_t>(r)] = r % 7;
    std::string error;

    open(table_of({number_column("v", v)}));
    model({"v"});
    EXPECT_TRUE(collect(true, 1));
    EXPECT_EQ(block_.threads->workerCount, 2);

    open(table_of({number_column("v", v)}));
    model({"v"});
    EXPECT_TRUE(collect(true, 2));
    EXPECT_EQ(block_.threads->workerCount, 4);
    EXPECT_EQ(block_.threads->rowsPerBuffer, 20);  // 100 / 8 rows is below the floor
    EXPECT_EQ(classVars_[0].levelCount, 7);

    open(table_of({number_column("v", v)}));
    model({"v"});
    host.options.set("THREADS", "0", &error);
    EXPECT_FALSE(collect(true, 2));
    EXPECT_EQ(block_.useThreads, 0);
    EXPECT_EQ(classVars_[0].levelCount, 7);
    host.options.set("THREADS", "1", &error);

    open(table_of({number_column("v", v)}));
    model({"v"});
    VariableDescriptor outside = *classVars_[0].variable;
    outside.number = -2;
    classVars_[0].variable = &outside;
    LevelWork* work = zlevini(ds_, &spec_);
    block_.modelSpec = &spec_;
    block_.useThreads = 1;
    EXPECT_EQ(zlevrinit(&block_, work), 0);
    EXPECT_EQ(block_.useThreads, 0);
    xmpoold(work->pool);
}

// Rows fewer than a buffer: the last buffer goes to a worker however full,
// and an empty data set collects nothing on either path.
TEST_F(LevelThreadsTest, EmptyAndShortInputs) {
    for (bool threads : {false, true}) {
        open(table_of({number_column("v", {}), number_column("x", {})}));
        model({"v"}, {"x"});
        double range[1][2] = {};
        collect(threads, 2, range);
        EXPECT_EQ(classVars_[0].levelCount, 0);
        LevelWork* work = zlevini(ds_, &spec_);
        EXPECT_EQ(zlevllm(nullptr, work, nullptr, 0, range[0]), 0);
        xmpoold(work->pool);
    }
}

}  // namespace
}  // namespace tavro::testing

namespace tavro::testing {
namespace {

// Worker formats: widths by the width option, numbers right-aligned in the
// formatted width, texts cut or padded, and the refused arguments.
TEST_F(LevelThreadsTest, WorkerFormats) {
    open(table_of({number_column("n", {3.5}), number_column("f", {2.25}, "6.1"), text_column("t", {"abc"}, 5)}));
    const std::int32_t numbers[] = {1, 2, 3};
    std::int32_t status = -1;
    EXPECT_EQ(zorvfmt(ds_, numbers, 3, 0, &status, 0), nullptr);
    EXPECT_EQ(status, kFormatPoolBadArguments);

    FormatPool* fp = zorvfmt(ds_, numbers, 3, 2, &status, -1);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(status, kFormatPoolMade);
    EXPECT_EQ(fp->widths[0], 12);  // an unformatted number
    EXPECT_EQ(fp->widths[1], 6);   // the format's width
    EXPECT_EQ(fp->widths[2], 5);   // a text's length
    FormatEntry* e = &fp->entries[1];
    e->number = 2.3;
    ASSERT_EQ(JQFormatToORV(e, 1), 0);
    EXPECT_EQ(std::string(e->text, static_cast<std::size_t>(e->length)), "   2.3");
    std::strcpy(e->characters, "abc");
    e->characterLength = 3;
    ASSERT_EQ(JQFormatToORV(e, 2), 0);
    EXPECT_EQ(std::string(e->text, static_cast<std::size_t>(e->length)), "abc  ");
    EXPECT_EQ(JQFormatToORV(e, 3), 2);
    zorvftrm(&fp);
    EXPECT_EQ(fp, nullptr);

    fp = zorvfmt(ds_, numbers, 3, 1, &status, 0);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fp->widths[0], 16);
    fp->entries[0].number = 3.5;
    ASSERT_EQ(JQFormatToORV(&fp->entries[0], 0), 0);
    EXPECT_EQ(std::string(fp->entries[0].text, 16), std::string(13, ' ') + "3.5");
    zorvftrm(&fp);
}

}  // namespace
}  // namespace tavro::testing

namespace tavro::testing {
namespace {

// With an effect of CLASS components, worker 0 keeps the stored values it
// formatted, each with the level that its formatted value found.
TEST_F(LevelThreadsTest, LevelIndexCacheOfStoredValues) {
    std::vector<double> v;
    std::vector<std::string> t;
    const char* const words[] = {" b", "a", "c"};
    for (int r = 0; r < 500; ++r) {
        v.push_back((r % 9) / 2.0);
        t.emplace_back(words[r % 3]);
    }
    open(table_of({number_column("v", v, "3."), text_column("t", t, 2)}));
    model({"v", "t"});
    std::int32_t comps[] = {0, 1};
    ModelEffect effect{};
    effect.classCompCount = 2;
    effect.classComps = comps;
    spec_.effects = &effect;
    spec_.effectCount = 1;
    ASSERT_TRUE(collect(true, 2));
    LevelThreads* threads = block_.threads;
    ASSERT_EQ(threads->cacheKept, 1);
    for (std::int32_t j = 0; j < 2; ++j) {
        KernelTree* tree = threads->workers[0].rawTrees[j];
        int values = 0;
        for (void* p = tree->ops->first(tree); p != nullptr; p = tree->ops->next(tree, p), ++values) {
            const auto* node = static_cast<const RawValueNode*>(p);
            std::string text(node->formattedCache, static_cast<std::size_t>(classVars_[static_cast<std::size_t>(j)].levelNameWidth));
            EXPECT_EQ(node->levelIndex, zlevlwh(nullptr, &classVars_[static_cast<std::size_t>(j)], text.data())) << j;
            EXPECT_GE(node->levelIndex, 0);
        }
        EXPECT_EQ(values, j == 0 ? 9 : 3);  // every stored value, from all workers
    }
    // ORDER=FORMATTED sorts the values as formatted, " b" first; the level
    // texts are then left-aligned.
    EXPECT_EQ(levels(1), (std::vector<std::string>{"b", "a", "c"}));
}

}  // namespace
}  // namespace tavro::testing

namespace tavro::testing {
namespace {

// A filter that drops observations and stops collecting one variable's
// value in others: the threaded rows carry the choice in their flags.
std::int32_t drop_some(LevelWork* work) {
    const double a = work->numericRaw[0];
    work->collect[1] = a >= 50 && a < 51 ? 0 : 1;  // b of rows whose a rounds to 50 or 51
    return a < 90 ? 1 : 0;
}

TEST_F(LevelThreadsTest, FilterAgreesOnBothPaths) {
    const std::vector<LevelOrder> orders = {LevelOrder::Data, LevelOrder::Freq, LevelOrder::Internal, LevelOrder::Formatted};
    Collected results[2];
    for (int threaded = 0; threaded <= 1; ++threaded) {
        open(random_table(100000));
        random_model(orders);
        LevelWork* work = zlevini(ds_, &spec_);
        work->filter = &drop_some;
        if (threaded == 1) {
            block_.modelSpec = &spec_;
            block_.useThreads = 1;
            ASSERT_EQ(zlevrinit(&block_, work), 1);
            ASSERT_NE(block_.threads->buffers[0].flags, nullptr);
        }
        zlevadd(ds_, work, &spec_);
        if (pool_ == nullptr) pool_ = xmpoolc(0, 1024, 2);
        for (std::int32_t j = 0; j < spec_.classVarCount; ++j) classVars_[static_cast<std::size_t>(j)].levelCount = zlevlls(pool_, work, &spec_, j, nullptr);
        xmpoold(work->pool);
        results[threaded] = snapshot();
    }
    EXPECT_EQ(results[0].levels[0].size(), 91u);  // a below 90 rounds to 0 ... 90
    expect_same(results[0], results[1]);
}

}  // namespace
}  // namespace tavro::testing
