/*
 * Keeps numbered pages in heap buffers and, when the budget refuses one more, writes the whole
 * file out and serves it through pread and pwrite from then on. A file that has gone to disk does
 * not come back to memory. Callers open a file, get a page, then write or release it, once per
 * get, and close the file at the end. The mutex guards just the set of open files, so calls on one
 * file must not overlap between threads.
 */
#include "platform/paged_files.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/host.h"
#include "platform/utility_files.h"

namespace tavro {

// The file's state is told by fd: below 0 the pages live in memory, otherwise on disk with memory
// empty. The mapped table serves both states.
struct PagedFile {
    // data points into the file's memory slot or into own. The heap buffer stays put when its
    // owner is moved, so pointers handed to callers outlive a spill or a truncation.
    struct Mapping {
        char* data = nullptr;
        int count = 0;
        std::unique_ptr<char[]> own;  // the buffer of a page mapped from disk
    };
    std::int64_t pageSize = 0;
    std::int32_t fileClass = 0;
    // The highest page number, counting skipped pages that have no buffer yet.
    std::int64_t pages = 0;
    std::vector<std::unique_ptr<char[]>> memory;  // page i + 1 at index i
    std::int64_t counted = 0;                      // bytes of memory's pages counted in the step's budget
    int fd = -1;
    std::map<std::int64_t, Mapping> mapped;
};

}  // namespace tavro

namespace tavro::platform {

namespace {

constexpr std::int64_t kPageUnit = 4096;
constexpr std::int64_t kDefaultPage = 65536;
constexpr std::int64_t kLargestPage = std::int64_t{16} << 20;
constexpr std::int64_t kLargestFile = std::int64_t{1} << 53;

std::int32_t fail(std::uint32_t status) { return static_cast<std::int32_t>(status); }

// The trailing parentheses zero the array, and nothrow turns a failed allocation into null, which
// callers must check.
std::unique_ptr<char[]> zero_page(std::int64_t size) {
    return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<std::size_t>(size)]());
}

// Pages count from 1, so with 65536-byte pages page 3 starts at byte 131072. The loop carries on
// after a short write.
bool write_page(const PagedFile* f, std::int64_t page, const char* data) {
    std::int64_t n = f->pageSize;
    std::int64_t at = (page - 1) * f->pageSize;
    while (n > 0) {
        const ssize_t w = ::pwrite(f->fd, data, static_cast<std::size_t>(n), static_cast<off_t>(at));
        if (w <= 0) return false;
        data += w;
        n -= w;
        at += w;
    }
    return true;
}

bool read_page(const PagedFile* f, std::int64_t page, char* data) {
    std::int64_t n = f->pageSize;
    std::int64_t at = (page - 1) * f->pageSize;
    while (n > 0) {
        const ssize_t r = ::pread(f->fd, data, static_cast<std::size_t>(n), static_cast<off_t>(at));
        if (r < 0) return false;
        if (r == 0) {
            std::memset(data, 0, static_cast<std::size_t>(n));  // a hole at the end
            return true;
        }
        data += r;
        n -= r;
        at += r;
    }
    return true;
}

// Moves every page to disk; pages mapped at the time keep their buffers
// until released.
bool spill_pages(PagedFile* f) {
    const int fd = make_temporary_file();
    if (fd < 0) return false;
    f->fd = fd;
    // An empty slot is a page never touched; it is skipped and reads back as zeros once the file
    // has its full length.
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(f->memory.size()); ++i) {
        auto& page = f->memory[static_cast<std::size_t>(i)];
        if (page == nullptr) continue;
        if (!write_page(f, i + 1, page.get())) return false;
        auto it = f->mapped.find(i + 1);
        // A caller still holds this buffer, so its mapping takes ownership before the clear below
        // frees the rest.
        if (it != f->mapped.end()) it->second.own = std::move(page);
    }
    f->memory.clear();
    // Gives the file its full length even when the last pages were skipped, among them a page that
    // getPage has just added.
    if (::ftruncate(fd, static_cast<off_t>(f->pages * f->pageSize)) != 0) return false;
    return true;
}

// The service functions below are plain function pointers without an object, so they look up the
// active host's store at each call.
PagedFiles& store() { return Host::active().pagedFiles; }

void c_info(PagedFileInfo* info) {
    if (info != nullptr) *info = store().info();
}
std::int32_t c_size(std::int64_t* cell, double rowBytes, double total) { return PagedFiles::pageSize(cell, rowBytes, total); }
std::int32_t c_open(std::int64_t* cell, std::int32_t cls, PagedFile** out) { return store().open(cell, cls, out); }
std::int32_t c_get(PagedFile* f, std::int64_t p, std::int32_t mode, void** cell) { return store().getPage(f, p, mode, cell); }
std::int32_t c_write(PagedFile* f, std::int64_t p) { return store().writePage(f, p); }
std::int32_t c_release(PagedFile* f, std::int64_t p) { return store().releasePage(f, p); }
std::int32_t c_truncate(PagedFile* f, std::int64_t pages) { return store().truncate(f, pages); }
std::int32_t c_close(PagedFile* f) { return store().close(f); }

}  // namespace

