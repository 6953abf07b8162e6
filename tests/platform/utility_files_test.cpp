#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "host/services.h"
#include "platform/large_buffer.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

class UtilityFileTest : public testing_support::ModuleTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { openStep(); }
};

struct Row {
    std::int64_t id;
    double value;
};

// Writes rows 0..n-1, then checks every positioning form; with the
// parameter set the file moves to disk early.
TEST_P(UtilityFileTest, RowsRoundTripThroughEveryPositioning) {
    const bool spill = GetParam();
    if (spill) host.files.setSpillBytes(1000);
    SeqFile* f = nullptr;
    ASSERT_EQ(xcopen(&f, nullptr), 0);
    constexpr int n = 200000;  // 3.2 MB: several disk windows
    for (int i = 0; i < n; ++i) {
        const Row r{i, i * 0.5};
        ASSERT_EQ(xcwrite(f, &r, sizeof r), 0);
    }
    EXPECT_EQ(platform::UtilityFiles::onDisk(f), spill);
    double noted = -1;
    ASSERT_EQ(xcnoted(f, &noted), 0);
    EXPECT_EQ(noted, n * 16.0);

    Row r{};
    EXPECT_LT(xcread(f, &r, sizeof r), 0);  // at the end
    ASSERT_EQ(xcpoint(f, 0), 0);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(xcread(f, &r, sizeof r), 0);
        ASSERT_EQ(r.id, i);
        ASSERT_EQ(r.value, i * 0.5);
    }
    // Byte offsets, as integers and as doubles.
    ASSERT_EQ(xcpoint(f, 16 * 1234), 0);
    ASSERT_EQ(xcread(f, &r, sizeof r), 0);
    EXPECT_EQ(r.id, 1234);
    ASSERT_EQ(xcpntd(f, 16.0 * 77), 0);
    ASSERT_EQ(xcread(f, &r, sizeof r), 0);
    EXPECT_EQ(r.id, 77);
    // Rewrite one row in place, and read a block spanning many rows.
    ASSERT_EQ(xcpoint(f, 16 * 5), 0);
    const Row changed{-5, -2.5};
    ASSERT_EQ(xcwrite(f, &changed, sizeof changed), 0);
    std::vector<Row> block(100000);
    ASSERT_EQ(xcpoint(f, 0), 0);
    ASSERT_EQ(xcread(f, block.data(), static_cast<std::int64_t>(block.size() * sizeof(Row))), 0);
    EXPECT_EQ(block[5].id, -5);
    EXPECT_EQ(block[99999].id, 99999);
    // Past the end: the gap reads as zeros.
    ASSERT_EQ(xcpoint(f, 16 * (n + 2)), 0);
    const Row tail{n + 2, 1};
    ASSERT_EQ(xcwrite(f, &tail, sizeof tail), 0);
    ASSERT_EQ(xcpoint(f, 16 * n), 0);
    ASSERT_EQ(xcread(f, &r, sizeof r), 0);
    EXPECT_EQ(r.id, 0);
    EXPECT_EQ(r.value, 0.0);
    ASSERT_EQ(xcread(f, &r, sizeof r), 0);
    ASSERT_EQ(xcread(f, &r, sizeof r), 0);
    EXPECT_EQ(r.id, n + 2);
    // Emptied for rewriting.
    ASSERT_EQ(xcpoint(f, kFileEmpty), 0);
    EXPECT_FALSE(platform::UtilityFiles::onDisk(f));
    EXPECT_LT(xcread(f, &r, sizeof r), 0);
    ASSERT_EQ(xcwrite(f, &changed, sizeof changed), 0);
    ASSERT_EQ(xcpntd(f, 0.0), 0);
    ASSERT_EQ(xcread(f, &r, sizeof r), 0);
    EXPECT_EQ(r.id, -5);
    ASSERT_EQ(xcpntd(f, -2.0), 0);
    ASSERT_EQ(xcnoted(f, &noted), 0);
    EXPECT_EQ(noted, 0.0);
    // Failures are negative statuses.
    EXPECT_LT(xcpoint(f, -7), 0);
    EXPECT_LT(xcpntd(f, 1.5), 0);
    EXPECT_LT(xcread(nullptr, &r, 1), 0);
    EXPECT_LT(xcopen(nullptr, nullptr), 0);
    EXPECT_EQ(xcclose(f, 1), 0);
    EXPECT_LT(xcclose(f, 1), 0);
}

