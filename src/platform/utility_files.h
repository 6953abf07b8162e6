// Sequential utility files: byte streams with a current position, kept in
// memory while the memory of all the open files stays within a budget that
// they share, and moved to an unlinked temporary file when a write would
// pass it. Every failure is a negative status; a write that fails leaves
// the file failed (later writes fail at once with the same status) until it
// is emptied, and a failure for want of memory or disk goes to onFailure
// first.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "host/anchor.h"
#include "platform/large_buffer.h"
#include "platform/scratch_disk.h"

namespace tavro::platform {

class UtilityFiles {
public:
    UtilityFiles();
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

    // The bytes [position, position + bytes) of a file in memory that holds
    // them, read in place: the position moves past them. Null (the position
    // kept) when the file is on disk or ends before them.
    const char* readInPlace(SeqFile* file, std::int64_t bytes);
    // Room for bytes at the position of a file that stays in memory with
    // them, for the caller to write there: the position moves past them and
    // the size grows to hold them (a gap before them reads as zeros). Null,
    // the file unchanged, when the file is on disk or the budget has no room.
    char* writeInPlace(SeqFile* file, std::int64_t bytes);
    // Keeps a file in memory (on) until it is emptied or closed: the budget's
    // reservations move other files to disk, not this one. Off lets it move
    // again. A negative status, nothing changed, when the file is on disk.
    std::int32_t keepInMemory(SeqFile* file, bool on);
    // The file ends at bytes at most; memory beyond it goes back (and out of
    // the budget).
    std::int32_t truncate(SeqFile* file, std::int64_t bytes);
    // The bytes [from, to) of a file that its caller reads no more before it
    // writes them again: on disk, the whole mebibytes among them give their
    // space back (they read as zeros until written); in memory nothing
    // changes. A disk that cannot free them keeps them, as a failure to
    // write the window out first leaves the file as it was. Returns where
    // the mebibytes given back end (from when none were): a caller that
    // gives back a growing range starts its next call there.
    std::int64_t discard(SeqFile* file, std::int64_t from, std::int64_t to);

    std::size_t openCount() const;
    // The memory that the files in memory, and the memory kept for reuse,
    // may hold together, with what reserveBudget counts (the paged files'
    // pages, large pool blocks); default: a quarter of the physical memory,
    // at least 64 MiB, under a limit of address space at most a quarter of
    // it. A write that would pass it moves its file to disk. A lower budget
    // lets kept memory go down to it.
    void setSpillBytes(std::int64_t bytes);
    std::int64_t spillBytes() const;
    // Memory from outside the files (the sort's work areas between sorts),
    // taken to be kept for reuse when the budget has room for it.
    void lend(LargeBuffer&& buffer);
    // Memory kept for reuse, for use outside the files, where it is no longer
    // counted in the budget: the smallest buffer that holds bytes, else the
    // largest; empty when none is kept. The pages beyond bytes go back to the
    // system, so that memory the budget no longer counts is only what the
    // borrower uses.
    LargeBuffer borrow(std::size_t bytes);
    // Lets go of memory kept for reuse, the largest first, until at least
    // bytes have gone or none is left.
    void releaseKept(std::int64_t bytes);
    // Memory from outside the files (a large pool block asked for within the
    // budget) counted in the budget besides the files' own: true when the
    // budget has room for bytes more, after letting go of kept memory (the
    // smallest first) and moving files in memory to disk (the largest
    // first: what they held in memory reads the same from disk, and
    // pointers that readInPlace and writeInPlace gave into them are void;
    // a file kept in memory by keepInMemory stays);
    // false, nothing counted, when bytes pass the budget or a file cannot
    // move. releaseBudget takes such bytes off the count again.
    bool reserveBudget(std::int64_t bytes);
    // Counts bytes in the budget as reserveBudget does, but moves no file
    // to disk: false, nothing counted, when the budget has no room for them
    // after letting go of kept memory (the paged files' pages, whose own
    // file moves to disk instead).
    bool reserveSpareBudget(std::int64_t bytes);
    void releaseBudget(std::int64_t bytes);
    // The memory held now, in bytes (with what reserveBudget counts).
    std::int64_t memoryHeld() const;
    // Whether the file has moved to disk.
    static bool onDisk(const SeqFile* file);
    // How many files have moved to disk since the files were made.
    std::int64_t movedToDisk() const { return moved_.load(std::memory_order_relaxed); }

    SeqFileServices services();

    // Told of every request that fails for want of memory or disk, before
    // its status goes back (the host's ends the step on its thread).
    ScratchFailureHook onFailure;
    // Tells onFailure of the failure; returns the status for the caller.
    std::int32_t failed(const ScratchFailure& failure, std::uint32_t status) const;
    // The calls under the files' temporary files (the system's unless a test
    // sets others).
    void setDisk(const ScratchDisk& disk) { disk_ = disk; }

private:
    // Makes the file's memory hold at least end bytes, within the budget;
    // false when it cannot stay in memory.
    bool makeRoom(SeqFile* file, std::int64_t end);
    // Lets go of kept memory, the smallest first, until extra more bytes
    // would fit the budget or none is kept (the mutex held).
    void trimKept(std::int64_t extra);
    // Keeps memory (already counted) for the next file that grows.
    void keep(LargeBuffer&& buffer);
    // The largest kept memory, out of kept_ but still counted; empty when
    // none is kept (the mutex held).
    LargeBuffer takeLargest();
    bool spill(SeqFile* file);
    bool flush(SeqFile* file);
    // The failure of a disk call (errno still set by it) on the way to
    // bytes: reported, and for a write kept as the file's status.
    std::int32_t diskFailed(SeqFile* file, std::int64_t bytes, bool reading);

    mutable std::mutex mutex_;
    std::unordered_set<SeqFile*> open_;
    // The memory of emptied, closed and spilled files (and lent), handed to
    // the next file that grows large on memory of its own, so that a step
    // that writes file after file (a sort's output, a builder's scratch
    // rows) faults its pages in once. Counted in the budget, let go first
    // when memory runs short, and by closeAll.
    std::vector<LargeBuffer> kept_;
    std::int64_t held_ = 0;  // capacity of the open files' memory and of kept_, and the bytes reserved
    std::int64_t spillBytes_;
    std::atomic<std::int64_t> moved_{0};
    ScratchDisk disk_ = system_scratch_disk();
};

}  // namespace tavro::platform
