// The disk under the utility files: their temporary files in the temporary
// directory, the calls that make, write and read them, and what a failure
// of those calls (or of the memory of the files and the sort) ran out of.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tavro::platform {

// The folder of the temporary files: TMPDIR when it names a folder, else
// /tmp.
std::filesystem::path temporary_directory();

// An unlinked temporary file in the temporary directory; -1 with errno set
// on failure.
int make_temporary_file();

// The calls under the utility files' temporary files: the system's by
// default; a test puts failing ones in their place to see what a full disk,
// a file-size limit or a read-only folder does.
struct ScratchDisk {
    int (*makeFile)();  // as make_temporary_file
    // pwrite and pread.
    ssize_t (*write)(int fd, const void* bytes, std::size_t count, off_t at);
    ssize_t (*read)(int fd, void* bytes, std::size_t count, off_t at);
};

ScratchDisk system_scratch_disk();

// Writes or reads count bytes at a position, continuing after a partial
// transfer; false with errno set when the disk fails (EIO for a write that
// moves nothing, or a read that ends early).
bool write_whole(const ScratchDisk& disk, int fd, const char* bytes, std::int64_t count, std::int64_t at);
bool read_whole(const ScratchDisk& disk, int fd, char* bytes, std::int64_t count, std::int64_t at);

// What a failed utility-file or sort request ran out of.
enum class ScratchShortage {
    Memory,    // the memory of the files or the sort's work areas
    Space,     // room in the temporary directory's file system (or its quota)
    FileSize,  // the file-size limit of the process (ulimit -f)
    Write,     // a temporary file that could not be made or written for another reason
    Read,      // a temporary file that could not be read back
};

struct ScratchFailure {
    ScratchShortage shortage;
    int error;           // errno of the failed call; 0 for memory
    std::int64_t bytes;  // the memory asked for, or the size the file was to reach
};

// The failure of a disk call that set errno to error.
ScratchFailure disk_failure(int error, std::int64_t bytes, bool reading);

// Called when a request of the utility files or the sort fails, before its
// status goes back to the caller; it may end the step instead (the host's
// does on the step's thread).
using ScratchFailureHook = std::function<void(const ScratchFailure&)>;

}  // namespace tavro::platform