// Discarded bytes of a file on disk read as zeros by whole mebibytes within
// the range; the bytes around them, and a write still in the window over
// the range's edge, read as written. A file in memory keeps every byte.
TEST_P(UtilityFileTest, DiscardedBytesOnDiskGiveWholeMebibytesBack) {
    const bool spill = GetParam();
    if (spill) host.files.setSpillBytes(1000);
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    constexpr std::int64_t n = 5 * kMiB / 8;
    SeqFile* f = nullptr;
    ASSERT_EQ(xcopen(&f, nullptr), 0);
    std::vector<std::int64_t> values(n);
    std::iota(values.begin(), values.end(), 1);
    ASSERT_EQ(xcwrite(f, values.data(), 5 * kMiB), 0);
    // A write that stays in the window, across the range's first whole
    // mebibyte boundary.
    const std::int64_t edge[2] = {-1, -2};
    values[kMiB / 8 - 1] = -1;
    values[kMiB / 8] = -2;
    ASSERT_EQ(xcpoint(f, kMiB - 8), 0);
    ASSERT_EQ(xcwrite(f, edge, sizeof edge), 0);
    // The mebibytes given back end at 4 MiB; a call from there gives back
    // nothing more.
    EXPECT_EQ(host.files.discard(f, 3, 4 * kMiB + 5), spill ? 4 * kMiB : 3);
    EXPECT_EQ(host.files.discard(f, 4 * kMiB, 4 * kMiB + 5), 4 * kMiB);
    std::vector<std::int64_t> back(n);
    ASSERT_EQ(xcpoint(f, 0), 0);
    ASSERT_EQ(xcread(f, back.data(), 5 * kMiB), 0);
    for (std::int64_t i = 0; i < n; ++i) {
        const bool gone = spill && i >= kMiB / 8 && i < 4 * kMiB / 8;
        ASSERT_EQ(back[i], gone ? 0 : values[i]) << "value " << i << (spill ? " on disk" : " in memory");
    }
    EXPECT_EQ(xcclose(f, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, UtilityFileTest, ::testing::Bool());

class UtilityFileStepTest : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
};

TEST_F(UtilityFileStepTest, TheEndOfTheStepClosesOpenFiles) {
    SeqFile* a = nullptr;
    SeqFile* b = nullptr;
    PagedFile* p = nullptr;
    std::int64_t page = -1;
    ASSERT_EQ(xcopen(&a, nullptr), 0);
    ASSERT_EQ(xcopen(&b, nullptr), 0);
    ASSERT_EQ(xcbopen(&page, 1, &p), 0);
    EXPECT_EQ(host.files.openCount(), 2u);
    EXPECT_EQ(host.pagedFiles.openCount(), 1u);
    host.endStep();
    EXPECT_EQ(host.files.openCount(), 0u);
    EXPECT_EQ(host.pagedFiles.openCount(), 0u);
}

TEST_F(UtilityFileStepTest, AFileOpenedAfterAnotherClosedShowsNoneOfItsBytes) {
    // The next file takes over the memory of the last one closed.
    SeqFile* a = nullptr;
    ASSERT_EQ(xcopen(&a, nullptr), 0);
    const std::vector<char> ones(1 << 20, '\x01');
    ASSERT_EQ(xcwrite(a, ones.data(), static_cast<std::int64_t>(ones.size())), 0);
    ASSERT_EQ(xcclose(a, 1), 0);
    SeqFile* b = nullptr;
    ASSERT_EQ(xcopen(&b, nullptr), 0);
    char c = 0;
    EXPECT_LT(xcread(b, &c, 1), 0);  // empty
    ASSERT_EQ(xcpoint(b, 1000), 0);
    ASSERT_EQ(xcwrite(b, "x", 1), 0);  // the gap before it reads as zeros
    ASSERT_EQ(xcpoint(b, 0), 0);
    std::vector<char> back(1001, '\x07');
    ASSERT_EQ(xcread(b, back.data(), 1001), 0);
    EXPECT_EQ(std::count(back.begin(), back.begin() + 1000, '\0'), 1000);
    EXPECT_EQ(back[1000], 'x');
    EXPECT_EQ(xcclose(b, 1), 0);
}

SeqFile* opened() {
    SeqFile* f = nullptr;
    EXPECT_EQ(xcopen(&f, nullptr), 0);
    return f;
}

// Writes bytes of value v to the file at its position.
void write_bytes(SeqFile* f, std::int64_t bytes, char v) {
    const std::vector<char> block(static_cast<std::size_t>(bytes), v);
    ASSERT_EQ(xcwrite(f, block.data(), bytes), 0);
}

// Whether the file holds bytes of value v from its start.
bool holds(SeqFile* f, std::int64_t bytes, char v) {
    std::vector<char> back(static_cast<std::size_t>(bytes));
    if (xcpoint(f, 0) != 0 || xcread(f, back.data(), bytes) != 0) return false;
    char after = 0;
    return std::count(back.begin(), back.end(), v) == bytes && xcread(f, &after, 1) < 0;
}

TEST_F(UtilityFileStepTest, OpenFilesShareOneMemoryBudget) {
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    host.files.setSpillBytes(8 * kMiB);
    SeqFile* a = opened();
    SeqFile* b = opened();
    write_bytes(a, 5 * kMiB, 'a');
    write_bytes(b, 2 * kMiB, 'b');
    EXPECT_FALSE(platform::UtilityFiles::onDisk(a));
    EXPECT_FALSE(platform::UtilityFiles::onDisk(b));
    write_bytes(b, 2 * kMiB, 'b');  // the two together would pass the budget
    EXPECT_FALSE(platform::UtilityFiles::onDisk(a));
    EXPECT_TRUE(platform::UtilityFiles::onDisk(b));
    EXPECT_LE(host.files.memoryHeld(), 8 * kMiB);
    EXPECT_TRUE(holds(a, 5 * kMiB, 'a'));
    EXPECT_TRUE(holds(b, 4 * kMiB, 'b'));

    // An emptied file's memory serves the next file that writes while it
    // has none; an emptied file on disk comes back to memory.
    ASSERT_EQ(xcpoint(a, kFileEmpty), 0);
    ASSERT_EQ(xcpoint(b, kFileEmpty), 0);
    EXPECT_FALSE(platform::UtilityFiles::onDisk(b));
    const std::int64_t held = host.files.memoryHeld();
    write_bytes(b, 4 * kMiB, 'c');
    EXPECT_FALSE(platform::UtilityFiles::onDisk(b));
    EXPECT_EQ(host.files.memoryHeld(), held);  // nothing mapped anew
    // Kept memory gives way to a file that grows.
    write_bytes(b, 3 * kMiB, 'c');
    EXPECT_FALSE(platform::UtilityFiles::onDisk(b));
    EXPECT_LE(host.files.memoryHeld(), 8 * kMiB);
    EXPECT_TRUE(holds(b, 7 * kMiB, 'c'));
    // A file that cannot have room then moves to disk, whole.
    write_bytes(a, 1, 'd');
    EXPECT_TRUE(platform::UtilityFiles::onDisk(a));
    EXPECT_TRUE(holds(a, 1, 'd'));
    EXPECT_EQ(xcclose(a, 1), 0);
    EXPECT_EQ(xcclose(b, 1), 0);
}

TEST_F(UtilityFileStepTest, KeptMemoryGivesWayToALargePoolBlock) {
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    SeqFile* a = opened();
    SeqFile* b = opened();
    write_bytes(a, 20 * kMiB, 'a');
    write_bytes(b, 4 * kMiB, 'b');
    ASSERT_EQ(xcpoint(a, kFileEmpty), 0);
    const std::int64_t held = host.files.memoryHeld();
    void* small = vmalcp_handler(host.anchor()->taskPool, 1 << 20, 0x3006);
    EXPECT_EQ(host.files.memoryHeld(), held);  // a small block takes none of it
    void* large = vmalcp_handler(host.anchor()->taskPool, 17 * kMiB, 0x3006);
    ASSERT_NE(large, nullptr);
    EXPECT_LE(host.files.memoryHeld(), held - 20 * kMiB);  // a's memory has gone
    EXPECT_TRUE(holds(b, 4 * kMiB, 'b'));                 // b's, in use, stays
    write_bytes(a, kMiB, 'c');
    EXPECT_TRUE(holds(a, kMiB, 'c'));
    vmfree_handler(host.anchor()->taskPool, large, -1, 4);
    vmfree_handler(host.anchor()->taskPool, small, -1, 4);
    EXPECT_EQ(xcclose(a, 1), 0);
    EXPECT_EQ(xcclose(b, 1), 0);
}

// Rows read in place from a file kept in memory stay where they were while
// a large pool block takes room in the budget: the other file moves to disk
// instead, and a block that only the kept file's room would make fails.
TEST_F(UtilityFileStepTest, AFileKeptInMemoryIsReadInPlaceAndNeverMovedForABlock) {
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    host.files.setSpillBytes(32 * kMiB);
    SeqFile* kept = opened();
    SeqFile* other = opened();
    write_bytes(kept, 16 * kMiB, 'k');
    write_bytes(other, 8 * kMiB, 'o');
    ASSERT_TRUE(keep_in_memory(kept, true));
    ASSERT_EQ(xcpoint(kept, kMiB), 0);
    const char* rows = read_in_place(kept, 2 * kMiB);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows[0], 'k');
    double at = 0;
    ASSERT_EQ(xcnoted(kept, &at), 0);
    EXPECT_EQ(at, 3.0 * static_cast<double>(kMiB));
    EXPECT_EQ(read_in_place(kept, 14 * kMiB), nullptr);  // past the end
    void* block = vmalcp_handler(host.anchor()->taskPool, 12 * kMiB, 0x3006 | kPoolSoft | kPoolBudgeted);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(platform::UtilityFiles::onDisk(other));
    EXPECT_FALSE(platform::UtilityFiles::onDisk(kept));
    EXPECT_EQ(rows[2 * kMiB - 1], 'k');  // the same memory, still valid
    EXPECT_EQ(vmalcp_handler(host.anchor()->taskPool, 12 * kMiB, 0x3006 | kPoolSoft | kPoolBudgeted), nullptr);
    EXPECT_FALSE(platform::UtilityFiles::onDisk(kept));
    EXPECT_TRUE(holds(other, 8 * kMiB, 'o'));
    vmfree_handler(host.anchor()->taskPool, block, -1, 4);
    // Emptied, the file is let go: it may move again, and a file on disk
    // cannot be kept.
    ASSERT_EQ(xcpoint(kept, kFileEmpty), 0);
    write_bytes(kept, 20 * kMiB, 'n');
    void* large = vmalcp_handler(host.anchor()->taskPool, 20 * kMiB, 0x3006 | kPoolSoft | kPoolBudgeted);
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(platform::UtilityFiles::onDisk(kept));
    EXPECT_FALSE(keep_in_memory(kept, true));
    EXPECT_EQ(read_in_place(kept, 1), nullptr);
    EXPECT_TRUE(holds(kept, 20 * kMiB, 'n'));
    vmfree_handler(host.anchor()->taskPool, large, -1, 4);
    EXPECT_EQ(xcclose(kept, 1), 0);
    EXPECT_EQ(xcclose(other, 1), 0);
}

