// Giving back to the system the memory of rows of an input data set that
// the step will not read again: a whole BY group, or rows of the current
// group as threads finish with them.
#include <algorithm>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/data_set_calls.h"
#include "platform/large_buffer.h"

namespace tavro::platform {

namespace data_set_calls {

namespace {

// Whether every one of rows [first, end) has its bit set in bits.
bool all_row_bits(const std::atomic<std::uint64_t>* bits, std::int64_t first, std::int64_t end) {
    for (std::int64_t r = first; r < end;) {
        const std::uint64_t word = bits[r >> 6].load(std::memory_order_relaxed) >> (r & 63);
        const std::int64_t n = std::min<std::int64_t>(64 - (r & 63), end - r);
        const std::uint64_t mask = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        if ((word & mask) != mask) return false;
        r += n;
    }
    return true;
}

// Gives the whole pages inside [data, data + bytes) back to the system;
// they read as zeros after.
void release_pages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

bool is_by_column(const DataSetObject& ds, std::size_t k) {
    return std::find(ds.byColumns.begin(), ds.byColumns.end(), static_cast<int>(k)) != ds.byColumns.end();
}

// A column's storage and the bytes of one of its rows.
std::pair<char*, std::size_t> column_bytes(Column& c) {
    if (c.character) return {c.text.data(), static_cast<std::size_t>(c.length)};
    return {reinterpret_cast<char*>(c.numbers.data()), sizeof(double)};
}

}  // namespace

std::int32_t release_group(DataSet* handle) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || ds->output) return -1;
    const RowRange range = group_rows(*ds, false);
    if (range.end <= range.first) return 0;
    std::lock_guard lock(ds->releaseMutex);
    for (std::size_t k = 0; k < ds->table.columns.size(); ++k) {
        if (is_by_column(*ds, k)) continue;
        const auto [data, width] = column_bytes(ds->table.columns[k]);
        release_pages(data + static_cast<std::size_t>(range.first) * width,
                      static_cast<std::size_t>(range.end - range.first) * width);
    }
    ds->released.emplace_back(range.first, range.end);
    ds->rowsReleased.store(false, std::memory_order_release);
    ds->releasedRows.reset();
    return 0;
}

