// Memory for large scratch areas (utility files, sort work): mapped
// directly and grown by remapping, so growth copies nothing. Large areas
// are whole multiples of 2 MiB, where the system's transparent huge pages
// can serve them; the areas do not ask for huge pages themselves, since a
// fault that must first compact memory for one can cost more than the
// small pages it saves (the huge page is zeroed whole, on the spot).
#pragma once

#include <cstddef>

namespace tavro::platform {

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
    void release();
    char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }

private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace tavro::platform
