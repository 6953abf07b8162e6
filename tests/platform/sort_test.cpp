#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "host/missing.h"
#include "host/services.h"
#include "platform/large_buffer.h"
#include "support/module_fixture.h"
#include "util/balanced_tree.h"
#include "util/strings.h"

namespace tavro {
namespace {

struct Rec {
    double id;
    double time;
    double status;
};

// The order the sort promises, through the module's own key comparison:
// time descending (the exact reverse, missing values last), then status
// ascending (missing values first, in missing_rank's order); stable.
bool before(const Rec& a, const Rec& b) {
    const std::int32_t t = wzbcoff(&b, &a, -1, offsetof(Rec, time));
    if (t != 0) return t < 0;
    return wzbcoff(&a, &b, -1, offsetof(Rec, status)) < 0;
}

std::vector<Rec> make_records(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Rec> rows(n);
    const double missing[] = {missing_value(), missing_value('A'), missing_value('_'), missing_value('Z')};
    for (std::size_t i = 0; i < n; ++i) {
        Rec& r = rows[i];
        r.id = static_cast<double>(i);
        r.time = rng() % 50 == 0 ? missing[rng() % 4] : static_cast<double>(rng() % 1000) * 0.25 - 100;
        if (rng() % 100 == 0) r.time = -0.0;
        r.status = rng() % 40 == 0 ? missing[rng() % 4] : static_cast<double>(rng() % 3) - 1;
    }
    return rows;
}

class SortServiceTest : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }

    // Sorts rows through zsort from a utility file; returns the output.
    std::vector<Rec> sort(const std::vector<Rec>& rows, SortKey* keys, int keyCount, bool unique = false,
                          std::int32_t* rc = nullptr) {
        SeqFile* in = nullptr;
        EXPECT_EQ(xcopen(&in, nullptr), 0);
        EXPECT_EQ(xcwrite(in, rows.data(), static_cast<std::int64_t>(rows.size() * sizeof(Rec))), 0);
        EXPECT_EQ(xcpoint(in, 0), 0);
        SortInput input{in, sizeof(Rec), static_cast<std::int64_t>(rows.size()), nullptr};
        SortRequest req{};
        req.init = &zsorxci;
        req.finish = &zsorxct;
        req.parameters.input = &input;
        req.parameters.keyCount = keyCount;
        req.parameters.keys = keys;
        req.parameters.uniqueKeys = unique ? 1 : 0;
        req.parameters.routines[0] = reinterpret_cast<void*>(&zxcget);
        req.parameters.routines[1] = reinterpret_cast<void*>(&zxcput);
        req.parameters.routines[2] = reinterpret_cast<void*>(&zxcrtn);
        const std::int32_t status = zsort(&req);
        if (rc != nullptr) *rc = status;
        std::vector<Rec> out;
        if (status != 0) {
            EXPECT_EQ(req.parameters.status, status);
            return out;
        }
        EXPECT_NE(req.finishHandle, nullptr);
        for (void* h : req.parameters.handles) EXPECT_EQ(h, nullptr);
        out.resize(static_cast<std::size_t>(req.parameters.rowsWritten));
        EXPECT_EQ(xcread(req.parameters.output, out.data(), static_cast<std::int64_t>(out.size() * sizeof(Rec))), 0);
        Rec extra{};
        EXPECT_LT(xcread(req.parameters.output, &extra, sizeof extra), 0);
        xcclose(req.parameters.output, 1);
        xcclose(in, 1);
        return out;
    }
};

// A request of the host's own record source and sink.
SortRequest host_request(SortInput* input, SortKey* keys, std::int64_t keyCount) {
    SortRequest req{};
    req.init = &zsorxci;
    req.finish = &zsorxct;
    req.parameters.input = input;
    req.parameters.keyCount = keyCount;
    req.parameters.keys = keys;
    return req;
}

// Sorts records of recordBytes from the file in (count of them, or -1 for
// all) by one key, with the host's own record source and sink, or with the
// record routines that callers hand over.
std::int32_t sort_by_one_key(SeqFile* in, std::int64_t recordBytes, std::int64_t count, SortKey* key, SortInput* input,
                             SortRequest* req, bool recordRoutines = false) {
    *input = SortInput{in, recordBytes, count, nullptr};
    *req = host_request(input, key, 1);
    if (recordRoutines) {
        req->parameters.routines[0] = reinterpret_cast<void*>(&zxcget);
        req->parameters.routines[1] = reinterpret_cast<void*>(&zxcput);
        req->parameters.routines[2] = reinterpret_cast<void*>(&zxcrtn);
    }
    return zsort(req);
}

bool same_rows(const std::vector<Rec>& a, const std::vector<Rec>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Rec)) == 0;
}

