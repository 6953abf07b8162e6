// Sequential utility files: byte streams with a current position, kept in
// memory while small and moved to an unlinked temporary file once they grow
// past the spill size. Every failure is a negative status.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "host/anchor.h"
#include "platform/large_buffer.h"

namespace tavro::platform {

class UtilityFiles {
public:
    UtilityFiles() = default;
    ~UtilityFiles();
    UtilityFiles(const UtilityFiles&) = delete;
    UtilityFiles& operator=(const UtilityFiles&) = delete;

    std::int32_t open(SeqFile** cell);
    std::int32_t read(SeqFile* file, void* buffer, std::int64_t bytes);
    std::int32_t write(SeqFile* file, const void* buffer, std::int64_t bytes);
    // -2 empties, other positions (>= 0) place the file there.
    std::int32_t point(SeqFile* file, std::int64_t position);
    std::int32_t position(SeqFile* file, std::int64_t* position) const;
    std::int64_t size(SeqFile* file) const;
    std::int32_t close(SeqFile* file);
    // Closes every file still open (the end of a step).
    void closeAll();

    std::size_t openCount() const;
    // Files larger than this many bytes live on disk (default 64 MiB).
    void setSpillBytes(std::int64_t bytes) { spillBytes_ = bytes; }
    std::int64_t spillBytes() const { return spillBytes_; }
    // Whether the file has moved to disk.
    static bool onDisk(const SeqFile* file);

    SeqFileServices services();

private:
    mutable std::mutex mutex_;
    std::unordered_set<SeqFile*> open_;
    // The memory of the largest file closed in memory, handed to the next
    // file opened, so that a step that writes file after file (a sort's
    // output each time) faults its pages in once; let go by closeAll.
    LargeBuffer spare_;
    std::int64_t spillBytes_ = std::int64_t{64} << 20;
};

// An unlinked temporary file in the temporary directory (TMPDIR); -1 on
// failure.
int make_temporary_file();

}  // namespace tavro::platform
