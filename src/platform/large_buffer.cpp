#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tavro::platform {

namespace {

constexpr std::size_t kHugePage = kHugePageBytes;
constexpr std::size_t kSmallest = std::size_t{64} << 10;

std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Bytes a mapping of n bytes takes: whole huge pages from kHugePage on,
// else whole pages.
std::size_t mapped_bytes(std::size_t n) { return round_up(n, n >= kHugePage ? kHugePage : 4096); }

}  // namespace

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

std::size_t LargeBuffer::grownCapacity(std::size_t capacity, std::size_t n) {
    if (n <= capacity) return capacity;
    const std::size_t want = std::max({n, capacity + capacity / 2, kSmallest});
    return mapped_bytes(want);
}

bool LargeBuffer::reserve(std::size_t n) { return reserveExactly(grownCapacity(capacity_, n)); }

bool LargeBuffer::reserveExactly(std::size_t n) {
    if (n <= capacity_) return true;
    const std::size_t want = mapped_bytes(n);
    void* p = data_ == nullptr ? ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : ::mremap(data_, capacity_, want, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    // Transparent huge pages for the whole mapping (a remap may move it):
    // one fault then maps 2 MiB in place of 512 faults of 4 KiB.
    if (want >= kHugePage) ::madvise(p, want, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
    capacity_ = want;
    return true;
}

void LargeBuffer::shrink(std::size_t n) {
    if (n == 0) return release();
    const std::size_t keep = mapped_bytes(n);
    if (keep >= capacity_) return;
    ::munmap(data_ + keep, capacity_ - keep);
    capacity_ = keep;
}

char* LargeBuffer::detach(std::size_t* capacity) {
    *capacity = std::exchange(capacity_, 0);
    return std::exchange(data_, nullptr);
}

LargeBuffer LargeBuffer::adopt(char* data, std::size_t capacity) {
    LargeBuffer b;
    b.data_ = data;
    b.capacity_ = capacity;
    return b;
}

void LargeBuffer::release() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
}

}  // namespace tavro::platform