TEST_F(SortServiceTest, TwoDoubleKeysEqualStableSortInMemoryAndByMerge) {
    const std::vector<Rec> rows = make_records(1000000, 1);
    std::vector<Rec> want = rows;
    std::stable_sort(want.begin(), want.end(), before);
    SortKey keys[2] = {{offsetof(Rec, time), 8, kSortKeyDouble, kSortDescending, 0},
                       {offsetof(Rec, status), 8, kSortKeyDouble, kSortAscending, 0}};
    EXPECT_TRUE(same_rows(sort(rows, keys, 2), want));
    EXPECT_EQ(host.sortSettings.runsMerged, 0);

    host.sortSettings.memoryBytes = 3 << 20;  // about 65000 records a run
    host.files.setSpillBytes(1 << 20);
    EXPECT_TRUE(same_rows(sort(rows, keys, 2), want));
    EXPECT_GT(host.sortSettings.runsMerged, 10);
}

// Where a sort's rows are: the utility files' memory budget and the sort's.
// Rows in memory are sorted there while the budget has room for the sort's
// key area, whatever the sort's own memory; only rows on disk go by runs.
struct StorageCase {
    const char* what;
    std::int64_t spillBytes;
    std::int64_t sortBytes;
    bool runs() const { return sortBytes < (std::int64_t{8} << 20) && spillBytes < (std::int64_t{8} << 20); }
};

TEST_F(SortServiceTest, TheHostsOwnRoutinesSortStablyInMemoryFromDiskAndByRuns) {
    // The host's own routines move rows by the batch, and with the rows in
    // memory build no sort records; the order is the record routines'.
    const StorageCase cases[] = {{"rows in memory", std::int64_t{1} << 30, std::int64_t{512} << 20},
                          {"rows in memory, past the sort's memory", std::int64_t{1} << 30, std::int64_t{3} << 20},
                          {"input on disk", std::int64_t{1} << 20, std::int64_t{512} << 20},
                          {"output on disk", std::int64_t{12} << 20, std::int64_t{512} << 20},
                          {"sorted runs", std::int64_t{1} << 20, std::int64_t{3} << 20}};
    const std::vector<Rec> rows = make_records(300000, 9);
    // The second key unordered (status), and in input order (id), as the
    // observation number is.
    for (const std::size_t second : {offsetof(Rec, status), offsetof(Rec, id)}) {
        SortKey keys[2] = {{offsetof(Rec, time), 8, kSortKeyDouble, kSortDescending, 0},
                           {static_cast<std::int64_t>(second), 8, kSortKeyDouble, kSortAscending, 0}};
        std::vector<Rec> want = rows;
        std::stable_sort(want.begin(), want.end(), [&](const Rec& a, const Rec& b) {
            const std::int32_t t = wzbcoff(&b, &a, -1, offsetof(Rec, time));
            return t != 0 ? t < 0 : wzbcoff(&a, &b, -1, static_cast<std::int32_t>(second)) < 0;
        });
        for (const StorageCase& c : cases) {
            host.files.setSpillBytes(c.spillBytes);
            host.sortSettings.memoryBytes = c.sortBytes;
            SeqFile* in = nullptr;
            ASSERT_EQ(xcopen(&in, nullptr), 0);
            const Rec first{-1, 0, 0};
            ASSERT_EQ(xcwrite(in, &first, sizeof first), 0);  // the sort starts after it
            ASSERT_EQ(xcwrite(in, rows.data(), static_cast<std::int64_t>(rows.size() * sizeof(Rec))), 0);
            ASSERT_EQ(xcwrite(in, "tail", 4), 0);  // not a whole row
            ASSERT_EQ(xcpoint(in, sizeof(Rec)), 0);
            SortInput input{in, sizeof(Rec), -1, nullptr};
            SortRequest req = host_request(&input, keys, 2);
            ASSERT_EQ(zsort(&req), 0) << c.what;
            EXPECT_EQ(req.parameters.rowsWritten, static_cast<std::int64_t>(rows.size())) << c.what;
            double at = 0;
            ASSERT_EQ(xcnoted(in, &at), 0);
            EXPECT_EQ(at, static_cast<double>((rows.size() + 1) * sizeof(Rec))) << c.what;
            std::vector<Rec> out(rows.size());
            ASSERT_EQ(xcread(req.parameters.output, out.data(), static_cast<std::int64_t>(out.size() * sizeof(Rec))), 0);
            Rec extra{};
            EXPECT_LT(xcread(req.parameters.output, &extra, sizeof extra), 0);
            EXPECT_TRUE(same_rows(out, want)) << c.what;
            EXPECT_EQ(host.sortSettings.runsMerged > 0, c.runs()) << c.what;
            EXPECT_EQ(platform::UtilityFiles::onDisk(in), c.spillBytes < (std::int64_t{8} << 20)) << c.what;
            EXPECT_EQ(platform::UtilityFiles::onDisk(req.parameters.output), c.spillBytes < (std::int64_t{1} << 30)) << c.what;
            xcclose(req.parameters.output, 1);
            xcclose(in, 1);
        }
    }
}