// Memory lent to the files leaves the budget again when borrowed, but only
// as many pages as the borrower needs: the rest goes back to the system, so
// that a borrower of a few MiB cannot keep gigabytes the budget no longer
// counts while the files fill the budget afresh.
TEST_F(UtilityFileStepTest, ABorrowedBufferHoldsNoMorePagesThanItsBorrowerNeeds) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    platform::LargeBuffer large, middle;
    ASSERT_TRUE(large.reserveExactly(64 * kMiB));
    ASSERT_TRUE(middle.reserveExactly(8 * kMiB));
    host.files.lend(std::move(large));
    host.files.lend(std::move(middle));
    const std::int64_t held = host.files.memoryHeld();
    // The smallest buffer that holds the request, cut to it (whole 2 MiB).
    const platform::LargeBuffer first = host.files.borrow(5 * kMiB);
    EXPECT_EQ(first.capacity(), 6 * kMiB);
    EXPECT_EQ(host.files.memoryHeld(), held - static_cast<std::int64_t>(8 * kMiB));
    // Else the largest, cut likewise; with none kept, an empty buffer.
    const platform::LargeBuffer second = host.files.borrow(100 * kMiB);
    EXPECT_EQ(second.capacity(), 64 * kMiB);
    EXPECT_EQ(host.files.borrow(kMiB).capacity(), 0u);
    EXPECT_EQ(host.files.memoryHeld(), held - static_cast<std::int64_t>(72 * kMiB));
}

