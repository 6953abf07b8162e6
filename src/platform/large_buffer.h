// Uninitialised memory for large scratch areas (utility files, sort work):
// mapped directly, advised to use huge pages, and grown by remapping, so
// growth copies nothing and a large area costs few page faults.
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
    void release();
    char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }

private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace tavro::platform