TEST_F(SortServiceTest, AFileSortedOntoItselfHoldsItsSortedRowsWhereTheRowsWere) {
    // In memory the rows move within the file along the cycles of their
    // order (with THREADS the cycles cut in segments on the workers, or
    // through a second area when the files keep memory for one); from disk
    // and by runs they are written back over the rows read. What comes
    // before and after the rows stays, and the file is left after the rows.
    // Random rows make long cycles; rows sorted but for each pair swapped
    // make short ones that no cut reaches.
    const StorageCase cases[] = {{"rows in memory", std::int64_t{1} << 30, std::int64_t{512} << 20},
                          {"rows in memory, past the sort's memory", std::int64_t{1} << 30, std::int64_t{3} << 20},
                          {"file on disk", std::int64_t{1} << 20, std::int64_t{512} << 20},
                          {"sorted runs", std::int64_t{1} << 20, std::int64_t{3} << 20}};
    const std::vector<Rec> random = make_records(200000, 4);
    std::vector<Rec> swapped = random;
    std::stable_sort(swapped.begin(), swapped.end(), before);
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    SortKey keys[2] = {{offsetof(Rec, time), 8, kSortKeyDouble, kSortDescending, 0},
                       {offsetof(Rec, status), 8, kSortKeyDouble, kSortAscending, 0}};
    const Rec first{-1, 7, 7}, last{-2, 8, 8};
    ASSERT_TRUE(host.options.set("CPUCOUNT", "4", nullptr));
    for (const std::vector<Rec>& rows : {random, swapped}) {
        std::vector<Rec> want = rows;
        std::stable_sort(want.begin(), want.end(), before);
        for (const char* threads : {"0", "1", "1, memory kept"}) {
            for (const StorageCase& c : cases) {
                ASSERT_TRUE(host.options.set("THREADS", std::string(threads, 1), nullptr));
                host.files.setSpillBytes(c.spillBytes);
                host.sortSettings.memoryBytes = c.sortBytes;
                // Kept memory for the key area and for the second area.
                for (int k = 0; std::strlen(threads) > 1 && k < 2; ++k) {
                    platform::LargeBuffer area;
                    ASSERT_TRUE(area.reserveExactly(rows.size() * sizeof(Rec)));
                    host.files.lend(std::move(area));
                }
                SeqFile* f = nullptr;
                ASSERT_EQ(xcopen(&f, nullptr), 0);
                ASSERT_EQ(xcwrite(f, &first, sizeof first), 0);
                ASSERT_EQ(xcwrite(f, rows.data(), static_cast<std::int64_t>(rows.size() * sizeof(Rec))), 0);
                ASSERT_EQ(xcwrite(f, &last, sizeof last), 0);
                ASSERT_EQ(xcpoint(f, sizeof(Rec)), 0);
                SortInput input{f, sizeof(Rec), static_cast<std::int64_t>(rows.size()), nullptr};
                SortRequest req = host_request(&input, keys, 2);
                req.parameters.output = f;
                ASSERT_EQ(zsort(&req), 0) << c.what << "; THREADS " << threads;
                EXPECT_EQ(req.parameters.rowsWritten, static_cast<std::int64_t>(rows.size())) << c.what << "; THREADS " << threads;
                EXPECT_EQ(host.sortSettings.runsMerged > 0, c.runs()) << c.what << "; THREADS " << threads;
                EXPECT_EQ(platform::UtilityFiles::onDisk(f), c.spillBytes < (std::int64_t{8} << 20)) << c.what << "; THREADS " << threads;
                double at = 0;
                ASSERT_EQ(xcnoted(f, &at), 0);
                EXPECT_EQ(at, static_cast<double>((rows.size() + 1) * sizeof(Rec))) << c.what << "; THREADS " << threads;
                std::vector<Rec> all(rows.size() + 2);
                ASSERT_EQ(xcpoint(f, 0), 0);
                ASSERT_EQ(xcread(f, all.data(), static_cast<std::int64_t>(all.size() * sizeof(Rec))), 0);
                EXPECT_TRUE(same_rows({all.front()}, {first})) << c.what << "; THREADS " << threads;
                EXPECT_TRUE(same_rows({all.back()}, {last})) << c.what << "; THREADS " << threads;
                EXPECT_TRUE(same_rows(std::vector<Rec>(all.begin() + 1, all.end() - 1), want)) << c.what << "; THREADS " << threads;
                xcclose(f, 1);
            }
        }
    }
}