class PagedFileTest : public testing_support::ModuleTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { openStep(); }
};

TEST_P(PagedFileTest, PagesRoundTrip) {
    // Room in the step's budget for three pages beside what it holds.
    if (GetParam()) host.files.setSpillBytes(host.files.memoryHeld() + 3 * 8192);
    const std::int64_t heldBefore = host.files.memoryHeld();
    PagedFileInfo info{};
    xcbinfo(&info);
    EXPECT_GT(info.pageUnit, 0);
    EXPECT_GE(info.largestPage, info.pageUnit);
    // Rows of 40 bytes, about 100 rows in all.
    std::int64_t pageSize = 5000;
    ASSERT_EQ(xcbpgsz(&pageSize, 40, 4000), 0);
    EXPECT_EQ(pageSize % info.pageUnit, 0);
    EXPECT_GE(pageSize, 5000);
    PagedFile* f = nullptr;
    ASSERT_EQ(xcbopen(&pageSize, 1, &f), 0);
    const std::int64_t rowsPerPage = pageSize / 40;
    constexpr int kPages = 6;
    for (int p = 1; p <= kPages; ++p) {
        void* mem = nullptr;
        ASSERT_EQ(xcbgetp(f, p, kPageNew, &mem), 0);
        auto* rows = static_cast<double*>(mem);
        EXPECT_EQ(rows[0], 0.0);
        for (std::int64_t r = 0; r < rowsPerPage; ++r) rows[r * 5] = p * 1000.0 + static_cast<double>(r);
        ASSERT_EQ(xcbwrtp(f, p), 0);
    }
    EXPECT_EQ(platform::PagedFiles::onDisk(f), GetParam());
    // Pages in memory count in the step's budget; on disk they do not.
    EXPECT_EQ(host.files.memoryHeld(), heldBefore + (GetParam() ? 0 : kPages * pageSize));
    for (int p = kPages; p >= 1; --p) {
        void* mem = nullptr;
        ASSERT_EQ(xcbgetp(f, p, kPageRead, &mem), 0);
        const auto* rows = static_cast<const double*>(mem);
        EXPECT_EQ(rows[0], p * 1000.0);
        EXPECT_EQ(rows[(rowsPerPage - 1) * 5], p * 1000.0 + static_cast<double>(rowsPerPage - 1));
        ASSERT_EQ(xcbmlok(f, p), 0);
    }
    // A page mapped for reading, changed and written back keeps the change.
    void* mem = nullptr;
    ASSERT_EQ(xcbgetp(f, 2, kPageRead, &mem), 0);
    static_cast<double*>(mem)[0] = -1;
    ASSERT_EQ(xcbwrtp(f, 2), 0);
    ASSERT_EQ(xcbgetp(f, 2, kPageRead, &mem), 0);
    EXPECT_EQ(static_cast<double*>(mem)[0], -1.0);
    ASSERT_EQ(xcbmlok(f, 2), 0);

    ASSERT_EQ(xcbtrnc(f, 0), 0);
    EXPECT_LT(xcbgetp(f, 1, kPageRead, &mem), 0);
    ASSERT_EQ(xcbgetp(f, 1, kPageNew, &mem), 0);
    EXPECT_EQ(static_cast<double*>(mem)[0], 0.0);
    EXPECT_LT(xcbmlok(f, 3), 0);  // not mapped
    EXPECT_LT(xcbgetp(f, 0, kPageRead, &mem), 0);
    ASSERT_EQ(xcbmlok(f, 1), 0);
    EXPECT_EQ(xcbclos(f), 0);
    EXPECT_EQ(host.files.memoryHeld(), heldBefore);

    std::int64_t defaultSize = -1;
    ASSERT_EQ(xcbopen(&defaultSize, 1, &f), 0);
    EXPECT_EQ(defaultSize, info.defaultPage);
    EXPECT_EQ(xcbclos(f), 0);
    std::int64_t bad = 0;
    EXPECT_LT(xcbopen(&bad, 1, &f), 0);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, PagedFileTest, ::testing::Bool());

}  // namespace
}  // namespace tavro