PagedFiles::~PagedFiles() { closeAll(); }

PagedFileInfo PagedFiles::info() const {
    const std::int64_t budget = budgetBytes ? budgetBytes() : kLargestFile;
    return PagedFileInfo{kDefaultPage, budget / kDefaultPage, kPageUnit, kLargestPage, kLargestFile};
}

// Lowers the file's own count along with the shared budget, so that after a spill a later drop
// finds 0 and returns nothing twice.
void PagedFiles::giveBack(PagedFile* f, std::int64_t bytes) {
    f->counted -= bytes;
    if (giveBudget && bytes > 0) giveBudget(bytes);
}

bool PagedFiles::spill(PagedFile* f) {
    if (!spill_pages(f)) return false;
    moved_.fetch_add(1, std::memory_order_relaxed);
    giveBack(f, f->counted);
    return true;
}

// The file must already be out of open_. Buffers still mapped are freed with it, so page pointers
// end here.
void PagedFiles::drop(PagedFile* f) {
    giveBack(f, f->counted);
    if (f->fd >= 0) ::close(f->fd);
    delete f;
}

std::int32_t PagedFiles::pageSize(std::int64_t* cell, double rowBytes, double) {
    // Written as a negation so that NaN is refused too.
    if (cell == nullptr || !(rowBytes > 0) || rowBytes > static_cast<double>(kLargestPage)) return fail(kStatusFileArgument);
    std::int64_t page = *cell;
    if (page == -1) return 0;  // the default, settled by the open
    const auto row = static_cast<std::int64_t>(std::ceil(rowBytes));
    page = std::max(page, row);
    // Rounds up to whole units: a row of 5000 bytes with a smaller requested page gives 9095 /
    // 4096 = 2 units, or 8192 bytes.
    page = (page + kPageUnit - 1) / kPageUnit * kPageUnit;
    // A row still fits after this cap, since longer rows were refused above.
    if (page > kLargestPage) page = kLargestPage;
    *cell = page;
    return 0;
}

// Creates an empty file with no pages and no disk use, and writes the size actually chosen back to
// the caller.
std::int32_t PagedFiles::open(std::int64_t* pageSize, std::int32_t fileClass, PagedFile** cell) {
    if (pageSize == nullptr || cell == nullptr) return fail(kStatusFileArgument);
    std::int64_t size = *pageSize == -1 ? kDefaultPage : *pageSize;
    if (size <= 0 || size > kLargestPage) return fail(kStatusFileArgument);
    auto* f = new PagedFile;
    f->pageSize = size;
    f->fileClass = fileClass;
    {
        std::lock_guard lock(mutex_);
        open_.insert(f);
    }
    *pageSize = size;
    *cell = f;
    return 0;
}

std::int32_t PagedFiles::getPage(PagedFile* f, std::int64_t page, std::int32_t mode, void** pageCell) {
    if (f == nullptr || pageCell == nullptr || page < 1 || (mode != kPageRead && mode != kPageNew))
        return fail(kStatusFileArgument);
    if (mode == kPageRead && page > f->pages) return fail(kStatusFilePage);
    // Bounds the page number by division, so the byte offsets computed later cannot overflow.
    if (page > kLargestFile / f->pageSize) return fail(kStatusFilePage);
    auto it = f->mapped.find(page);
    if (it != f->mapped.end()) {
        // All holders of a page share one buffer, so asking for it as new clears it for earlier
        // holders as well.
        if (mode == kPageNew) std::memset(it->second.data, 0, static_cast<std::size_t>(f->pageSize));
        ++it->second.count;
        *pageCell = it->second.data;
        return 0;
    }
    const bool grows = mode == kPageNew && page > f->pages;
    if (grows) f->pages = page;
    // A page the file does not hold in memory yet: the budget must have
    // room for it, else the whole file goes to disk.
    const bool newInMemory = f->fd < 0 && (static_cast<std::int64_t>(f->memory.size()) < page ||
                                           f->memory[static_cast<std::size_t>(page - 1)] == nullptr);
    // The budget is asked before the allocation. If it refuses, spill sets fd, and the disk branch
    // below then serves this page uncounted.
    if (newInMemory && takeBudget && !takeBudget(f->pageSize) && !spill(f)) return fail(kStatusFileIo);
    if (newInMemory && f->fd < 0) f->counted += f->pageSize;
    if (grows && f->fd >= 0 && ::ftruncate(f->fd, static_cast<off_t>(f->pages * f->pageSize)) != 0) return fail(kStatusFileIo);
    PagedFile::Mapping m;
    if (f->fd < 0) {
        // Getting new page 5 of an empty file makes five slots, of which just the last is filled;
        // the others get buffers when first read.
        if (static_cast<std::int64_t>(f->memory.size()) < f->pages) f->memory.resize(static_cast<std::size_t>(f->pages));
        auto& slot = f->memory[static_cast<std::size_t>(page - 1)];
        if (slot == nullptr) {
            slot = zero_page(f->pageSize);
            if (slot == nullptr) {
                giveBack(f, f->pageSize);
                return fail(kStatusFileMemory);
            }
        } else if (mode == kPageNew) {
            std::memset(slot.get(), 0, static_cast<std::size_t>(f->pageSize));
        }
        m.data = slot.get();
    } else {
        // A new page on disk starts as a zeroed buffer and reaches the file through writePage.
        m.own = zero_page(f->pageSize);
        if (m.own == nullptr) return fail(kStatusFileMemory);
        if (mode == kPageRead && !read_page(f, page, m.own.get())) return fail(kStatusFileIo);
        m.data = m.own.get();
    }
    m.count = 1;
    *pageCell = m.data;
    f->mapped.emplace(page, std::move(m));
    return 0;
}