TEST_F(SortServiceTest, OneKeyOnSmallRecordsIsStable) {
    // Small records are sorted whole (by radix), with the record routines
    // and with the host's own (which fetch the rows by the batch); equal
    // times keep their order.
    struct Pair {
        double time;
        double id;
    };
    const std::vector<Rec> rows = make_records(1000000, 4);
    std::vector<Pair> pairs(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) pairs[i] = {rows[i].time, rows[i].id};
    std::vector<Pair> want = pairs;
    std::stable_sort(want.begin(), want.end(), [](const Pair& a, const Pair& b) { return wzbcoff(&b, &a, -1, 0) < 0; });
    for (const bool recordRoutines : {false, true}) {
        SeqFile* in = nullptr;
        ASSERT_EQ(xcopen(&in, nullptr), 0);
        ASSERT_EQ(xcwrite(in, pairs.data(), static_cast<std::int64_t>(pairs.size() * sizeof(Pair))), 0);
        ASSERT_EQ(xcpoint(in, 0), 0);
        SortKey key{0, 8, kSortKeyDouble, kSortDescending, 0};
        SortInput input;
        SortRequest req;
        ASSERT_EQ(sort_by_one_key(in, sizeof(Pair), -1, &key, &input, &req, recordRoutines), 0);  // to the end of the file
        ASSERT_EQ(req.parameters.rowsWritten, static_cast<std::int64_t>(pairs.size()));
        std::vector<Pair> out(pairs.size());
        ASSERT_EQ(xcread(req.parameters.output, out.data(), static_cast<std::int64_t>(out.size() * sizeof(Pair))), 0);
        EXPECT_EQ(std::memcmp(out.data(), want.data(), out.size() * sizeof(Pair)), 0) << recordRoutines;
        xcclose(req.parameters.output, 1);
        xcclose(in, 1);
    }
}

TEST_F(SortServiceTest, WideRecordsSortByPairsAndTheWorkAreasServeTheNextSort) {
    // Records wider than four words are sorted through (key, index) pairs;
    // sorts of other shapes and sizes in between reuse the same areas.
    struct Wide {
        double time;
        double rest[5];
    };
    auto check_wide = [&](std::size_t n, unsigned seed) {
        const std::vector<Rec> rows = make_records(n, seed);
        std::vector<Wide> wide(n);
        for (std::size_t i = 0; i < n; ++i) wide[i] = {rows[i].time, {rows[i].id, 1, 2, 3, rows[i].status}};
        SeqFile* in = nullptr;
        ASSERT_EQ(xcopen(&in, nullptr), 0);
        ASSERT_EQ(xcwrite(in, wide.data(), static_cast<std::int64_t>(n * sizeof(Wide))), 0);
        ASSERT_EQ(xcpoint(in, 0), 0);
        SortKey key{0, 8, kSortKeyDouble, kSortAscending, 0};
        SortInput input;
        SortRequest req;
        ASSERT_EQ(sort_by_one_key(in, sizeof(Wide), static_cast<std::int64_t>(n), &key, &input, &req), 0);
        std::vector<Wide> out(n);
        ASSERT_EQ(xcread(req.parameters.output, out.data(), static_cast<std::int64_t>(n * sizeof(Wide))), 0);
        std::stable_sort(wide.begin(), wide.end(), [](const Wide& a, const Wide& b) { return wzbcoff(&a, &b, -1, 0) < 0; });
        EXPECT_EQ(std::memcmp(out.data(), wide.data(), n * sizeof(Wide)), 0) << n;
        xcclose(req.parameters.output, 1);
        xcclose(in, 1);
    };
    check_wide(200000, 5);
    SortKey keys[2] = {{offsetof(Rec, time), 8, kSortKeyDouble, kSortDescending, 0},
                       {offsetof(Rec, status), 8, kSortKeyDouble, kSortAscending, 0}};
    const std::vector<Rec> rows = make_records(300000, 6);
    std::vector<Rec> want = rows;
    std::stable_sort(want.begin(), want.end(), before);
    EXPECT_TRUE(same_rows(sort(rows, keys, 2), want));
    check_wide(1000, 7);
    check_wide(2, 8);
}

