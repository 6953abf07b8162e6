// Memory for large scratch areas (utility files, sort work): mapped
// directly and grown by remapping, so growth copies nothing. Large areas
// are whole multiples of 2 MiB and ask for transparent huge pages (again
// after each remap): a whole step over 10^6 rows of ten covariates takes
// some 27 thousand page faults in place of 98 thousand. A fault that must
// first compact memory for a huge page can cost more than the small pages
// it saves; measured on the whole step (Efron, one thread, a machine
// shared with other builds), the step was no slower with them: 1.45 s of
// CPU (0.135 s in the kernel) against 1.49 s (0.200 s).
#pragma once

#include <cstddef>

#include "host/huge_pages.h"  // advise_huge_pages, for the callers too

namespace tavro::platform {

// Whole 2 MiB units of memory that storage gives back, moved pages and all
// (mremap) into an area that the step is about to fill, instead of going
// back to the system while the fill faults fresh pages in: a fresh page
// costs its zeroing and, on a virtual machine, the host's own faults
// underneath, where a moved one costs a page-table move. One area at a time
// takes units; the moved pages keep their old bytes, so the area's user
// writes every byte of it. Safe from several threads at once.
//
// open(area, bytes): units given back from now on are held for the whole
// units inside [area, area + bytes), at most one per unit; false when the
// store cannot be had (nothing is held then). offer(unit): the 2 MiB
// aligned unit is moved into the store; false when no area wants it, or
// the move fails (the caller gives it back itself). fill(begin, bytes):
// before any byte of [begin, begin + bytes) inside the area is written,
// each whole unit of the area that it touches is taken by its first caller,
// who moves a held unit in when there is one (else the unit faults fresh
// pages in), while a later caller waits for that. close(): held units go
// back to the system; the area takes no more.
namespace page_recycling {
bool open(char* area, std::size_t bytes);
bool offer(void* unit);
void fill(char* begin, std::size_t bytes);
void close();
}  // namespace page_recycling

class LargeBuffer {
public:
    LargeBuffer() = default;
    ~LargeBuffer() { release(); }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;

    // Makes room for at least n bytes, keeping the contents; false when the
    // memory cannot be had.
    bool reserve(std::size_t n);
    // Hands the mapping over to the caller, leaving the buffer empty; adopt
    // makes a buffer of a mapping handed over so.
    char* detach(std::size_t* capacity);
    static LargeBuffer adopt(char* data, std::size_t capacity);
    // Makes the capacity at least n bytes (rounded to whole pages), with no
    // room for growth beyond; false when the memory cannot be had.
    bool reserveExactly(std::size_t n);
    // The capacity that reserve(n) maps from a buffer of this capacity: at
    // least half as much again, so that growth by small steps remaps rarely.
    static std::size_t grownCapacity(std::size_t capacity, std::size_t n);
    // Gives the pages beyond the first n bytes (rounded as reserveExactly
    // rounds) back to the system, keeping the contents before them.
    void shrink(std::size_t n);
    void release();
    char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }

private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace tavro::platform
