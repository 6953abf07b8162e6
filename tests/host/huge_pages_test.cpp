#include "host/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace tavro {
namespace {

using Numbers = std::vector<double, HugePageAllocator<double>>;

bool on_huge_boundary(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kHugePageBytes == 0; }

// Room is rounded up to whole huge pages only where that adds at most a
// sixteenth, and only in items that fill them exactly.
TEST(HugePages, CountsOfWholePages) {
    struct Case {
        std::size_t count, size, want;
    };
    const std::size_t mib2 = kHugePageBytes;
    for (const Case& c : {Case{1000, 8, 1000},                      // below one huge page
                          Case{mib2 / 8, 8, mib2 / 8},              // exactly one
                          Case{1000000, 8, 4 * mib2 / 8},           // 8 MB: 8 MiB adds 4.9%
                          Case{mib2 / 8 + 1, 8, mib2 / 8 + 1},      // 4 MiB would add nearly all
                          Case{498074, 8, 2 * mib2 / 8},            // 1.9 pages: 2 add 5.3%
                          Case{484966, 8, 484966},                  // 1.85 pages: 2 would add 8.1%
                          Case{1198372, 7, 1198372}})               // 7-byte items do not fill 8 MiB exactly
        EXPECT_EQ(huge_page_count(c.count, c.size), c.want) << c.count << " x " << c.size;
}

// Whole huge pages start on a 2 MiB boundary; storage that grows through
// such sizes and others, and moves between vectors, keeps its values and
// is given back by the route it was taken.
TEST(HugePages, WholePagesAreAlignedAndGivenBack) {
    Numbers column;
    column.reserve(huge_page_count(1000000, sizeof(double)));
    EXPECT_TRUE(on_huge_boundary(column.data()));
    column.assign(1000000, 2.5);
    Numbers grown;
    for (int i = 0; i < 700000; ++i) {
        grown.push_back(i);
        if (whole_huge_pages(grown.capacity() * sizeof(double))) {
            EXPECT_TRUE(on_huge_boundary(grown.data()));
        }
    }
    std::swap(column, grown);
    EXPECT_EQ(column[699999], 699999.0);
    EXPECT_EQ(grown[999999], 2.5);
    Numbers moved = std::move(grown);
    moved.shrink_to_fit();
    EXPECT_EQ(moved.size(), 1000000u);
    EXPECT_EQ(moved.back(), 2.5);
}

}  // namespace
}  // namespace tavro