TEST_F(SortServiceTest, LargeSortsOnThreadsKeepTheOneThreadOrder) {
    // With THREADS on, a large sort in memory shares its work among CPUCOUNT
    // threads, a slice of the rows each; its output must be the one-thread
    // sort's to the byte for any count of threads. The keys have many ties,
    // and a third of the times have random bits, so that every radix digit
    // varies and the later passes count rows that earlier ones moved. The
    // rows come at random, and as two runs each in order already, which the
    // slices of a test for order already must not take for one.
    std::vector<Rec> rows = make_records(200003, 11);
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> anywhere(-1e6, 1e6);
    for (std::size_t i = 0; i < rows.size(); i += 3) rows[i].time = anywhere(rng);
    struct Shape {
        const char* what;
        std::size_t second;  // the second key's field; 0 for time alone
        bool recordRoutines;
    };
    const Shape shapes[] = {{"time, observation number; rows in memory", offsetof(Rec, id), false},
                            {"time, status; rows in memory", offsetof(Rec, status), false},
                            {"time, status; sort records", offsetof(Rec, status), true},
                            {"time alone; whole records", 0, true},
                            {"time alone; whole records from the rows", 0, false}};
    // (THREADS, CPUCOUNT) in turn; off first, so that no gang is made; last
    // more than the machine has, which makes no more threads than it runs.
    const std::pair<const char*, const char*> settings[] = {{"0", "8"}, {"1", "1"}, {"1", "2"}, {"1", "3"}, {"1", "8"}, {"1", "64"}};
    for (const Shape& shape : shapes) {
        SortKey keys[2] = {{offsetof(Rec, time), 8, kSortKeyDouble, kSortDescending, 0},
                           {static_cast<std::int64_t>(shape.second), 8, kSortKeyDouble, kSortAscending, 0}};
        const int keyCount = shape.second == 0 ? 1 : 2;
        auto less = [&](const Rec& a, const Rec& b) {
            const std::int32_t t = wzbcoff(&b, &a, -1, offsetof(Rec, time));
            return t != 0 || keyCount == 1 ? t < 0 : wzbcoff(&a, &b, -1, static_cast<std::int32_t>(shape.second)) < 0;
        };
        std::vector<Rec> twoRuns = rows;
        const auto half = twoRuns.begin() + static_cast<std::ptrdiff_t>(twoRuns.size() / 2);
        std::stable_sort(twoRuns.begin(), half, less);
        std::stable_sort(half, twoRuns.end(), less);
        for (const std::vector<Rec>* input : {&rows, &twoRuns}) {
            std::vector<Rec> want = *input;
            std::stable_sort(want.begin(), want.end(), less);
            const bool first = &shape == shapes && input == &rows;
            for (const auto& [threads, cpus] : settings) {
                ASSERT_TRUE(host.options.set("THREADS", threads, nullptr));
                ASSERT_TRUE(host.options.set("CPUCOUNT", cpus, nullptr));
                std::vector<Rec> out;
                if (shape.recordRoutines) {
                    out = sort(*input, keys, keyCount);
                } else {
                    SeqFile* in = nullptr;
                    ASSERT_EQ(xcopen(&in, nullptr), 0);
                    ASSERT_EQ(xcwrite(in, input->data(), static_cast<std::int64_t>(input->size() * sizeof(Rec))), 0);
                    ASSERT_EQ(xcpoint(in, 0), 0);
                    SortInput source{in, sizeof(Rec), -1, nullptr};
                    SortRequest req = host_request(&source, keys, keyCount);
                    ASSERT_EQ(zsort(&req), 0);
                    out.resize(static_cast<std::size_t>(req.parameters.rowsWritten));
                    ASSERT_EQ(xcread(req.parameters.output, out.data(), static_cast<std::int64_t>(out.size() * sizeof(Rec))), 0);
                    xcclose(req.parameters.output, 1);
                    xcclose(in, 1);
                }
                EXPECT_TRUE(same_rows(out, want)) << shape.what << "; THREADS " << threads << ", CPUCOUNT " << cpus
                                                  << (input == &rows ? "" : "; two runs");
                const bool shared = std::string(threads) == "1" && std::string(cpus) != "1";
                if (shared) {
                    EXPECT_EQ(host.sortSettings.gangThreads, std::stoi(cpus)) << shape.what;
                    EXPECT_LE(host.sortSettings.gang->threads(), static_cast<int>(std::max(std::thread::hardware_concurrency(), 2u)));
                } else if (first) {
                    EXPECT_EQ(host.sortSettings.gang, nullptr) << threads << cpus;
                }
            }
        }
    }
}

// A row of the sorts of rows in memory by a key of two words: wider than
// four words, so that they are ordered through their keys alone.
struct KeyedRow {
    double id;                // the observation number, in input order
    double time;
    double status;
    unsigned char raw[8];     // a key of bytes, as a big-endian number
    double pad;
};

void store_raw(KeyedRow* r, std::uint64_t v) {
    for (int b = 0; b < 8; ++b) r->raw[b] = static_cast<unsigned char>(v >> (56 - 8 * b));
}

// The keys of the cases below: what the first word is made of, and the
// second key (the observation number, which comes in input order, or the
// status, which does not).
enum class FirstKey { WholeTimes, MixedTimes, RawFull, RawOver, RawCoarse };