namespace {

// Small pages. Storage of 2 MiB or more asks for huge pages of
// kHugePageBytes (reserve_rows, the table reader), which the system places
// at the 2 MiB boundaries inside it.
constexpr std::uintptr_t kPageBytes = 4096;

// The page of a column's storage [begin, end) that holds address x: a huge
// page inside the storage where huge pages can lie, else a page. Giving
// back part of a huge page splits it, which costs more than its bytes are
// worth, and its memory stays held until the rest of it goes. The huge page
// that holds the column's last value (the values end at last) goes by
// pages, a split once per column: a read that keeps the last observation to
// its end would hold all of that huge page until then.
std::pair<std::uintptr_t, std::uintptr_t> page_of(std::uintptr_t x, std::uintptr_t begin, std::uintptr_t end, std::uintptr_t last) {
    const std::uintptr_t hugeFirst = (begin + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
    const std::uintptr_t hugeEnd = end & ~(std::uintptr_t{kHugePageBytes} - 1);
    const bool lastHuge = (x & ~(std::uintptr_t{kHugePageBytes} - 1)) == ((last - 1) & ~(std::uintptr_t{kHugePageBytes} - 1));
    const std::uintptr_t unit = x >= hugeFirst && x < hugeEnd && !lastHuge ? kHugePageBytes : kPageBytes;
    const std::uintptr_t p = x & ~(unit - 1);
    return {p, p + unit};
}

// Runs of pages to give back, gathered over the columns and given back by
// one request: the system then drops the address cache once for all of
// them, where a call a run drops it for each run, page by page for a run
// of up to 33 pages (some 70 microseconds a page here). A system without
// the request for the process itself gets a call a run.
class PageRuns {
public:
    void add(std::uintptr_t lo, std::uintptr_t hi) {
        runs_.push_back(iovec{reinterpret_cast<void*>(lo), static_cast<std::size_t>(hi - lo)});
    }
    ~PageRuns() {
        std::size_t done = 0;  // the runs given back so far, in order
        while (done < runs_.size()) {
            const std::size_t count = std::min<std::size_t>(runs_.size() - done, IOV_MAX);
            const std::size_t given = in_one_request(done, count);
            done += given;
            if (given < count) break;
        }
        for (std::size_t k = done; k < runs_.size(); ++k) ::madvise(runs_[k].iov_base, runs_[k].iov_len, MADV_DONTNEED);
    }

private:
    // How many of the count runs from first went back whole in one request
    // (a request may stop part way; the rest go one by one); none where the
    // system lacks the call.
    std::size_t in_one_request(std::size_t first, std::size_t count) const {
#if defined(SYS_process_madvise)
        constexpr int kThisProcess = -10000;  // PIDFD_SELF
        const long given = ::syscall(SYS_process_madvise, kThisProcess, runs_.data() + first, count, MADV_DONTNEED, 0);
        if (given <= 0) return 0;
        auto left = static_cast<std::size_t>(given);
        std::size_t k = 0;
        for (; k < count && runs_[first + k].iov_len <= left; ++k) left -= runs_[first + k].iov_len;
        return k;
#else
        static_cast<void>(first);
        static_cast<void>(count);
        return 0;
#endif
    }
    std::vector<iovec> runs_;
};

// Gives back the pages of a column that hold rows among [first, end) and
// only released rows (of the group [from, to); the table has `rows`), into
// runs.
void release_released_pages(Column& c, const std::atomic<std::uint64_t>* bits, std::int64_t first, std::int64_t end,
                            std::int64_t from, std::int64_t to, std::int64_t rows, PageRuns& runs) {
    char* data = c.character ? c.text.data() : reinterpret_cast<char*>(c.numbers.data());
    const auto width = static_cast<std::uintptr_t>(c.character ? c.length : 8);
    const std::uintptr_t capacity = c.character ? c.text.capacity() : c.numbers.capacity() * sizeof(double);
    const auto base = reinterpret_cast<std::uintptr_t>(data);
    const auto row_at = [&](std::uintptr_t x) { return static_cast<std::int64_t>((x - base) / width); };
    std::uintptr_t lo = 0, hi = 0;  // the run of pages to give back
    for (std::uintptr_t x = base + static_cast<std::uintptr_t>(first) * width, stop = base + static_cast<std::uintptr_t>(end) * width;
         x < stop;) {
        const auto [p0, p1] = page_of(x, base, base + capacity, base + static_cast<std::uintptr_t>(rows) * width);
        x = p1;
        // The rows with a byte in the page; a page that holds rows outside
        // the group, or memory outside the storage, stays.
        if (p0 < base || p1 > base + capacity) continue;
        const std::int64_t r0 = row_at(p0), r1 = std::min(row_at(p1 - 1) + 1, rows);
        if (r0 < from || r1 > to || !all_row_bits(bits, r0, r1)) continue;
        // A whole huge page goes, when an area about to be filled wants it,
        // into that area (page_recycling) in place of a fresh one.
        if (p1 - p0 == kHugePageBytes && page_recycling::offer(reinterpret_cast<void*>(p0))) continue;
        if (p0 != hi) {
            if (hi > lo) runs.add(lo, hi);
            lo = p0;
        }
        hi = p1;
    }
    if (hi > lo) runs.add(lo, hi);
}

}  // namespace

std::int32_t release_observations(DataSet* handle, std::int64_t first, std::int64_t end) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || ds->output) return -1;
    const RowRange range = group_rows(*ds, false);
    if (first < range.first || end > range.end || first > end) return -1;
    {
        std::lock_guard lock(ds->releaseMutex);
        if (!ds->releasedRows) {
            const auto words = static_cast<std::size_t>((ds->table.rows + 63) / 64);
            ds->releasedRows = std::make_unique<std::atomic<std::uint64_t>[]>(words);
            ds->rowsReleased.store(true, std::memory_order_release);
        }
    }
    // Refused before the pages go, so that no read sees them as zeros.
    std::atomic<std::uint64_t>* bits = ds->releasedRows.get();
    for (std::int64_t r = first; r < end;) {
        const std::int64_t n = std::min<std::int64_t>(64 - (r & 63), end - r);
        const std::uint64_t mask = (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1) << (r & 63);
        bits[r >> 6].fetch_or(mask, std::memory_order_acq_rel);
        r += n;
    }
    PageRuns runs;
    for (std::size_t k = 0; k < ds->table.columns.size(); ++k)
        if (!is_by_column(*ds, k))
            release_released_pages(ds->table.columns[k], bits, first, end, range.first, range.end, ds->table.rows, runs);
    return 0;
}

std::int32_t recycle_pages_into(void* area, std::int64_t bytes) {
    return bytes > 0 && page_recycling::open(static_cast<char*>(area), static_cast<std::size_t>(bytes)) ? 0 : -1;
}

void fill_recycled_pages(void* begin, std::int64_t bytes) {
    if (bytes > 0) page_recycling::fill(static_cast<char*>(begin), static_cast<std::size_t>(bytes));
}

void end_page_recycling() { page_recycling::close(); }

}  // namespace data_set_calls

}  // namespace tavro::platform