std::int32_t PagedFiles::writePage(PagedFile* f, std::int64_t page) {
    if (f == nullptr) return fail(kStatusFileArgument);
    auto it = f->mapped.find(page);
    if (it == f->mapped.end()) return fail(kStatusFilePage);
    // In memory the mapped buffer is the page itself, so there is nothing to copy. A page cut off
    // by truncate is not written, as that would lengthen the file again. On failure the mapping
    // stays and still needs a release.
    if (f->fd >= 0 && page <= f->pages && !write_page(f, page, it->second.data)) return fail(kStatusFileIo);
    return releasePage(f, page);
}

// Undoes one getPage; the mapping goes with the last one. On disk this discards changes that were
// not written, while in memory they remain in the page.
std::int32_t PagedFiles::releasePage(PagedFile* f, std::int64_t page) {
    if (f == nullptr) return fail(kStatusFileArgument);
    auto it = f->mapped.find(page);
    if (it == f->mapped.end()) return fail(kStatusFilePage);
    if (--it->second.count == 0) f->mapped.erase(it);
    return 0;
}

std::int32_t PagedFiles::truncate(PagedFile* f, std::int64_t pages) {
    if (f == nullptr || pages < 0) return fail(kStatusFileArgument);
    // Truncation never lengthens a file.
    if (pages >= f->pages) return 0;
    f->pages = pages;
    if (f->fd >= 0) {
        if (::ftruncate(f->fd, static_cast<off_t>(pages * f->pageSize)) != 0) return fail(kStatusFileIo);
    } else if (static_cast<std::int64_t>(f->memory.size()) > pages) {
        // Pages still mapped keep their buffers until released.
        std::int64_t dropped = 0;
        // Cutting 5 pages to 2 visits indexes 2 to 4 and returns the bytes of those that had
        // buffers, even if one is still mapped.
        for (std::int64_t i = pages; i < static_cast<std::int64_t>(f->memory.size()); ++i) {
            auto& slot = f->memory[static_cast<std::size_t>(i)];
            if (slot == nullptr) continue;
            dropped += f->pageSize;
            auto it = f->mapped.find(i + 1);
            if (it != f->mapped.end()) it->second.own = std::move(slot);
        }
        f->memory.resize(static_cast<std::size_t>(pages));
        giveBack(f, dropped);
    }
    return 0;
}

std::int32_t PagedFiles::close(PagedFile* f) {
    if (f == nullptr) return fail(kStatusFileArgument);
    {
        std::lock_guard lock(mutex_);
        // The erase decides who frees the file: a pointer not in the set is refused before it is
        // dereferenced.
        if (open_.erase(f) == 0) return fail(kStatusFileArgument);
    }
    drop(f);
    return 0;
}

void PagedFiles::closeAll() {
    std::unordered_set<PagedFile*> files;
    {
        std::lock_guard lock(mutex_);
        // Emptying the set under the lock and dropping afterwards keeps the budget callback
        // outside the mutex; a second call finds nothing to do.
        files.swap(open_);
    }
    for (PagedFile* f : files) drop(f);
}

std::size_t PagedFiles::openCount() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

std::int64_t PagedFiles::pageCount(const PagedFile* file) { return file != nullptr ? file->pages : 0; }

bool PagedFiles::onDisk(const PagedFile* file) { return file != nullptr && file->fd >= 0; }

PagedFileServices PagedFiles::services() {
    return PagedFileServices{&c_info, &c_size, &c_open, &c_get, &c_write, &c_release, &c_truncate, &c_close};
}

}  // namespace tavro::platform