struct KeyedCase {
    const char* what;
    FirstKey first;
    bool secondInOrder;
};

// Rows whose first key words span what the case asks for among n rows: the
// index of a row takes bit_width(n - 1) bits beside the key.
std::vector<KeyedRow> keyed_rows(FirstKey kind, std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    const double missing[] = {missing_value(), missing_value('A'), missing_value('_'), missing_value('Z')};
    const int indexBits = std::max(1, static_cast<int>(std::bit_width(n - 1)));
    const std::uint64_t full = ~std::uint64_t{0} >> indexBits;  // the widest key span that fits beside the index
    std::vector<KeyedRow> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        KeyedRow& r = rows[i];
        r = KeyedRow{static_cast<double>(i), 0, static_cast<double>(rng() % 3), {}, 0};
        switch (kind) {
        case FirstKey::WholeTimes: r.time = static_cast<double>(rng() % 300 + 1); break;
        case FirstKey::MixedTimes:
            r.time = rng() % 3 == 0 ? std::ldexp(static_cast<double>(rng() % 1000), static_cast<int>(rng() % 40) - 20)
                                    : static_cast<double>(rng() % 50) * 0.1 - 1;
            if (rng() % 40 == 0) r.time = missing[rng() % 4];
            if (rng() % 60 == 0) r.time = -0.0;
            break;
        case FirstKey::RawFull: store_raw(&r, i % 2 == 0 ? rng() & full : (i % 4 == 1 ? 0 : full)); break;
        // One bit over the span that fits: neighbours that differ only in
        // the bit that the packing drops, and ties.
        case FirstKey::RawOver: store_raw(&r, i % 2 == 0 ? (full + 1) * (rng() % 2) + (rng() % 5) : rng() % 5); break;
        case FirstKey::RawCoarse: store_raw(&r, (rng() % 7) << 40); break;
        }
    }
    return rows;
}

TEST_F(SortServiceTest, RowsOrderedThroughPackedKeysKeepTheStableOrder) {
    // The rows' order through their first key words packed with the row
    // indices (and through triples when the second key is out of order)
    // must be the stable sort's, row for row: for whole-number times (whose
    // key words share their low bits), times of any size with ties, missing
    // values and -0, and byte keys whose span just fits beside the index or
    // goes one bit over it (the low bits dropped and restored). Sizes around
    // the short parts' sorts and the threads' share; sorted into a new file
    // and onto the file itself, with THREADS off and on.
    const KeyedCase cases[] = {{"whole times descending, observation number", FirstKey::WholeTimes, true},
                               {"times of any size with missing values, observation number", FirstKey::MixedTimes, true},
                               {"times of any size, status", FirstKey::MixedTimes, false},
                               {"byte key filling the word", FirstKey::RawFull, true},
                               {"byte key one bit over the word", FirstKey::RawOver, true},
                               {"byte key with low bits all alike", FirstKey::RawCoarse, true},
                               {"byte key with low bits all alike, status", FirstKey::RawCoarse, false}};
    const std::size_t sizes[] = {2, 3, 64, 65, 66, 4097, 65535, 65537, 131073};
    ASSERT_TRUE(host.options.set("CPUCOUNT", "4", nullptr));
    for (const KeyedCase& c : cases) {
        const bool byBytes = c.first != FirstKey::WholeTimes && c.first != FirstKey::MixedTimes;
        SortKey keys[2] = {byBytes ? SortKey{offsetof(KeyedRow, raw), 8, kSortKeyBytes, kSortAscending, 0}
                                   : SortKey{offsetof(KeyedRow, time), 8, kSortKeyDouble, kSortDescending, 0},
                           {static_cast<std::int64_t>(c.secondInOrder ? offsetof(KeyedRow, id) : offsetof(KeyedRow, status)), 8,
                            kSortKeyDouble, kSortAscending, 0}};
        auto less = [&](const KeyedRow& a, const KeyedRow& b) {
            const int first = byBytes ? std::memcmp(a.raw, b.raw, 8) : -wzbcoff(&a, &b, -1, offsetof(KeyedRow, time));
            return first != 0 ? first < 0 : wzbcoff(&a, &b, -1, static_cast<std::int32_t>(keys[1].position)) < 0;
        };
        for (const std::size_t n : sizes) {
            const std::vector<KeyedRow> rows = keyed_rows(c.first, n, static_cast<unsigned>(n));
            std::vector<KeyedRow> want = rows;
            std::stable_sort(want.begin(), want.end(), less);
            for (const char* threads : {"0", "1"}) {
                for (const bool onItself : {false, true}) {
                    ASSERT_TRUE(host.options.set("THREADS", threads, nullptr));
                    SeqFile* f = nullptr;
                    ASSERT_EQ(xcopen(&f, nullptr), 0);
                    ASSERT_EQ(xcwrite(f, rows.data(), static_cast<std::int64_t>(n * sizeof(KeyedRow))), 0);
                    ASSERT_EQ(xcpoint(f, 0), 0);
                    SortInput input{f, sizeof(KeyedRow), static_cast<std::int64_t>(n), nullptr};
                    SortRequest req = host_request(&input, keys, 2);
                    if (onItself) req.parameters.output = f;
                    ASSERT_EQ(zsort(&req), 0);
                    std::vector<KeyedRow> out(n);
                    ASSERT_EQ(xcpoint(req.parameters.output, 0), 0);
                    ASSERT_EQ(xcread(req.parameters.output, out.data(), static_cast<std::int64_t>(n * sizeof(KeyedRow))), 0);
                    EXPECT_EQ(std::memcmp(out.data(), want.data(), n * sizeof(KeyedRow)), 0)
                        << c.what << "; " << n << " rows; THREADS " << threads << (onItself ? "; onto itself" : "");
                    if (!onItself) xcclose(req.parameters.output, 1);
                    xcclose(f, 1);
                }
            }
        }
    }
}

