// Paged utility files: pages of one size numbered from 1, mapped one at a
// time for reading or as new zero pages, written back or released. Pages
// live in memory while the step's memory budget (shared with the utility
// files, the sort's work areas and large pool blocks) has room for them;
// a file whose next page finds none moves to an unlinked temporary file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "host/anchor.h"

namespace tavro::platform {

class PagedFiles {
public:
    PagedFiles() = default;
    ~PagedFiles();
    PagedFiles(const PagedFiles&) = delete;
    PagedFiles& operator=(const PagedFiles&) = delete;

    PagedFileInfo info() const;
    static std::int32_t pageSize(std::int64_t* pageSize, double rowBytes, double totalBytes);
    std::int32_t open(std::int64_t* pageSize, std::int32_t fileClass, PagedFile** cell);
    std::int32_t getPage(PagedFile* file, std::int64_t page, std::int32_t mode, void** pageCell);
    std::int32_t writePage(PagedFile* file, std::int64_t page);
    std::int32_t releasePage(PagedFile* file, std::int64_t page);
    std::int32_t truncate(PagedFile* file, std::int64_t pages);
    std::int32_t close(PagedFile* file);
    void closeAll();

    std::size_t openCount() const;
    static std::int64_t pageCount(const PagedFile* file);
    static bool onDisk(const PagedFile* file);
    // How many files have moved to disk since the files were made.
    std::int64_t movedToDisk() const { return moved_.load(std::memory_order_relaxed); }
    PagedFileServices services();

    // The step's memory budget. takeBudget is asked for each page a file
    // would keep in memory: false moves the file to disk. giveBudget takes
    // the bytes of pages let go (on disk, truncated or closed) off the
    // count; budgetBytes is the whole budget. Without them, pages stay in
    // memory.
    std::function<bool(std::int64_t)> takeBudget;
    std::function<void(std::int64_t)> giveBudget;
    std::function<std::int64_t()> budgetBytes;

private:
    // Takes the bytes a file counts in the budget off the count.
    void giveBack(PagedFile* file, std::int64_t bytes);
    bool spill(PagedFile* file);
    void drop(PagedFile* file);

    mutable std::mutex mutex_;
    std::unordered_set<PagedFile*> open_;
    std::atomic<std::int64_t> moved_{0};
};

}  // namespace tavro::platform
