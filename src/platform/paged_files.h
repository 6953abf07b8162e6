// Paged utility files: pages of one size numbered from 1, mapped one at a
// time for reading or as new zero pages, written back or released. Pages
// live in memory until the file passes the spill size, then in an unlinked
// temporary file.
#pragma once

#include <cstdint>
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

    static PagedFileInfo info();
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
    // Files larger than this many bytes keep their pages on disk.
    void setSpillBytes(std::int64_t bytes) { spillBytes_ = bytes; }

    PagedFileServices services();

private:
    mutable std::mutex mutex_;
    std::unordered_set<PagedFile*> open_;
    std::int64_t spillBytes_ = std::int64_t{256} << 20;
};

}  // namespace tavro::platform