TEST_F(SortServiceTest, BetweenSortsTheWorkAreasServeTheUtilityFiles) {
    const std::vector<Rec> rows = make_records(200000, 10);
    SortKey keys[2] = {{offsetof(Rec, time), 8, kSortKeyDouble, kSortDescending, 0},
                       {offsetof(Rec, status), 8, kSortKeyDouble, kSortAscending, 0}};
    const std::int64_t before = host.files.memoryHeld();
    std::vector<Rec> first;
    {
        SeqFile* in = nullptr;
        ASSERT_EQ(xcopen(&in, nullptr), 0);
        ASSERT_EQ(xcwrite(in, rows.data(), static_cast<std::int64_t>(rows.size() * sizeof(Rec))), 0);
        ASSERT_EQ(xcpoint(in, 0), 0);
        SortInput input{in, sizeof(Rec), -1, nullptr};
        SortRequest req = host_request(&input, keys, 2);
        ASSERT_EQ(zsort(&req), 0);
        first.resize(rows.size());
        ASSERT_EQ(xcread(req.parameters.output, first.data(), static_cast<std::int64_t>(first.size() * sizeof(Rec))), 0);
        ASSERT_EQ(xcpoint(req.parameters.output, kFileEmpty), 0);
        ASSERT_EQ(xcpoint(in, kFileEmpty), 0);
    }
    // The files' kept memory now holds the sort's areas too: a new file of
    // their size maps nothing anew, and the next sort finds its area there.
    const std::int64_t held = host.files.memoryHeld();
    // (the two files, and the sort's triples of two key words and an index)
    EXPECT_GT(held - before, static_cast<std::int64_t>(4 * rows.size() * sizeof(Rec)));
    SeqFile* other = nullptr;
    ASSERT_EQ(xcopen(&other, nullptr), 0);
    const std::vector<char> bytes(4 << 20, 'x');
    ASSERT_EQ(xcwrite(other, bytes.data(), static_cast<std::int64_t>(bytes.size())), 0);
    EXPECT_EQ(host.files.memoryHeld(), held);
    xcclose(other, 1);
    EXPECT_TRUE(same_rows(sort(rows, keys, 2), first));
}

TEST_F(SortServiceTest, UniqueKeysKeepTheFirstRecord) {
    const std::vector<Rec> rows = make_records(5000, 2);
    SortKey key{offsetof(Rec, status), 8, kSortKeyDouble, kSortAscending, 0};
    const std::vector<Rec> out = sort(rows, &key, 1, true);
    std::vector<Rec> want;
    std::vector<Rec> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Rec& a, const Rec& b) { return wzbcoff(&a, &b, -1, offsetof(Rec, status)) < 0; });
    for (const Rec& r : sorted) {
        if (want.empty() || wzbcoff(&want.back(), &r, -1, offsetof(Rec, status)) != 0) want.push_back(r);
    }
    EXPECT_TRUE(same_rows(out, want));
    EXPECT_EQ(out.size(), 3u + 4u);  // -1, 0, 1 and the four missing values (., .A, ._ and .Z)
}

TEST_F(SortServiceTest, ByteAndReversedKeys) {
    struct Row {
        char name[4];
        std::uint32_t number;
    };
    const std::vector<Row> rows = {{{'b', 'a', ' ', ' '}, 3}, {{'a', 'b', ' ', ' '}, 256}, {{'a', 'a', ' ', ' '}, 2},
                                   {{'b', 'a', ' ', ' '}, 1}};
    SeqFile* in = nullptr;
    ASSERT_EQ(xcopen(&in, nullptr), 0);
    SortInput input{nullptr, sizeof(Row), static_cast<std::int64_t>(rows.size()), const_cast<Row*>(rows.data())};
    SortKey keys[2] = {{0, 4, kSortKeyBytes, kSortDescending, 0}, {4, 4, kSortKeyReversed, kSortAscending, 0}};
    SortRequest req{};
    req.init = &zsorxci;
    req.finish = &zsorxct;
    req.parameters.input = &input;
    req.parameters.output = in;  // written at its current position
    req.parameters.keyCount = 2;
    req.parameters.keys = keys;
    req.parameters.sequence = 1;
    ASSERT_EQ(zsort(&req), 0);
    std::vector<Row> out(rows.size());
    ASSERT_EQ(xcpoint(in, 0), 0);
    ASSERT_EQ(xcread(in, out.data(), static_cast<std::int64_t>(out.size() * sizeof(Row))), 0);
    const std::uint32_t numbers[] = {1, 3, 256, 2};
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].number, numbers[i]) << i;
}

// A caller's own record source, as the subject sort builds its records.
std::int32_t own_get(SortParameters* b, void* record) {
    if (b->rowsDelivered == b->rowCount) return kSortEndOfRecords;
    const auto* rows = reinterpret_cast<const double*>(b->inputRows);
    auto* rec = static_cast<unsigned char*>(record);
    const double v = -rows[b->rowsDelivered];  // sort by minus the value
    std::memcpy(rec, &v, 8);
    wzcsdbl(rec);
    std::memcpy(rec + b->rowOffset, &rows[b->rowsDelivered], 8);
    ++b->rowsDelivered;
    return 0;
}

TEST_F(SortServiceTest, CallersOwnRecordSourceWithoutFinish) {
    const double values[] = {2, 7, -1, 7, 3};
    SortInput input{nullptr, 8, 5, const_cast<double*>(values)};
    SortKey key{0, 8, kSortKeyDouble, kSortAscending, 0};
    SortRequest req{};
    req.init = &zsorxci;
    req.parameters.input = &input;
    req.parameters.keyCount = 1;
    req.parameters.keys = &key;
    req.parameters.routines[0] = reinterpret_cast<void*>(&own_get);
    ASSERT_EQ(zsort(&req), 0);
    EXPECT_EQ(req.finishHandle, nullptr);
    std::vector<double> out(5);
    ASSERT_EQ(xcread(req.parameters.output, out.data(), 40), 0);
    EXPECT_EQ(out, (std::vector<double>{7, 7, 3, 2, -1}));
}

TEST_F(SortServiceTest, FailuresAreNegative) {
    const std::vector<Rec> rows = make_records(10, 3);
    std::int32_t rc = 0;
    sort(rows, nullptr, 0, false, &rc);
    EXPECT_EQ(static_cast<std::uint32_t>(rc), kStatusSortNoKeys);
    SortKey bad{20, 8, kSortKeyDouble, kSortAscending, 0};  // past the row
    sort(rows, &bad, 1, false, &rc);
    EXPECT_EQ(static_cast<std::uint32_t>(rc), kStatusSortKey);
    SortKey odd{0, 4, kSortKeyDouble, kSortAscending, 0};  // a double of 4 bytes
    sort(rows, &odd, 1, false, &rc);
    EXPECT_LT(rc, 0);
    // An empty input sorts to an empty output.
    SortKey ok{0, 8, kSortKeyDouble, kSortAscending, 0};
    EXPECT_TRUE(sort({}, &ok, 1, false, &rc).empty());
    EXPECT_EQ(rc, 0);
}

// The keys of doubles order as the values, missing values first in the BY
// order (._ . .A ... .Z); a NaN of no special code is ".", and -0 is 0.
TEST_F(SortServiceTest, DoubleKeysOrderAsBytes) {
    const double values[] = {missing_value('_'), std::nan(""), missing_value(), missing_value('A'), missing_value('Z'),
                             -std::numeric_limits<double>::infinity(), -1e300, -1, -0.0, 0.0, 1e-300, 2,
                             std::numeric_limits<double>::infinity()};
    unsigned char prev[8] = {};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        unsigned char key[8];
        std::memcpy(key, &values[i], 8);
        wzcsdbl(key);
        if (i > 0) {
            const int c = std::memcmp(prev, key, 8);
            if ((values[i] == 0 && values[i - 1] == 0) || i == 2) {
                EXPECT_EQ(c, 0) << i;
            } else {
                EXPECT_LT(c, 0) << i;
            }
        }
        std::memcpy(prev, key, 8);
    }
}

}  // namespace
}  // namespace tavro
